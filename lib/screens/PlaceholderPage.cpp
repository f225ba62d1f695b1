/*
 * Builds a simple page whose title appears either in a header, when it is closable, or as a large
 * label above the text.
 */
#include "screens/PlaceholderPage.h"

#include "screens/kit/PageHeader.h"
#include "screens/theme/ThemeTokens.h"

#include <QLabel>
#include <QVBoxLayout>

namespace varnel {

PlaceholderPage::PlaceholderPage(const QString& objectName, const QString& title, const QString& text, bool closable,
                                 QWidget* parent)
    : NavigationPage(parent) {
    setObjectName(objectName);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 24);
    if (closable) layout->addWidget(new PageHeader(title, nullptr, this));
    layout->addStretch();
    // On a closable page the header already carries the title, so this label stays empty and
    // hidden but can still be found by its object name.
    auto* t = new QLabel(closable ? QString() : title, this);
    t->setObjectName(QStringLiteral("placeholder-title"));
    QFont f = t->font();
    f.setPixelSize(28);
    f.setWeight(QFont::DemiBold);
    t->setFont(f);
    t->setAlignment(Qt::AlignHCenter);
    t->setVisible(!closable);
    layout->addWidget(t);
    auto* body = new QLabel(text, this);
    body->setObjectName(QStringLiteral("placeholder-text"));
    body->setAlignment(Qt::AlignHCenter);
    body->setForegroundRole(QPalette::PlaceholderText);
    body->setWordWrap(true);
    body->setContentsMargins(24, 0, 42, 0);
    layout->addWidget(body);
    // Together with the stretch above the title, this keeps the text in the vertical middle.
    layout->addStretch();
}

}  // namespace varnel
