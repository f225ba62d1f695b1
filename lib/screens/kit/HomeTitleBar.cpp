/*
 * Puts the product name and an optional centre widget into the same row of one grid.
 */
#include "screens/kit/HomeTitleBar.h"

#include "screens/theme/TextStyle.h"

#include <QGridLayout>
#include <QLabel>

namespace varnel {

HomeTitleBar::HomeTitleBar(QWidget* centre, QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("home-title-bar"));
    auto* grid = new QGridLayout(this);
    grid->setContentsMargins(24, 16, 24, 16);
    auto* name = new QLabel(QStringLiteral("Varnel"), this);
    name->setObjectName(QStringLiteral("product-name"));
    name->setFont(TextStyle::of(16, 600, Qt::white).withSpacing(-0.3).font());
    name->setStyleSheet(QStringLiteral("color: white; background: transparent;"));
    grid->addWidget(name, 0, 0, Qt::AlignLeft | Qt::AlignVCenter);
    if (centre) {
        centre->setParent(this);
        // Spans all three columns, the name's included, so the control is centred on the whole row
        // and not on the space the name leaves free.
        grid->addWidget(centre, 0, 0, 1, 3, Qt::AlignCenter);
    }
    grid->setColumnStretch(1, 1);
}

}  // namespace varnel
