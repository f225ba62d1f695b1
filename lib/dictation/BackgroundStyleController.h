#pragma once

#include "core/enums/Enums.h"
#include "dictation/StoredStyleController.h"

namespace varnel {

// The animated background of the home screen, stored under "background_style"
// (fallback blobRays, lines "[bg_style] …"). One instance for the run.
class BackgroundStyleController : public StoredStyleController {
    Q_OBJECT
public:
    explicit BackgroundStyleController(std::shared_ptr<PreferencesStore> prefs,
                                       BackgroundStyle initial = BackgroundStyle::blobRays, QObject* parent = nullptr);
    BackgroundStyle style() const;
    QFuture<void> setStyle(BackgroundStyle style);
};

}  // namespace varnel
