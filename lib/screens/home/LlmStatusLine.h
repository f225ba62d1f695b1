#pragma once

#include "screens/home/StatusDotLine.h"

#include <QColor>
#include <QString>
#include <optional>

namespace varnel {

class LlmCoordinator;

// The language model's line of the GPU memory badge, by the first case
// that holds: disabled, unloaded while idle, loaded, not loaded, loading;
// while enabled and loaded or loading, a display name gives "LLM " + its part before the
// first "-" (the whole name when it has none or starts with one) + ":" and
// the full name as the tooltip.
class LlmStatusLine : public StatusDotLine {
    Q_OBJECT
public:
    struct Facts {
        bool enabled = false;
        bool idleUnloaded = false;
        bool isReady = false;
        bool isInitializing = false;
        std::optional<QString> modelDisplayName;
        static Facts of(const LlmCoordinator& coordinator);
    };
    struct Look {
        QString text;
        QColor colour;
        QString tooltip;
    };

    LlmStatusLine(const Facts& facts, QWidget* parent = nullptr);
    static Look describe(const Facts& facts, bool russian);
};

}  // namespace varnel
