// The echo notice of a meeting record in a real window: pictures in English
// and Russian and after it was closed (build/artifacts/screens/), its amber
// colours, and the close button clicked through XTest.
#include "ScreensDesktop.h"
#include "screens/AppShell.h"
#include "screens/NavigationAdapter.h"
#include "screens/NavigationPage.h"
#include "screens/kit/HoverIconButton.h"
#include "screens/meetings/EchoNoticeBanner.h"
#include "screens/theme/ThemeTokens.h"
#include "support/TestSupport.h"

#include <QLabel>
#include <QScreen>
#include <QStackedWidget>
#include <QVBoxLayout>
#include <QWindow>

#include <gtest/gtest.h>

using namespace varnel;
using namespace varnel::test;

namespace {

// Puts one notice banner above a plain label in a real shell window and checks it by its texts,
// its pixels and where the label ends up. SetUp shows the shell, pushes the page and activates the
// window. The test then takes that same window through English, Russian and closed, in an order
// that matters, because the locale change and the click alter the shared banner for good. Input
// goes through the X server, so its effects are polled for and pictures are taken after a short
// pause.
class EchoNoticeBannerDesktopTest : public ::testing::Test {
protected:
    void SetUp() override {
        shell = std::make_unique<AppShell>(AppShell::Inputs{[] { return false; }, nullptr, {}, nullptr, nullptr, nullptr});
        shell->resize(900, 420);
        shell->show();
        shell->activateWindow();
        // A fatal failure here ends SetUp, and gtest then skips the test body, so nothing is
        // clicked or grabbed in a window that never appeared.
        ASSERT_TRUE(pumpUntil([&] { return shell->windowHandle() && shell->windowHandle()->isExposed(); }));
        page = new NavigationPage;
        auto* column = new QVBoxLayout(page);
        column->setContentsMargins(24, 24, 42, 24);
        column->setSpacing(16);
        banner = new EchoNoticeBanner(page);
        column->addWidget(banner);
        below = new QLabel(QStringLiteral("Meeting transcript"), page);
        below->setStyleSheet(QStringLiteral("color: #e0e0e0; font-size: 15px;"));
        column->addWidget(below);
        // The stretch takes up the spare height and keeps the label close under the banner, which
        // the last check on its position relies on.
        column->addStretch(1);
        (void)NavigationAdapter::of(shell.get()).push(shell->navigator()->currentWidget(), page);
        window = QString::number(shell->winId());
        ASSERT_EQ(screensDesktop().xdotool({"windowactivate", "--sync", window.toStdString()}), 0);
        settleFor(300);
    }
    void TearDown() override { shell.reset(); }

    // Waits first, so that pending repaints reach the screen before it is read. The picture is in
    // device pixels, hence the scaling of points by its pixel ratio.
    QImage screen() {
        settleFor(150);
        return shell->screen()->grabWindow(shell->winId()).toImage();
    }

    std::unique_ptr<AppShell> shell;
    NavigationPage* page = nullptr;
    EchoNoticeBanner* banner = nullptr;
    QLabel* below = nullptr;
    QString window;
};

TEST_F(EchoNoticeBannerDesktopTest, PicturesInBothLanguagesAndClosedByItsButton) {
    ASSERT_TRUE(banner->isVisible());
    EXPECT_EQ(banner->text(), QStringLiteral("Detected audio leaking from speakers into the microphone — we recommend "
                                             "headphones for accurate speaker attribution."));
    const QImage english = screen();
    ASSERT_TRUE(english.save(screensArtifactsDir() + QStringLiteral("/echo-notice-en.png")));

    // Amber at 10 % over the page inside the banner, between the icon and the text.
    const QColor amber = ThemeTokens::of(banner).palette.warning;
    const QPoint inside = banner->mapTo(shell.get(), QPoint(banner->width() / 2, 3));
    const QColor fill = english.pixelColor(inside * english.devicePixelRatio());
    // Eight pixels above the banner lies in the page's top margin of 24, so this reads the bare
    // page background.
    const QPoint outside = banner->mapTo(shell.get(), QPoint(banner->width() / 2, -8));
    const QColor around = english.pixelColor(outside * english.devicePixelRatio());
    EXPECT_GT(fill.red() - around.red(), 10) << fill.name().toStdString() << " over " << around.name().toStdString();
    // A 10 % blend moves red a tenth of the way to amber. With 255 for amber and 30 for the page
    // that is int(22.5) = 22, so a measured rise of 18 to 26 passes.
    EXPECT_LE(std::abs((fill.red() - around.red()) - int(0.10 * (amber.red() - around.red()))), 4);

    shell->setLocale(QLocale(QLocale::Russian));
    settleFor(200);
    EXPECT_EQ(banner->text(), QStringLiteral("Обнаружена утечка звука из динамиков в микрофон — рекомендуем наушники для "
                                             "точной атрибуции спикеров."));
    EXPECT_EQ(banner->findChild<QLabel*>(QStringLiteral("echo-notice-text"))->text(), banner->text());
    EXPECT_EQ(banner->closeButton()->toolTip(), QStringLiteral("Закрыть"));
    const QImage russian = screen();
    ASSERT_TRUE(russian.save(screensArtifactsDir() + QStringLiteral("/echo-notice-ru.png")));

    // A real click on the close button hides it for the rest of the view.
    const QPoint centre = banner->closeButton()->mapToGlobal(banner->closeButton()->rect().center());
    ASSERT_EQ(screensDesktop().xdotool({"mousemove", "--sync", std::to_string(centre.x()), std::to_string(centre.y())}), 0);
    ASSERT_EQ(screensDesktop().xdotool({"click", "1"}), 0);
    // The click comes back through the X server as an event, so its effect is polled for.
    ASSERT_TRUE(pumpUntil([&] { return !banner->isVisible(); }, 5000));
    EXPECT_TRUE(banner->isDismissed());
    const QImage closed = screen();
    ASSERT_TRUE(closed.save(screensArtifactsDir() + QStringLiteral("/echo-notice-closed.png")));
    // A box layout gives a hidden widget neither height nor spacing.
    EXPECT_LT(below->mapTo(shell.get(), QPoint(0, 0)).y(), 60);  // the transcript moved up into its place
}

}  // namespace
