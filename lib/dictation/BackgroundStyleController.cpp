/*
 * Maps the background style enum onto the index-based stored controller: names go down to the
 * base, and indexes come back as enum values by a plain cast.
 */
#include "dictation/BackgroundStyleController.h"

namespace varnel {

namespace {
// The position in this list serves as the enum's number, so the order must match values counted
// from 0.
QStringList backgroundStyleNames() {
    QStringList names;
    for (const BackgroundStyle s : enumValues<BackgroundStyle>()) names << enumName(s);
    return names;
}
}  // namespace

BackgroundStyleController::BackgroundStyleController(std::shared_ptr<PreferencesStore> prefs, BackgroundStyle initial,
                                                     QObject* parent)
    : StoredStyleController(std::move(prefs), QStringLiteral("background_style"), QStringLiteral("bg_style"),
                            backgroundStyleNames(), static_cast<int>(BackgroundStyle::blobRays), static_cast<int>(initial),
                            parent) {}

BackgroundStyle BackgroundStyleController::style() const { return static_cast<BackgroundStyle>(currentIndex()); }

QFuture<void> BackgroundStyleController::setStyle(BackgroundStyle style) { return select(static_cast<int>(style)); }

}  // namespace varnel
