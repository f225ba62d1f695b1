#include "screens/PlaceholderPage.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace varnel {

PlaceholderPage::PlaceholderPage(const QString& objectName, const QString& title, const QString& text, bool closable,
                                 QWidget* parent)
    : QWidget(parent) {
    setObjectName(objectName);
    setAutoFillBackground(true);
    QPalette p = palette();
    p.setColor(QPalette::Window, QColor(0x0B, 0x0D, 0x12));
    p.setColor(QPalette::WindowText, Qt::white);
    setPalette(p);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 24, 42, 24);
    if (closable) {
        auto* back = new QPushButton(QStringLiteral("←"), this);
        back->setObjectName(QStringLiteral("back"));
        back->setFixedWidth(40);
        connect(back, &QPushButton::clicked, this, &PlaceholderPage::closeRequested);
        layout->addWidget(back, 0, Qt::AlignLeft);
    }
    layout->addStretch();
    auto* t = new QLabel(title, this);
    QFont f = t->font();
    f.setPixelSize(28);
    f.setWeight(QFont::DemiBold);
    t->setFont(f);
    t->setAlignment(Qt::AlignHCenter);
    t->setStyleSheet(QStringLiteral("color: white;"));
    layout->addWidget(t);
    auto* body = new QLabel(text, this);
    body->setAlignment(Qt::AlignHCenter);
    body->setStyleSheet(QStringLiteral("color: #9CA3AF;"));
    body->setWordWrap(true);
    layout->addWidget(body);
    layout->addStretch();
}

}  // namespace varnel
