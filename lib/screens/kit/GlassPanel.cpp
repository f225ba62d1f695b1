/*
 * Configures the base DsPanel around the child with one fixed style.
 */
#include "screens/kit/GlassPanel.h"

namespace varnel {

GlassPanel::GlassPanel(QWidget* child, QWidget* parent)
    : DsPanel(child, Style{24, QMarginsF(32, 32, 32, 32), 30, std::nullopt, std::nullopt, {}}, parent) {}

}  // namespace varnel
