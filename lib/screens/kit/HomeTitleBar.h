#pragma once

#include <QWidget>

namespace varnel {

// The home screen's top row (24 by 16 padding): "Varnel" at the left
// (16 px, 600, white, in both languages) and the given control centred
// across the row.
class HomeTitleBar : public QWidget {
    Q_OBJECT
public:
    explicit HomeTitleBar(QWidget* centre, QWidget* parent = nullptr);
};

}  // namespace varnel
