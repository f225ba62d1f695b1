#pragma once

#include <QLabel>

namespace varnel {

// A caption above a group of cards: 13 px, 600, letter spacing 0.3, white 30 %.
class SectionCaption : public QLabel {
    Q_OBJECT
public:
    explicit SectionCaption(const QString& text, QWidget* parent = nullptr);
};

}  // namespace varnel
