#pragma once

#include "core/enums/Enums.h"

#include <QFuture>
#include <optional>

class QWidget;

namespace varnel {

// "What would you like to transcribe?": two tiles side by side, 12 px
// apart, "Audio file" and "Video file"; a tile closes it with its kind,
// Escape or a click outside with none. No buttons.
class MediaKindDialog {
public:
    static constexpr int kMaxWidth = 420;
    static QFuture<std::optional<MediaKind>> ask(QWidget* context);
};

}  // namespace varnel
