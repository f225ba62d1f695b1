#pragma once

#include "screens/kit/BackdropBlur.h"
#include "screens/theme/BoxShadow.h"

#include <QMarginsF>
#include <QWidget>
#include <optional>

namespace varnel {

// A translucent rounded panel: what lies behind it blurred at the given
// strength, the fill (panel fill #141416 at 60 % unless given) and a 1 px
// border (white 8 % unless given) over it, the shadows under it, and the
// child inside the padding. The widget is larger than the panel by the
// shadows' extent, so they are drawn inside it.
class DsPanel : public QWidget {
    Q_OBJECT
public:
    struct Style {
        double radius = 20;
        QMarginsF padding{20, 20, 20, 20};
        double blur = 20;
        std::optional<QColor> background;
        std::optional<QColor> border;
        QList<BoxShadow> shadows;
    };

    DsPanel(QWidget* child, Style style, QWidget* parent = nullptr);

    const Style& style() const { return style_; }
    // The panel's shape inside the widget.
    QRectF panelRect() const;
    const BackdropBlur& backdrop() const { return backdrop_; }
    QWidget* child() const { return child_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QMargins shadowMargins() const;

    Style style_;
    QWidget* child_;
    BackdropBlur backdrop_;
};

}  // namespace varnel
