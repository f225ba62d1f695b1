// The export format dialog and the recording player bars in a real window:
// pictures in English and Russian (build/artifacts/screens/), and the
// dialog's keyboard through XTest (Tab into the tiles, arrows between them,
// Enter chooses, Escape gives none).
#include "FakeAudioPlayer.h"
#include "ScreensDesktop.h"
#include "screens/AppShell.h"
#include "screens/NavigationAdapter.h"
#include "screens/NavigationPage.h"
#include "screens/history/ExportFormatDialog.h"
#include "screens/history/ExportFormatOption.h"
#include "screens/history/PlaybackCoordinator.h"
#include "screens/history/RecordPlayButton.h"
#include "screens/history/RecordPlaybackService.h"
#include "screens/history/RecordPlayerBar.h"
#include "screens/kit/DsDialog.h"
#include "support/TestSupport.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QLabel>
#include <QScreen>
#include <QStackedWidget>
#include <QVBoxLayout>
#include <QWindow>

#include <gtest/gtest.h>

using namespace varnel;
using namespace varnel::test;

namespace {

// Puts three player bars in a real window, drives them through fake players, and checks their
// labels, tooltips and button widths along with the export format dialog. The service is given a
// factory that records its players, so publishing a state on a recorded player is how the test
// reaches the bar behind it. Keys and clicks come from xdotool and need an exposed, active window,
// which SetUp waits for before it publishes anything. The dialog answers through a future, and the
// test pumps the event loop until that future finishes before it reads the result. Locale changes
// are made on the live shell, so the same bars have to change language in place.
class HistoryWidgetsDesktopTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The factory keeps a second reference to each player in the order of creation. SetUp
        // relies on that order below: index 0 is the playing bar, 1 the compact one and 2 the
        // missing one, so adding or moving a bar shifts the indexes.
        service = std::make_shared<RecordPlaybackService>(
            [this] {
                auto player = std::make_shared<FakeAudioPlayer>();
                players.push_back(player);
                return player;
            },
            std::make_shared<PlaybackCoordinator>());
        shell = std::make_unique<AppShell>(AppShell::Inputs{[] { return false; }, nullptr, {}, nullptr, nullptr, nullptr});
        shell->resize(900, 640);
        shell->show();
        shell->activateWindow();
        ASSERT_TRUE(pumpUntil([&] { return shell->windowHandle() && shell->windowHandle()->isExposed(); }));
        page = new NavigationPage;
        auto* column = new QVBoxLayout(page);
        column->setContentsMargins(24, 24, 42, 24);
        column->setSpacing(16);
        playing = new RecordPlayerBar(QStringLiteral("/rec/playing.wav"), false, true, service, page);
        compact = new RecordPlayerBar(QStringLiteral("/rec/compact.wav"), true, true, service, page);
        missing = new RecordPlayerBar(QStringLiteral("/moved/source.mp3"), false, false, service, page);
        column->addWidget(playing);
        column->addWidget(compact);
        column->addWidget(missing);
        column->addStretch(1);
        (void)NavigationAdapter::of(shell.get()).push(shell->navigator()->currentWidget(), page);
        window = QString::number(shell->winId());
        // Two waits are needed: --sync returns once the window system has activated the window,
        // and the pump after it lets Qt learn of it. Keys sent before that could go elsewhere.
        ASSERT_EQ(screensDesktop().xdotool({"windowactivate", "--sync", window.toStdString()}), 0);
        ASSERT_TRUE(pumpUntil([&] { return shell->isActiveWindow(); }));
        // One playing at 1:05 of 62:05, one paused at 0:03 of 0:10, one gone.
        players[0]->publish(PlaybackState{AudioPlaybackStatus::playing, 65000, 3725000});
        players[1]->publish(PlaybackState{AudioPlaybackStatus::paused, 3000, 10000});
        players[2]->publish(PlaybackState::unavailable());
        settleFor(300);
    }
    // Drops the window while the service and the players handed to the bars are still alive. The
    // page and bar members are plain pointers that the fixture does not delete.
    void TearDown() override { shell.reset(); }

    // Waits for pending paints first, then grabs what the screen shows of the window, so a picture
    // also has whatever is drawn over the page, such as an open dialog.
    QImage screen() {
        settleFor(150);
        return shell->screen()->grabWindow(shell->winId()).toImage();
    }
    int key(const char* name) { return screensDesktop().xdotool({"key", name}); }
    // Null when nothing has the focus or the focused widget is of another class, so callers test
    // it before asking for the format.
    ExportFormatOption* focusedOption() { return qobject_cast<ExportFormatOption*>(QApplication::focusWidget()); }

    std::vector<std::shared_ptr<FakeAudioPlayer>> players;
    std::shared_ptr<RecordPlaybackService> service;
    std::unique_ptr<AppShell> shell;
    NavigationPage* page = nullptr;
    RecordPlayerBar* playing = nullptr;
    RecordPlayerBar* compact = nullptr;
    RecordPlayerBar* missing = nullptr;
    QString window;
};

TEST_F(HistoryWidgetsDesktopTest, BarsAndTheFormatDialogInEnglishAndRussian) {
    // 3725000 ms is 3725 s, or 1 h 2 min 5 s. The label keeps the minutes within the hour and
    // drops the hour itself, hence 02:05 and not 62:05.
    EXPECT_EQ(playing->timesLabel()->text(), QStringLiteral("01:05 / 02:05")) << "hours are not shown";
    EXPECT_EQ(compact->timesLabel()->text(), QStringLiteral("00:03 / 00:10"));
    EXPECT_EQ(missing->playButton()->toolTip(), QStringLiteral("Original file unavailable — it was moved or deleted"));
    EXPECT_EQ(playing->playButton()->width(), 36);
    EXPECT_EQ(compact->playButton()->width(), 26);
    ASSERT_TRUE(screen().save(screensArtifactsDir() + QStringLiteral("/player-bars-en.png")));

    // One row of expected texts per language; the picture's name also labels the failures of that
    // round.
    struct Language {
        QLocale locale;
        const char* file;
        QString title;
        QStringList labels;
        QString cancel;
    };
    const std::vector<Language> languages = {
        {QLocale(QLocale::English), "export-format-en.png", QStringLiteral("Export format"),
         {QStringLiteral("Plain text"), QStringLiteral("Markdown"), QStringLiteral("PDF document")}, QStringLiteral("Cancel")},
        {QLocale(QLocale::Russian), "export-format-ru.png", QStringLiteral("Формат экспорта"),
         {QStringLiteral("Простой текст"), QStringLiteral("Markdown"), QStringLiteral("PDF документ")}, QStringLiteral("Отмена")}};
    for (const Language& l : languages) {
        SCOPED_TRACE(l.file);
        // Russian comes last and is left on after the loop, which the second bars picture and the
        // Russian tooltip check below depend on.
        shell->setLocale(l.locale);
        settleFor(100);
        QFuture<std::optional<ExportFormat>> chosen = ExportFormatDialog::show(page);
        ASSERT_TRUE(pumpUntil([&] { return shell->findChild<DsDialog*>() && shell->findChild<DsDialog*>()->isVisible(); }));
        auto* dialog = shell->findChild<DsDialog*>();
        EXPECT_LE(dialog->width(), ExportFormatDialog::kMaxWidth);
        EXPECT_EQ(dialog->findChild<QLabel*>(QStringLiteral("export-format-title"))->text(), l.title);
        const QList<ExportFormatOption*> options = dialog->findChildren<ExportFormatOption*>();
        ASSERT_EQ(options.size(), 3);
        QStringList labels;
        for (auto* o : options) labels << o->label();
        // Compares the whole list, so the order of the tiles counts as well as their texts; the
        // arrow keys below count on the same order.
        EXPECT_EQ(labels, l.labels);
        EXPECT_EQ(dialog->findChild<QWidget*>(QStringLiteral("export-format-cancel"))->accessibleName(), l.cancel);
        ASSERT_TRUE(screen().save(screensArtifactsDir() + QLatin1Char('/') + QString::fromLatin1(l.file)));

        // Tab reaches the first tile, Down the next two, Enter chooses.
        ASSERT_EQ(key("Tab"), 0);
        ASSERT_TRUE(pumpUntil([&] { return focusedOption() && focusedOption()->format() == ExportFormat::txt; }));
        ASSERT_EQ(key("Down"), 0);
        // Two steps go from plain text over Markdown to PDF, and Up comes back to Markdown. Ending
        // on the middle tile shows that Enter takes the focused one and not simply the first or
        // the last.
        ASSERT_EQ(key("Down"), 0);
        ASSERT_TRUE(pumpUntil([&] { return focusedOption() && focusedOption()->format() == ExportFormat::pdf; }));
        ASSERT_EQ(key("Up"), 0);
        ASSERT_TRUE(pumpUntil([&] { return focusedOption() && focusedOption()->format() == ExportFormat::markdown; }));
        ASSERT_EQ(key("Return"), 0);
        // The future is pumped to its end before result() is called: result() blocks, and the
        // dialog needs this same thread to answer.
        ASSERT_TRUE(pumpUntil([&] { return chosen.isFinished(); }));
        EXPECT_EQ(chosen.result(), std::optional<ExportFormat>(ExportFormat::markdown));
        // Gives the closed dialog time to go, since the next round looks a DsDialog up by type
        // alone and could find the old one.
        settleFor(100);
    }

    ASSERT_TRUE(screen().save(screensArtifactsDir() + QStringLiteral("/player-bars-ru.png")));
    EXPECT_EQ(missing->playButton()->toolTip(), QStringLiteral("Оригинал файла недоступен — перемещён или удалён"));

    // Escape, and the Cancel action, give none.
    QFuture<std::optional<ExportFormat>> escaped = ExportFormatDialog::show(page);
    // The key goes to whatever has the focus, so the dialog gets a moment to come in and take it.
    settleFor(150);
    ASSERT_EQ(key("Escape"), 0);
    ASSERT_TRUE(pumpUntil([&] { return escaped.isFinished(); }));
    EXPECT_EQ(escaped.result(), std::nullopt);
    QFuture<std::optional<ExportFormat>> cancelled = ExportFormatDialog::show(page);
    ASSERT_TRUE(pumpUntil([&] { return shell->findChild<QWidget*>(QStringLiteral("export-format-cancel")) != nullptr; }));
    settleFor(150);
    auto* cancel = shell->findChild<QWidget*>(QStringLiteral("export-format-cancel"));
    const QPoint centre = cancel->mapTo(shell.get(), cancel->rect().center());
    // With --window the coordinates count from the shell's corner, which is why the centre is
    // mapped to the shell and not to the screen. The results of these two calls are not checked; a
    // failed click shows as the wait below running out.
    screensDesktop().xdotool({"mousemove", "--window", window.toStdString(), std::to_string(centre.x()), std::to_string(centre.y())});
    screensDesktop().xdotool({"click", "1"});
    ASSERT_TRUE(pumpUntil([&] { return cancelled.isFinished(); }));
    EXPECT_EQ(cancelled.result(), std::nullopt);
}

}  // namespace
