// The design kit in a real window on a desktop of its own: a gallery page
// of every control pushed on an application frame, pictured in English and
// Russian (build/artifacts/screens/), pixel and widget checks of the
// controls' looks, and the keyboard through XTest: Tab reaches every
// control with a visible ring, Space presses, Escape closes a dialog and
// the page.
#include "ScreensDesktop.h"
#include "screens/AppShell.h"
#include "screens/NavigationAdapter.h"
#include "screens/NavigationPage.h"
#include "screens/kit/DesignToolkitGuard.h"
#include "screens/kit/DsDialog.h"
#include "screens/kit/DsPanel.h"
#include "screens/kit/DsSearchField.h"
#include "screens/kit/DsSwitch.h"
#include "screens/kit/DsTag.h"
#include "screens/kit/GlassPanel.h"
#include "screens/kit/HeavyModelBadge.h"
#include "screens/kit/HomeTitleBar.h"
#include "screens/kit/HoverIconButton.h"
#include "screens/kit/IconTile.h"
#include "screens/kit/KeyCap.h"
#include "screens/kit/MaterialIcons.h"
#include "screens/kit/MetricLabelValue.h"
#include "screens/kit/MiniIconButton.h"
#include "screens/kit/PageHeader.h"
#include "screens/kit/PrimaryPillButton.h"
#include "screens/kit/QualityBar.h"
#include "screens/kit/RecommendedBadge.h"
#include "screens/kit/ResponsiveGrid.h"
#include "screens/kit/SaveEditsButton.h"
#include "screens/kit/ScoreBar.h"
#include "screens/kit/SecondaryPillButton.h"
#include "screens/kit/SectionCaption.h"
#include "screens/kit/SnackBarHost.h"
#include "support/LogCapture.h"
#include "support/TestSupport.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QScreen>
#include <QStackedWidget>
#include <QVBoxLayout>
#include <QWindow>
#include <gtest/gtest.h>

using namespace varnel;
using namespace varnel::test;

namespace {

// Colours within a few steps per channel (gradients end between pixels).
bool near(const QColor& a, const QColor& b, int tolerance = 3) {
    // Alpha is not compared. With the default tolerance a channel expected to be 0x8A passes up to
    // 0x8D and fails at 0x8E.
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
           std::abs(a.blue() - b.blue()) <= tolerance;
}

// 8 px black and white squares.
class Checkerboard : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        for (int y = 0; y < height(); y += 8) {
            // x and y step by 8, so (x + y) / 8 is the square's column plus its row: an odd sum is
            // white, an even one black. The square at (8, 0) is white and the one at (8, 8) black
            // again.
            for (int x = 0; x < width(); x += 8) p.fillRect(x, y, 8, 8, ((x + y) / 8) % 2 ? Qt::white : Qt::black);
        }
    }
};

// The parent may be null when the label goes straight into a panel's constructor. The style sheet
// keeps the label's own background clear, so what lies behind the text stays visible.
QLabel* bodyText(const QString& text, QWidget* parent) {
    auto* l = new QLabel(text, parent);
    l->setStyleSheet(QStringLiteral("color: white; background: transparent;"));
    return l;
}

// Every kit control on one page, with handles for the checks.
struct Gallery {
    // The pointers are handles for the tests and stay null until buildGallery fills them. Nothing
    // is deleted through them.
    NavigationPage* page = nullptr;
    PrimaryPillButton* primary = nullptr;
    PrimaryPillButton* disabledPrimary = nullptr;
    SecondaryPillButton* secondary = nullptr;
    DsTag* tappableTag = nullptr;
    DsTag* neutralTag = nullptr;
    MiniIconButton* mini = nullptr;
    HoverIconButton* hoverButton = nullptr;
    HoverIconButton* disabledHover = nullptr;
    SaveEditsButton* save = nullptr;
    IconTile* tileAudio = nullptr;
    IconTile* tileVideo = nullptr;
    DsSwitch* toggle = nullptr;
    DsSearchField* search = nullptr;
    QualityBar* qualityHigh = nullptr;
    QualityBar* qualityMid = nullptr;
    QualityBar* qualityLow = nullptr;
    ScoreBar* scoreFull = nullptr;
    ScoreBar* scoreEmpty = nullptr;
    DsPanel* checkerPanel = nullptr;
    Checkerboard* checker = nullptr;
    QWidget* back = nullptr;
    // The controls' callbacks write these records through a reference to this struct, so it must
    // stay at the same address and outlive the controls.
    int primaryPresses = 0;
    int tagTaps = 0;
    QList<bool> switchRequests;

    QList<QWidget*> focusable() const {
        // The controls that Tab has to stop at. The two disabled buttons and the neutral tag are
        // left out on purpose, and the order here is not checked.
        return {back, primary, secondary, tappableTag, mini, hoverButton, save, tileAudio, tileVideo, toggle, search};
    }
};

// Fills g with a new page that has no parent yet; the caller pushes it on the navigator. The
// callbacks capture g by reference, so g must not be a temporary or a copy that goes away before
// the page does.
Gallery* buildGallery(Gallery& g) {
    g.page = new NavigationPage;
    g.page->setObjectName(QStringLiteral("kit-gallery"));
    auto* column = new QVBoxLayout(g.page);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    auto* header = new PageHeader(QStringLiteral("Design kit"), new KeyCap(QStringLiteral("⌥"), false), g.page);
    g.back = header->backButton();
    column->addWidget(header);
    auto* body = new QWidget(g.page);
    auto* grid = new QGridLayout(body);
    grid->setContentsMargins(24, 0, 42, 24);
    grid->setHorizontalSpacing(24);
    grid->setVerticalSpacing(12);
    column->addWidget(body, 1);

    // The next free grid row. Captions and control rows take it with row++, so a new section can
    // be put in between without renumbering the ones below.
    int row = 0;
    grid->addWidget(new SectionCaption(QStringLiteral("BUTTONS"), body), row++, 0, 1, 3);
    // This layout has no parent yet, so the buttons added to it have none either. The addLayout
    // call that closes the section hands them over to body; the tags, inputs and scores work the
    // same way.
    auto* buttons = new QHBoxLayout;
    g.primary = new PrimaryPillButton(QStringLiteral("Start"), [&g] { ++g.primaryPresses; }, MaterialIcons::arrowForward);
    // The empty action is what makes this pill the disabled one. The folder button below gets its
    // disabled look in the same way, by being given no action.
    g.disabledPrimary = new PrimaryPillButton(QStringLiteral("Download"), {}, MaterialIcons::arrowForward);
    g.secondary = new SecondaryPillButton(QStringLiteral("Later"), [] {}, MaterialIcons::info);
    buttons->addWidget(g.primary);
    buttons->addWidget(g.disabledPrimary);
    buttons->addWidget(g.secondary);
    g.mini = new MiniIconButton(MaterialIcons::contentCopy, QStringLiteral("Copy"), [] {});
    g.hoverButton = new HoverIconButton(MaterialIcons::deleteIcon, QStringLiteral("Delete"), [] {});
    g.disabledHover = new HoverIconButton(MaterialIcons::folder, QStringLiteral("Open folder"));
    g.save = new SaveEditsButton([] {});
    buttons->addWidget(g.mini);
    buttons->addWidget(g.hoverButton);
    buttons->addWidget(g.disabledHover);
    buttons->addWidget(g.save);
    // The stretch takes the spare width, so the controls keep their natural sizes and stay
    // together at the left.
    buttons->addStretch();
    grid->addLayout(buttons, row++, 0, 1, 3);

    grid->addWidget(new SectionCaption(QStringLiteral("TAGS AND BADGES"), body), row++, 0, 1, 3);
    auto* tags = new QHBoxLayout;
    g.neutralTag = new DsTag(QStringLiteral("GPU"), DsTagTone::neutral);
    // This tag has an action, which makes it a stop for Tab; the neutral tag before it and the
    // coloured ones after it have none.
    g.tappableTag = new DsTag(QStringLiteral("Whisper"), DsTagTone::blue, MaterialIcons::mic, [&g] { ++g.tagTaps; },
                              QStringLiteral("Filter by engine"));
    tags->addWidget(g.neutralTag);
    tags->addWidget(g.tappableTag);
    for (DsTagTone tone : {DsTagTone::violet, DsTagTone::amber, DsTagTone::green, DsTagTone::red}) {
        tags->addWidget(new DsTag(enumName(tone), tone));
    }
    tags->addWidget(new RecommendedBadge);
    tags->addWidget(new HeavyModelBadge);
    tags->addWidget(new KeyCap(QStringLiteral("Ctrl"), true));
    tags->addWidget(new KeyCap(QStringLiteral("Space"), false));
    tags->addStretch();
    grid->addLayout(tags, row++, 0, 1, 3);

    grid->addWidget(new SectionCaption(QStringLiteral("INPUTS AND METERS"), body), row++, 0, 1, 3);
    auto* inputs = new QHBoxLayout;
    // The callback records the wanted value and does not pass it back with setValue. That lets a
    // test see that the switch does not change by itself.
    g.toggle = new DsSwitch(false, [&g](bool wanted) { g.switchRequests << wanted; });
    g.search = new DsSearchField([](const QString&) {});
    g.search->setFixedWidth(260);
    inputs->addWidget(g.toggle);
    inputs->addWidget(g.search);
    // The three values sit at the edges of the colour bands. 0.71 is just inside green, while 0.7
    // and 0.4 belong to the lower band on their side, amber and red.
    g.qualityHigh = new QualityBar(0.71);
    g.qualityMid = new QualityBar(0.7);
    g.qualityLow = new QualityBar(0.4);
    inputs->addWidget(g.qualityHigh);
    inputs->addWidget(g.qualityMid);
    inputs->addWidget(g.qualityLow);
    inputs->addWidget(new MetricLabelValue(QStringLiteral("SNR"), QStringLiteral("24 dB"), QColor(0x30, 0xD1, 0x58)));
    inputs->addWidget(new MetricLabelValue(QStringLiteral("Clip"), QStringLiteral("0.0%"), QColor(0x9C, 0xA3, 0xAF)));
    inputs->addStretch();
    grid->addLayout(inputs, row++, 0, 1, 3);

    auto* scores = new QHBoxLayout;
    // 1.4 and the -0.2 of the next bar lie outside 0..1 to show that the bar clamps: one must look
    // full and the other empty.
    g.scoreFull = new ScoreBar(QStringLiteral("Accuracy"), 1.4);
    g.scoreEmpty = new ScoreBar(QStringLiteral("Speed — a label long enough to need a second line and then an ellipsis at its end"), -0.2);
    g.scoreFull->setFixedWidth(220);
    g.scoreEmpty->setFixedWidth(220);
    scores->addWidget(g.scoreFull);
    scores->addWidget(g.scoreEmpty);
    scores->addWidget(new ScoreBar(QStringLiteral("Memory"), 0.45));
    grid->addLayout(scores, row++, 0, 1, 3);

    grid->addWidget(new SectionCaption(QStringLiteral("TILES AND PANELS"), body), row++, 0, 1, 3);
    g.tileAudio = new IconTile(MaterialIcons::audioFile, QStringLiteral("Audio file"), [] {});
    g.tileVideo = new IconTile(MaterialIcons::movie, QStringLiteral("Video file"), [] {});
    auto* tiles = new ResponsiveGrid(2, {g.tileAudio, g.tileVideo}, body);
    // row is not advanced here or for the stage below. The tiles, the stage and the glass panel
    // share one grid row in columns 0, 1 and 2.
    grid->addWidget(tiles, row, 0);
    // A panel over a checkerboard: the blur.
    auto* stage = new QWidget(body);
    // The stage has no layout, so the places are set by hand. The 180 x 100 panel at (60, 25) is
    // centred in 300 x 150, which leaves 25 px of bare squares above it for the sharpness check.
    stage->setFixedSize(300, 150);
    // Created before the panel, because Qt stacks later siblings on top. In the other order the
    // squares would cover the panel instead of lying behind it.
    g.checker = new Checkerboard(stage);
    g.checker->setGeometry(0, 0, 300, 150);
    g.checkerPanel = new DsPanel(bodyText(QStringLiteral("Blurred"), nullptr), DsPanel::Style{20, QMarginsF(20, 20, 20, 20), 20, {}, {}, {}}, stage);
    g.checkerPanel->setGeometry(60, 25, 180, 100);
    grid->addWidget(stage, row, 1);
    auto* glass = new GlassPanel(bodyText(QStringLiteral("Glass panel"), nullptr), body);
    grid->addWidget(glass, row++, 2);
    // row is now one past the last used row. Stretching that empty row lets it take the spare
    // height, so the controls are not pulled apart.
    grid->setRowStretch(row, 1);
    return &g;
}

// The application frame in a real window, with the gallery pushed on it.
class KitGalleryTest : public ::testing::Test {
protected:
    void SetUp() override {
        shell = std::make_unique<AppShell>(AppShell::Inputs{[] { return false; }, nullptr, {}, nullptr, nullptr, nullptr});
        shell->resize(1280, 800);
        shell->show();
        shell->activateWindow();
        // windowHandle() is null until the native window exists, so it is tested first. A window
        // that is not exposed has nothing to show in a grabbed picture.
        ASSERT_TRUE(pumpUntil([&] { return shell->windowHandle() && shell->windowHandle()->isExposed(); }));
        buildGallery(g);
        // The future finishes when the page closes, so the tests keep it to tell whether the
        // gallery is still open.
        pushed = NavigationAdapter::of(shell.get()).push(shell->navigator()->currentWidget(), g.page);
        window = QString::number(shell->winId());
        // XTest keys go to the window that has the X focus, so the frame is activated through the
        // X server. The wait below then makes sure that Qt has heard of it too.
        ASSERT_EQ(screensDesktop().xdotool({"windowactivate", "--sync", window.toStdString()}), 0);
        ASSERT_TRUE(pumpUntil([&] { return shell->isActiveWindow(); }));
        settleFor(300);
    }
    // Members are destroyed in reverse order, which would end g before the shell. Resetting the
    // shell here removes the controls while the counters their callbacks refer to still exist.
    void TearDown() override { shell.reset(); }

    // A picture of the real window as the X server shows it.
    QImage screen() {
        // The pause lets pending repaints run and reach the X server, since grabWindow reads the
        // pixels the server holds and does not repaint the widgets.
        settleFor(100);
        return shell->screen()->grabWindow(shell->winId()).toImage();
    }
    // The pixel of a point of a widget, from the real window.
    static QColor at(const QImage& image, QWidget* w, QPointF p, QWidget* top) {
        // p is in w's own coordinates, and top must be an ancestor of w and the window the image
        // was taken from. The mapped point is used directly as a pixel index, which holds at a
        // device pixel ratio of 1.
        const QPoint q = w->mapTo(top, p.toPoint());
        return QColor(image.pixel(q));
    }
    // Returns xdotool's exit status, 0 on success. The key goes to the focused window, so a test
    // has to wait for the right widget to have focus before it calls this.
    int key(const char* name) { return screensDesktop().xdotool({"key", name}); }

    std::unique_ptr<AppShell> shell;
    Gallery g;
    QFuture<QVariant> pushed;
    QString window;
};

TEST_F(KitGalleryTest, PicturesInEnglishAndRussian) {
    // Taken before the locale changes, since the two pictures are compared at the end.
    const QImage english = screen();
    ASSERT_TRUE(english.save(screensArtifactsDir() + QStringLiteral("/kit-gallery-en.png")));
    EXPECT_EQ(QColor(english.pixel(5, english.height() - 5)), QColor(Qt::black)) << "the dark theme's background";
    EXPECT_EQ(g.search->placeholderText(), QStringLiteral("Search"));

    LogCapture log;
    // The language changes while the page is open. The checks below use the handles from before
    // the switch, so the controls must relabel themselves in place and not be rebuilt.
    shell->setLocale(QLocale(QLocale::Russian));
    settleFor(200);
    const QImage russian = screen();
    ASSERT_TRUE(russian.save(screensArtifactsDir() + QStringLiteral("/kit-gallery-ru.png")));
    EXPECT_EQ(g.search->placeholderText(), QStringLiteral("Поиск")) << "no hint: the Russian one";
    EXPECT_EQ(g.save->text(), QStringLiteral("Сохранить"));
    EXPECT_EQ(shell->findChild<RecommendedBadge*>()->text(), QStringLiteral("Рекомендуем"));
    EXPECT_EQ(shell->findChild<HeavyModelBadge*>()->text(), QStringLiteral("Тяжёлая для железа"));
    EXPECT_EQ(g.back->accessibleName(), QStringLiteral("Назад"));
    EXPECT_NE(english, russian);
}

TEST_F(KitGalleryTest, DisabledPrimaryIsAFlatGreyPillThatIgnoresClicksWhileHovered) {
    const QImage image = screen();
    QWidget* top = shell.get();
    // pillRect() is in the control's coordinates and smaller than the control, which leaves room
    // around the pill for the glow. The points below outside the rectangle test that room.
    const QRectF pill = g.disabledPrimary->pillRect();
    // 12 px in from the left at mid height lands on the flat fill, clear of the rounded end's soft
    // edge.
    EXPECT_EQ(at(image, g.disabledPrimary, QPointF(pill.left() + 12, pill.center().y()), top), QColor(0x2C, 0x2C, 0x2E));
    // No glow: the room around the pill is the page's background.
    for (const QPointF p : {QPointF(pill.center().x(), pill.bottom() + 8), QPointF(pill.center().x(), pill.bottom() + 16),
                            QPointF(pill.left() - 6, pill.center().y()), QPointF(pill.center().x(), pill.top() - 5)}) {
        EXPECT_EQ(at(image, g.disabledPrimary, p, top), QColor(Qt::black)) << p.x() << "," << p.y();
    }
    // The enabled one glows below its pill.
    const QRectF lit = g.primary->pillRect();
    // The same 8 px below the pill as the first point checked on the disabled one, so the two
    // results can be compared directly.
    EXPECT_NE(at(image, g.primary, QPointF(lit.center().x(), lit.bottom() + 8), top), QColor(Qt::black));
    EXPECT_EQ(g.primary->cursor().shape(), Qt::PointingHandCursor);

    const QPoint centre = g.disabledPrimary->mapToGlobal(pill.center().toPoint());
    ASSERT_EQ(screensDesktop().xdotool({"mousemove", std::to_string(centre.x()), std::to_string(centre.y())}), 0);
    // The click must wait until the pill knows the pointer is on it. Otherwise a click that landed
    // elsewhere would also give zero activations and prove nothing.
    ASSERT_TRUE(pumpUntil([&] { return g.disabledPrimary->isHovered(); }));
    EXPECT_EQ(g.disabledPrimary->cursor().shape(), Qt::ArrowCursor);
    int activations = 0;
    // The disabled pill has no action that could count presses, so its signal is counted instead.
    QObject::connect(g.disabledPrimary, &KitControl::activated, [&activations] { ++activations; });
    ASSERT_EQ(screensDesktop().xdotool({"click", "1"}), 0);
    // A click that is ignored leaves nothing to wait for, so a fixed pause gives a wrong
    // activation time to arrive.
    settleFor(200);
    EXPECT_EQ(activations, 0);
    EXPECT_FALSE(g.disabledPrimary->hasFocus());
    const QImage hovered = screen();
    EXPECT_EQ(at(hovered, g.disabledPrimary, QPointF(pill.center().x(), pill.bottom() + 8), top), QColor(Qt::black))
        << "no glow while hovered either";

    // The enabled one runs its action on a click.
    const QPoint press = g.primary->mapToGlobal(g.primary->pillRect().center().toPoint());
    // The same pointer route as above, now with an effect. This shows that clicks do arrive and
    // that the zero count was due to the disabled state.
    screensDesktop().xdotool({"mousemove", std::to_string(press.x()), std::to_string(press.y())});
    screensDesktop().xdotool({"click", "1"});
    EXPECT_TRUE(pumpUntil([&] { return g.primaryPresses == 1; }));
}

TEST_F(KitGalleryTest, MetersTagsGridAndSwitch) {
    const QImage image = screen();
    QWidget* top = shell.get();
    // Samples 3 px inside the bar's top left corner. A filled bar starts at the left, so even the
    // 0.4 one shows its fill colour there.
    const auto barColour = [&](QualityBar* bar) { return at(image, bar, bar->barRect().topLeft() + QPointF(3, 3), top); };
    EXPECT_EQ(barColour(g.qualityHigh), QColor(0x30, 0xD1, 0x58));
    EXPECT_EQ(barColour(g.qualityMid), QColor(0xFF, 0xB3, 0x40)) << "exactly 0.7 is amber";
    EXPECT_EQ(barColour(g.qualityLow), QColor(0xFF, 0x45, 0x3A)) << "exactly 0.4 is red";

    const QRectF full = g.scoreFull->barRect();
    // near() is used because the gradient reaches its end colour at the very edge, and the sample
    // lies 4 px before it.
    EXPECT_TRUE(near(at(image, g.scoreFull, QPointF(full.right() - 4, full.center().y()), top), QColor(0x8A, 0xB4, 0xF8)))
        << "1.4 fills the bar up to its light end";
    const QRectF empty = g.scoreEmpty->barRect();
    // A fill would begin at the left, so 4 px in is where even a short one would show.
    EXPECT_EQ(at(image, g.scoreEmpty, QPointF(empty.left() + 4, empty.center().y()), top), QColor(0x3A, 0x3A, 0x3C))
        << "-0.2 is only track";
    EXPECT_DOUBLE_EQ(g.scoreEmpty->fraction(), 0.0);

    // Neutral tag: white 5 % over the black page, whatever its label.
    EXPECT_EQ(at(image, g.neutralTag, QPointF(3, g.neutralTag->height() / 2.0), top), QColor(13, 13, 13));

    // The grid of two: one column up to 559 px, two of 274 px from 560.
    QWidget holder;
    holder.resize(600, 200);
    holder.show();
    auto* a = new QWidget;
    auto* b = new QWidget;
    a->setFixedHeight(40);
    b->setFixedHeight(40);
    ResponsiveGrid grid(2, {a, b}, &holder);
    // Qt sends a resize event at once only to a visible widget, so the grid is shown before it is
    // resized and measured.
    grid.show();
    grid.resize(559, grid.heightForWidth(559));
    EXPECT_EQ(grid.columnsAt(559), 1);
    EXPECT_EQ(a->x(), b->x());
    // The second widget lies under the first: 40 px of height plus the 12 px gap.
    EXPECT_EQ(b->y(), a->y() + 40 + 12);
    grid.resize(560, grid.heightForWidth(560));
    // The gap is taken off first: (560 - 12) / 2 = 274, and the second column starts at 274 + 12 =
    // 286.
    EXPECT_EQ(a->geometry(), QRect(0, 0, 274, 40));
    EXPECT_EQ(b->geometry(), QRect(286, 0, 274, 40));
    EXPECT_EQ(ResponsiveGrid(2, {}).sizeHint(), QSize(0, 0));

    // A click asks for the opposite; the value stays until it is passed.
    const QPoint sw = g.toggle->mapToGlobal(g.toggle->rect().center());
    screensDesktop().xdotool({"mousemove", std::to_string(sw.x()), std::to_string(sw.y())});
    screensDesktop().xdotool({"click", "1"});
    ASSERT_TRUE(pumpUntil([&] { return !g.switchRequests.isEmpty(); }));
    // Comparing the whole list also proves that one click makes one request.
    EXPECT_EQ(g.switchRequests, QList<bool>{true});
    EXPECT_FALSE(g.toggle->value());
    // Long enough for a knob animation to show. The same pause after setValue(true) below brings
    // the knob to 1.0, so a wrong move would be seen here as well.
    settleFor(400);
    EXPECT_DOUBLE_EQ(g.toggle->position(), 0.0) << "the knob did not move by itself";
    g.toggle->setValue(true);
    settleFor(400);
    EXPECT_DOUBLE_EQ(g.toggle->position(), 1.0);
    const QImage on = screen();
    EXPECT_EQ(at(on, g.toggle, QPointF(12, 18), top), QColor(0x34, 0xC7, 0x59)) << "green when on";
}

TEST_F(KitGalleryTest, PanelOverACheckerboardIsGreyInsideAndSharpOutside) {
    const QImage image = screen();
    image.save(screensArtifactsDir() + QStringLiteral("/kit-panel-blur.png"));
    QWidget* top = shell.get();
    // 12 px off each side keeps the samples away from the panel's border and rounded corners,
    // where the colour is not the plain blurred one.
    const QRectF inside = g.checkerPanel->panelRect().adjusted(12, 12, -12, -12);
    QWidget* label = g.checkerPanel->child();
    // Both start at the opposite end of the range, so the first sample sets them both.
    int low = 255, high = 0;
    // A step of 3 px puts at least two samples in each direction into an 8 px square, so a square
    // that showed through could not be missed.
    for (double y = inside.top(); y < inside.bottom(); y += 3) {
        for (double x = inside.left(); x < inside.right(); x += 3) {
            // The label's white text would raise the maximum. Its rectangle is skipped with 2 px
            // around it for soft edges; label and sample are both taken in the panel's
            // coordinates.
            if (label->geometry().adjusted(-2, -2, 2, 2).contains(QPoint(static_cast<int>(x), static_cast<int>(y)))) continue;
            const QColor c = at(image, g.checkerPanel, QPointF(x, y), top);
            low = std::min(low, c.red());
            high = std::max(high, c.red());
        }
    }
    EXPECT_GT(low, 35) << "no black squares show through";
    EXPECT_LT(high, 100) << "no white squares show through";
    EXPECT_LT(high - low, 25) << "an even grey";
    // Outside the panel the squares stay pure black and white.
    int sharp = 0, total = 0;
    // y runs from 2 to 17, above the panel's top at 25, and x over the whole width. That makes 6
    // rows of 60 points, and each must be an exact black or white.
    for (int y = 2; y < 20; y += 3) {
        for (int x = 2; x < 300; x += 5) {
            const QColor c = at(image, g.checker, QPointF(x, y), top);
            ++total;
            sharp += (c == QColor(Qt::black) || c == QColor(Qt::white)) ? 1 : 0;
        }
    }
    EXPECT_EQ(sharp, total);
    // Repainting over the same backdrop blurs nothing again; a changed
    // backdrop blurs once more.
    const int blurs = g.checkerPanel->backdrop().blurCount();
    g.checkerPanel->repaint();
    EXPECT_EQ(g.checkerPanel->backdrop().blurCount(), blurs);
    // Moving the squares by 4 px, half a square, changes what lies behind the panel while the
    // panel itself stays put.
    g.checker->setGeometry(4, 0, 300, 150);
    g.checkerPanel->repaint();
    EXPECT_EQ(g.checkerPanel->backdrop().blurCount(), blurs + 1);
}

TEST_F(KitGalleryTest, TabReachesEveryControlWithARingSpacePressesEscapeCloses) {
    // The first Tab enters the page's chain; every control comes round once.
    QList<QWidget*> seen;
    QWidget* last = QApplication::focusWidget();
    // 16 presses for the 11 controls that must be reached. The spare ones cover other stops in the
    // window and a wrap back to the start, which is why repeats are dropped from the list.
    for (int i = 0; i < 16; ++i) {
        ASSERT_EQ(key("Tab"), 0);
        // Waiting for the focus to move after each key keeps a stop from being passed over unseen.
        // It also fails if the focus gets stuck or is lost.
        ASSERT_TRUE(pumpUntil([&] { return QApplication::focusWidget() && QApplication::focusWidget() != last; }))
            << "Tab number " << i + 1;
        last = QApplication::focusWidget();
        if (!seen.contains(last)) seen << last;
    }
    for (QWidget* w : g.focusable()) EXPECT_TRUE(seen.contains(w)) << w->objectName().toStdString();
    EXPECT_FALSE(seen.contains(g.disabledPrimary)) << "a disabled button is skipped";
    EXPECT_FALSE(seen.contains(g.disabledHover));
    EXPECT_FALSE(seen.contains(g.neutralTag)) << "a tag without an action is no stop";

    // A visible ring: the focused control differs from its unfocused self.
    for (QWidget* w : {static_cast<QWidget*>(g.primary), static_cast<QWidget*>(g.tappableTag),
                       static_cast<QWidget*>(g.toggle), static_cast<QWidget*>(g.tileAudio)}) {
        // The Tab reason makes this look to the control like an arrival from the keyboard. Both
        // pictures come from grab(), which renders the widget by itself, so the focus is what
        // differs between them.
        w->setFocus(Qt::TabFocusReason);
        const QImage focused = w->grab().toImage();
        w->clearFocus();
        const QImage plain = w->grab().toImage();
        EXPECT_NE(focused, plain) << w->objectName().toStdString();
    }

    // Space presses the focused button.
    g.primary->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(pumpUntil([&] { return g.primary->hasFocus(); }));
    ASSERT_EQ(key("space"), 0);
    ASSERT_TRUE(pumpUntil([&] { return g.primaryPresses == 1; }));
    g.tappableTag->setFocus(Qt::TabFocusReason);
    // Return is the second key that activates a control, tried here on a tag instead of a button.
    ASSERT_EQ(key("Return"), 0);
    ASSERT_TRUE(pumpUntil([&] { return g.tagTaps == 1; }));

    // Escape closes a dialog with none, and keeps the page.
    QFuture<QVariant> dialog = showDsDialog(
        g.primary,
        [](const DsDialogClose& close) {
            auto* content = new QWidget;
            auto* l = new QVBoxLayout(content);
            l->setContentsMargins(24, 24, 24, 24);
            l->addWidget(bodyText(QStringLiteral("Choose the file kind"), content));
            // close is captured by value, because the button is pressed long after the builder
            // that received it has returned.
            l->addWidget(new PrimaryPillButton(QStringLiteral("Audio"), [close] { close(QStringLiteral("audio")); }));
            return content;
        },
        400);
    settleFor(200);
    const QImage withDialog = screen();
    withDialog.save(screensArtifactsDir() + QStringLiteral("/kit-dialog.png"));
    auto* shellDialog = shell->findChild<DsDialog*>();
    ASSERT_NE(shellDialog, nullptr);
    EXPECT_LE(shellDialog->width(), 400);
    ASSERT_EQ(key("Escape"), 0);
    ASSERT_TRUE(pumpUntil([&] { return dialog.isFinished(); }));
    // An invalid QVariant stands for no result. The same check tells a dismissed dialog and a page
    // closed with Escape from a choice.
    EXPECT_FALSE(dialog.result().isValid());
    EXPECT_FALSE(pushed.isFinished()) << "Escape closed the dialog only";

    // A dialog's own action closes it with its value; a barrier click with none.
    QFuture<QVariant> chosen = showDsDialog(
        g.primary, [](const DsDialogClose& close) {
            return new PrimaryPillButton(QStringLiteral("Audio"), [close] { close(QStringLiteral("audio")); });
        }, 400);
    settleFor(100);
    // The first dialog must be out of the shell's tree by now. It held an Audio button too, and
    // findChild could return that one instead.
    auto* choice = shell->findChild<DsDialog*>()->findChild<PrimaryPillButton*>();
    ASSERT_NE(choice, nullptr);
    ASSERT_TRUE(pumpUntil([&] { return choice->isVisible(); }));
    ASSERT_EQ(key("Tab"), 0);
    ASSERT_TRUE(pumpUntil([&] { return choice->hasFocus(); })) << "Tab stays inside the dialog";
    ASSERT_EQ(key("space"), 0);
    ASSERT_TRUE(pumpUntil([&] { return chosen.isFinished(); }));
    EXPECT_EQ(chosen.result().toString(), QStringLiteral("audio"));
    QFuture<QVariant> dismissed = showDsDialog(g.primary, [](const DsDialogClose&) { return new QWidget; }, 460);
    settleFor(100);
    // With --window the coordinates count from the window's corner. (10, 700) is near the left
    // edge of the 1280 x 800 frame, on the barrier beside the dialog.
    screensDesktop().xdotool({"mousemove", "--window", window.toStdString(), "10", "700"});
    screensDesktop().xdotool({"click", "1"});
    ASSERT_TRUE(pumpUntil([&] { return dismissed.isFinished(); }));
    EXPECT_FALSE(dismissed.result().isValid());

    // Escape closes the pushed page: the push completes with none.
    g.search->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(pumpUntil([&] { return g.search->hasFocus(); }));
    ASSERT_EQ(key("Escape"), 0);
    ASSERT_TRUE(pumpUntil([&] { return pushed.isFinished(); }));
    EXPECT_FALSE(pushed.result().isValid());
    EXPECT_EQ(shell->navigator()->currentWidget()->objectName(), QStringLiteral("home-screen"));
}

TEST_F(KitGalleryTest, PagesCloseFromTheBackButtonAltLeftAndWithAResult) {
    // Alt+Left on the settings page completes its navigate.
    QWidget* home = shell->navigator()->widget(0);
    QFuture<QVariant> settings = NavigationAdapter::of(home).navigate(home, AppRoute::settings, QStringLiteral("floating_dock"));
    // Checked without running the event loop, so navigate() must have made the page current before
    // it returns.
    ASSERT_EQ(shell->navigator()->currentWidget()->objectName(), QStringLiteral("settings-screen"));
    settleFor(100);
    ASSERT_EQ(key("alt+Left"), 0);
    ASSERT_TRUE(pumpUntil([&] { return settings.isFinished(); }));
    EXPECT_EQ(shell->navigator()->currentWidget(), g.page) << "back on the page under it";

    // The back button, from the keyboard.
    QFuture<QVariant> history = NavigationAdapter::of(home).navigate(home, AppRoute::history, QStringLiteral("floating_dock"));
    // Looked up on the current page, because the handle in g belongs to the gallery's header and
    // not to this page's.
    auto* back = shell->navigator()->currentWidget()->findChild<QWidget*>(QStringLiteral("back"));
    ASSERT_NE(back, nullptr);
    back->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(pumpUntil([&] { return back->hasFocus(); }));
    ASSERT_EQ(key("Return"), 0);
    ASSERT_TRUE(pumpUntil([&] { return history.isFinished(); }));

    // A page closed by its own control with a value.
    auto* picker = new NavigationPage;
    QFuture<QVariant> picked = NavigationAdapter::of(home).push(home, picker);
    // Called right after the push, with no event loop in between. The page must be able to close
    // at once and still hand its value to the future.
    picker->closeWith(42);
    ASSERT_TRUE(pumpUntil([&] { return picked.isFinished(); }));
    EXPECT_EQ(picked.result().toInt(), 42);

    // The design-toolkit guard closes the page it is shown on, and says so.
    LogCapture log;
    auto* guarded = new NavigationPage;
    (new QVBoxLayout(guarded))->addWidget(new DesignToolkitGuard);
    // No key or click follows, so the future can finish only if the guard closes the page by
    // itself.
    QFuture<QVariant> guard = NavigationAdapter::of(home).push(home, guarded);
    ASSERT_TRUE(pumpUntil([&] { return guard.isFinished(); }));
    EXPECT_TRUE(log.lines.contains(QStringLiteral("[ui.design] [DesignToolkit] WARN production access attempt")));
}

}  // namespace
