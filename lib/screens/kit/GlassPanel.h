#pragma once

#include "screens/kit/DsPanel.h"

namespace varnel {

// The panel of full-screen forms (the unlock screen): radius 24, blur 30,
// panel fill, hairline border, padding 32.
class GlassPanel : public DsPanel {
    Q_OBJECT
public:
    explicit GlassPanel(QWidget* child, QWidget* parent = nullptr);
};

}  // namespace varnel
