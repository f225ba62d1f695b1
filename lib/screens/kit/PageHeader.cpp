/*
 * Lays out a page's top row in a one-row grid: back button at the left, title across the middle,
 * optional trailing widget at the right. The back button is a KitControl whose visible part is a
 * child panel holding a chevron. Both let the mouse through, so clicks land on the button, and its
 * activation asks the enclosing NavigationPage to leave.
 */
#include "screens/kit/PageHeader.h"

#include "screens/NavigationPage.h"
#include "screens/kit/DsPanel.h"
#include "screens/kit/KitControl.h"
#include "screens/kit/KitPainter.h"
#include "screens/kit/MaterialIcons.h"

#include <QEvent>
#include <QGridLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

namespace varnel {

namespace {

// The 24 px chevron inside the back button's panel.
class PageHeaderChevron : public QWidget {
public:
    explicit PageHeaderChevron(QWidget* parent) : QWidget(parent) {
        setFixedSize(24, 24);
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        MaterialIcons::paint(painter, rect(), MaterialIcons::chevronLeft, 24, Qt::white);
    }
};

// The back button: focusable, Space/Enter/click close the page it is on.
class PageHeaderBack : public KitControl {
public:
    explicit PageHeaderBack(QWidget* parent) : KitControl(parent) {
        setObjectName(QStringLiteral("back"));
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(2, 2, 2, 2);
        // The sizes add up to the fixed 48 px: a 24 px chevron with 10 px of padding on each side
        // makes 44, and the layout's 2 px margins make 48.
        auto* panel = new DsPanel(new PageHeaderChevron(nullptr), DsPanel::Style{22, QMarginsF(10, 10, 10, 10), 10, {}, {}, {}}, this);
        // Without this the panel covering the button would take the clicks meant for it.
        panel->setAttribute(Qt::WA_TransparentForMouseEvents);
        layout->addWidget(panel);
        setFixedSize(48, 48);
        retitle();
    }
    // Sets the accessible name and tooltip together; run once at construction and again on each
    // language or locale change, so the two stay in step.
    void retitle() {
        const QString name = KitPainter::text(this, QStringLiteral("Back"), QStringLiteral("Назад"));
        setAccessibleName(name);
        setToolTip(name);
    }

protected:
    void activate() override {
        KitControl::activate();
        // Outside a NavigationPage there is nothing to leave, and only the base activation runs.
        if (auto* page = NavigationPage::enclosing(this)) page->requestLeave();
    }
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        // Only the focus ring is drawn here, as the panel is a child that paints itself; radius 24
        // is half of 48 and makes the ring a circle.
        paintFocusRing(painter, rect(), 24);
    }
    void changeEvent(QEvent* event) override {
        if (event->type() == QEvent::LocaleChange || event->type() == QEvent::LanguageChange) retitle();
        KitControl::changeEvent(event);
    }
};

}  // namespace

PageHeader::PageHeader(const QString& title, QWidget* trailing, QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("page-header"));
    auto* grid = new QGridLayout(this);
    grid->setContentsMargins(24, 16, 24, 16);
    back_ = new PageHeaderBack(this);
    title_ = new QLabel(title, this);
    title_->setObjectName(QStringLiteral("page-title"));
    title_->setAlignment(Qt::AlignCenter);
    title_->setFont(TextStyle::of(17, 600, Qt::white).withSpacing(-0.17).font());
    title_->setStyleSheet(QStringLiteral("color: white; background: transparent;"));
    // The title spans all three columns, so it is centred on the whole row and does not shift with
    // the width of the back button or the trailing control.
    grid->addWidget(title_, 0, 0, 1, 3, Qt::AlignCenter);
    grid->addWidget(back_, 0, 0, Qt::AlignLeft | Qt::AlignVCenter);
    if (trailing) {
        // Reparenting gives the header ownership of the trailing widget.
        trailing->setParent(this);
        grid->addWidget(trailing, 0, 2, Qt::AlignRight | Qt::AlignVCenter);
    }
    // The empty middle column takes the spare width, which pushes the trailing control to the
    // right edge.
    grid->setColumnStretch(1, 1);
}

}  // namespace varnel
