/*
 * Binds the stored-style base class to the VisualizerStyle enum: the base works with names and an
 * index, and this class casts between that index and the enum.
 */
#include "dictation/VisualizerStyleController.h"

namespace varnel {

namespace {
// A name's position in this list has to equal its enumerator's numeric value, because the
// constructor, style() and setStyle() cast directly between the two.
QStringList visualizerStyleNames() {
    QStringList names;
    for (const VisualizerStyle s : enumValues<VisualizerStyle>()) names << enumName(s);
    return names;
}
}  // namespace

VisualizerStyleController::VisualizerStyleController(std::shared_ptr<PreferencesStore> prefs, VisualizerStyle initial,
                                                     QObject* parent)
    : StoredStyleController(std::move(prefs), QStringLiteral("visualizer_style"), QStringLiteral("viz_style"),
                            visualizerStyleNames(), static_cast<int>(VisualizerStyle::staticBars), static_cast<int>(initial),
                            parent) {}

VisualizerStyle VisualizerStyleController::style() const { return static_cast<VisualizerStyle>(currentIndex()); }

QFuture<void> VisualizerStyleController::setStyle(VisualizerStyle style) { return select(static_cast<int>(style)); }

}  // namespace varnel
