#pragma once

// A history over a real, keyed transcriptions.db in a sandboxed user, the
// real HistoryService and ExportService, and the application frame in a real
// window on the screens' desktop; pages are pushed on its navigator.
#include "FakeAudioPlayer.h"
#include "ManualUiClock.h"
#include "ScreensDesktop.h"
#include "core/AppPaths.h"
#include "core/Async.h"
#include "core/FileLogger.h"
#include "platform/linux/FileKeyring.h"
#include "platform/linux/LinuxFonts.h"
#include "platform/linux/LinuxPaths.h"
#include "screens/AppShell.h"
#include "screens/NavigationAdapter.h"
#include "screens/ThemeController.h"
#include "screens/history/ExportFormatOption.h"
#include "screens/history/HistoryScreen.h"
#include "screens/kit/DsDialog.h"
#include "screens/history/PlaybackCoordinator.h"
#include "screens/history/RecordPlaybackService.h"
#include "screens/history/SaveFileDialog.h"
#include "screens/kit/SnackBarHost.h"
#include "storage/ExportService.h"
#include "storage/HistoryRepo.h"
#include "storage/HistoryService.h"
#include "storage/security/EncryptionService.h"
#include "storage/security/SecurityAuditLog.h"
#include "support/TestSupport.h"

#include <QCursor>
#include <QDir>
#include <QGuiApplication>
#include <QProcess>
#include <QScreen>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QWindow>

#include <gtest/gtest.h>

namespace varnel::test {

class HistoryScreenFixture : public ::testing::Test {
protected:
    void SetUp() override {
        QDir().mkpath(AppPaths::dataDir());
        paths = std::make_shared<LinuxPaths>();
        audit = std::make_shared<SecurityAuditLog>();
        encryption = std::make_shared<EncryptionService>(std::make_shared<FileKeyring>(), audit);
        awaitFuture(encryption->init());
        repo = std::make_shared<HistoryRepo>(paths);
        repo->setAuditLog(audit);
        repo->setEncryption(encryption);
        history = std::make_shared<HistoryService>(repo);
        logger = FileLogger::openPath(sandbox.path(QStringLiteral("export.log")));
        exporter = std::make_shared<ExportService>(std::make_shared<LinuxFonts>(), logger, [this] { return language; });
        playback = std::make_shared<RecordPlaybackService>([] { return std::make_shared<FakeAudioPlayer>(); },
                                                           std::make_shared<PlaybackCoordinator>());
        startShell();
    }
    // The frame in the theme of the controller (none: dark), shown and active.
    void startShell(ThemeController* theme = nullptr) {
        shell.reset();
        shell = std::make_unique<AppShell>(AppShell::Inputs{[] { return false; }, nullptr, {}, theme, nullptr, uiClock()});
        shell->resize(900, 720);
        shell->show();
        shell->activateWindow();
        ASSERT_TRUE(pumpUntil([&] { return shell->windowHandle() && shell->windowHandle()->isExposed(); }));
        window = QString::number(shell->winId());
        ASSERT_EQ(screensDesktop().xdotool({"windowactivate", "--sync", window.toStdString()}), 0);
        ASSERT_TRUE(pumpUntil([&] { return shell->isActiveWindow(); }));
    }
    void TearDown() override {
        SaveFileDialog::setScript({});
        shell.reset();
        settleFor(50);
    }

    HistoryScreen::Services services() {
        HistoryScreen::Services s;
        s.history = history;
        s.exporter = exporter;
        s.playback = playback;
        s.recordingsDirectory = [] { return AppPaths::recordingsDir(); };
        s.clock = uiClock();
        return s;
    }
    // Pushes a history page and waits for its first page.
    HistoryScreen* openHistory(HistoryScreen::Services s) {
        auto* page = new HistoryScreen(std::move(s));
        result = NavigationAdapter::of(shell.get()).push(shell->navigator()->currentWidget(), page);
        EXPECT_TRUE(pumpUntil([&] { return page->isLoaded(); }));
        settleFor(100);
        return page;
    }
    HistoryScreen* openHistory() { return openHistory(services()); }

    static TranscriptionRecord record(const QString& text, const LocalDateTime& at = LocalDateTime::now()) {
        TranscriptionRecord r;
        r.text = text;
        r.createdAt = at;
        r.durationSeconds = 65;
        return r;
    }
    qint64 insert(const TranscriptionRecord& r) { return awaitFuture(history->insert(r)); }
    // Records "Record n" a minute apart, the newest last.
    void insertMany(int count, const QString& stem = QStringLiteral("Record")) {
        const LocalDateTime base = LocalDateTime::now().addMicros(-qint64(count + 5) * 60 * 1000000LL);
        for (int i = 0; i < count; ++i) insert(record(stem + QLatin1Char(' ') + QString::number(i + 1), base.addMicros(qint64(i) * 60 * 1000000LL)));
    }
    QString dbPath() const { return paths->appDataDir() + QStringLiteral("/transcriptions.db"); }
    QString sql(const QString& script) {
        QProcess p;
        p.start(QStringLiteral("sqlite3"), {QStringLiteral("-batch"), dbPath()});
        if (!p.waitForStarted(10000)) {
            ADD_FAILURE() << "sqlite3 is missing";
            return QString();
        }
        // The program may hold the write lock for a moment (a deletion wipes and deletes in one go).
        p.write(QByteArrayLiteral(".timeout 5000\n") + script.toUtf8());
        p.closeWriteChannel();
        p.waitForFinished(30000);
        EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
        return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
    }
    int rowCount() { return sql(QStringLiteral("SELECT COUNT(*) FROM transcriptions;")).toInt(); }

    void setRussian(bool russian) {
        shell->setLocale(russian ? QLocale(QLocale::Russian, QLocale::Russia) : QLocale(QLocale::English, QLocale::UnitedStates));
        language = russian ? QStringLiteral("ru") : QStringLiteral("en");
        settleFor(100);
    }
    QImage screen() {
        settleFor(200);
        return shell->screen()->grabWindow(shell->winId()).toImage();
    }
    void picture(const QString& name) { EXPECT_TRUE(screen().save(screensArtifactsDir() + QLatin1Char('/') + name)); }
    QString snack() const { return shell->snackBars()->isShowing() ? shell->snackBars()->currentText() : QString(); }
    int xdotool(std::vector<std::string> args) { return screensDesktop().xdotool(args); }
    int key(const char* name) { return xdotool({"key", name}); }
    // Lets the pointer's button go, and returns once the release has reached
    // the toolkit: under load it comes in well after xdotool returns.
    bool releasePointer() {
        return xdotool({"mouseup", "1"}) == 0 &&
               pumpUntil([] { return QGuiApplication::mouseButtons() == Qt::NoButton; });
    }
    // Clicks the middle of a widget through the X server.
    int click(QWidget* widget, QPoint at = QPoint(-1, -1)) {
        if (at.x() < 0) at = widget->rect().center();
        const QPoint global = widget->mapToGlobal(at);
        // "--sync" waits for the pointer to move: not when it is there already.
        const int moved = QCursor::pos() == global
                              ? 0
                              : xdotool({"mousemove", "--sync", std::to_string(global.x()), std::to_string(global.y())});
        settleFor(50);
        return moved | xdotool({"click", "1"});
    }

    // Picks a format in the open export dialog with a click.
    void chooseFormat(ExportFormat format) {
        ASSERT_TRUE(pumpUntil([&] { return shell->findChild<DsDialog*>() && shell->findChild<DsDialog*>()->isVisible(); }));
        settleFor(150);
        for (ExportFormatOption* option : shell->findChild<DsDialog*>()->findChildren<ExportFormatOption*>()) {
            if (option->format() == format) {
                ASSERT_EQ(click(option), 0);
                return;
            }
        }
        FAIL() << "no option " << enumName(format).toStdString();
    }

    // The frame and its pages on the manual clock (set before SetUp), else on the system clock.
    UiClock* uiClock() { return manualTime ? &manualClock : nullptr; }

    bool manualTime = false;
    ManualUiClock manualClock;
    UserDirsSandbox sandbox;
    QString language = QStringLiteral("en");
    std::shared_ptr<LinuxPaths> paths;
    std::shared_ptr<SecurityAuditLog> audit;
    std::shared_ptr<EncryptionService> encryption;
    std::shared_ptr<HistoryRepo> repo;
    std::shared_ptr<HistoryService> history;
    std::shared_ptr<FileLogger> logger;
    std::shared_ptr<ExportService> exporter;
    std::shared_ptr<RecordPlaybackService> playback;
    std::unique_ptr<AppShell> shell;
    QString window;
    QFuture<QVariant> result;
};

}  // namespace varnel::test
