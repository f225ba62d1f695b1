// The home components in a real window on the private desktop: pictures of
// every banner, the GPU memory badge and the input-access dialog behind
// "Open" in English and Russian (build/artifacts/screens/), and one file
// transcription started through the real dialogs, Qt's own file dialog
// driven by xdotool, with the progress card and its tinted waveform.
#include "../dictation/OrchestratorRig.h"
#include "ManualUiClock.h"
#include "ScreensDesktop.h"
#include "audio/WavWriter.h"
#include "core/Async.h"
#include "core/settings/PreferencesStore.h"
#include "dictation/FileTranscriptionController.h"
#include "dictation/VisualizerStyleController.h"
#include "llm/LlmCoordinator.h"
#include "runtime/VramBudget.h"
#include "screens/AppShell.h"
#include "screens/NavigationAdapter.h"
#include "screens/NavigationPage.h"
#include "screens/home/AudioTrackDialog.h"
#include "screens/home/FileProgressWaveform.h"
#include "screens/home/FileTranscriptionEntry.h"
#include "screens/home/FileTranscriptionProgressCard.h"
#include "screens/home/FlatTextButton.h"
#include "screens/home/GpuMemoryBadge.h"
#include "screens/home/HeavyModelBanner.h"
#include "screens/home/HomeBanner.h"
#include "screens/home/HomeBannerColumn.h"
#include "screens/home/HotkeyAccessDialog.h"
#include "screens/home/HotkeysUnavailableBanner.h"
#include "screens/home/LongFileDialog.h"
#include "screens/home/VideoFileDialog.h"
#include "screens/home/VisualizerView.h"
#include "screens/kit/IconTile.h"
#include "support/TestSupport.h"

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QScreen>
#include <QStackedWidget>
#include <QVBoxLayout>
#include <QWindow>
#include <gtest/gtest.h>

using namespace varnel;
using namespace varnel::test;

namespace {

// Builds home components on a page in a real window, works them with xdotool and compares their
// texts, pictures and some of their pixels with what is expected. SetUp only prepares the shell
// and an empty column; a test adds its widgets to the column and then calls showPage, which pushes
// the page and activates the window so that keys arrive. Dialogs are found by object name among
// the shell's visible children, and their answers come back through futures that the test waits
// for. The file test holds the fake runner, feeds it metadata and progress by hand, and reads the
// colours of the waveform from a saved image. Locale changes hit live widgets, so texts are
// checked again without building the page anew.
class HomeComponentsDesktopTest : public ::testing::Test {
protected:
    void SetUp() override {
        shell = std::make_unique<AppShell>(AppShell::Inputs{[] { return false; }, nullptr, {}, nullptr, nullptr, nullptr});
        shell->resize(900, 760);
        shell->show();
        shell->activateWindow();
        ASSERT_TRUE(pumpUntil([&] { return shell->windowHandle() && shell->windowHandle()->isExposed(); }));
        page = new NavigationPage;
        column = new QVBoxLayout(page);
        column->setContentsMargins(24, 24, 42, 24);
        column->setSpacing(0);
        window = QString::number(shell->winId());
    }
    // Kept apart from SetUp so that a test can fill the column first. An ASSERT that fails in here
    // ends only this helper: the failure is recorded, but the test goes on.
    void showPage() {
        (void)NavigationAdapter::of(shell.get()).push(shell->navigator()->currentWidget(), page);
        ASSERT_EQ(screensDesktop().xdotool({"windowactivate", "--sync", window.toStdString()}), 0);
        settleFor(300);
    }
    void TearDown() override { shell.reset(); }
    QImage screen() {
        settleFor(200);
        return shell->screen()->grabWindow(shell->winId()).toImage();
    }
    // Returns void because GoogleTest's ASSERT macros return from the function they stand in
    // without a value.
    void picture(const QString& name) { ASSERT_TRUE(screen().save(screensArtifactsDir() + u'/' + name)); }
    int click(QWidget* widget) {
        const QPoint centre = widget->mapToGlobal(widget->rect().center());
        return screensDesktop().xdotool({"mousemove", "--sync", std::to_string(centre.x()), std::to_string(centre.y())}) |
               screensDesktop().xdotool({"click", "1"});
    }
    // Gives the first visible match, or null when there is none, so one helper serves both to wait
    // for a dialog and to wait until it has gone. A closed dialog that is hidden but not yet
    // deleted does not count.
    template <typename T>
    T* dialogChild(const QString& name) {
        for (T* child : shell->findChildren<T*>(name)) {
            if (child->isVisible()) return child;
        }
        return nullptr;
    }

    // Declared before the shell, so it is built earlier and destroyed later than the window.
    UserDirsSandbox sandbox;
    std::unique_ptr<AppShell> shell;
    NavigationPage* page = nullptr;
    QVBoxLayout* column = nullptr;
    QString window;
};

TEST_F(HomeComponentsDesktopTest, EveryBannerTheBadgeAndTheOpenDialogInBothLanguages) {
    ManualUiClock clock;
    // The state the banner column reads through its callback. These fields together are to bring
    // up five banners at once.
    HomeBannerInputs in;
    in.hotkeyRegistered = false;
    in.hasRecogniser = false;
    in.llmLastError = QStringLiteral("libgrebe.so не найдена. Скачайте LLM-runtime через шаг \"Загрузка runtime\" в онбординге.");
    in.hasResult = true;
    in.nvidiaRuntimeApplies = true;
    in.gpuChecked = true;
    int helps = 0;
    HomeBannerColumn::Actions actions = HomeBannerColumn::Actions::standard(page, nullptr);
    // The standard action is copied before the member is replaced, and the wrapper captures that
    // copy by value. Calling actions.openHotkeyHelp from inside the wrapper instead would make it
    // call itself.
    const auto openHelp = actions.openHotkeyHelp;
    actions.openHotkeyHelp = [&, openHelp] {
        ++helps;
        openHelp();
    };
    auto* banners = new HomeBannerColumn([&] { return in; }, actions, clock, page);
    // Moves the manual clock to the end of the startup grace in one step, so the test does not sit
    // through it in real time.
    clock.advanceTo(HomeBannerRules::kStartupGraceMs);
    column->addWidget(banners);
    // Stands in the column on its own, outside HomeBannerColumn, and so is not among the five
    // banners counted below.
    column->addWidget(new HeavyModelBanner(page));

    auto budget = std::make_shared<VramBudget>([] { return readyFuture(8192); }, [](const QString&, const QString&) {});
    awaitFuture(budget->initialize(), 5000);
    budget->reportUsage(GpuComponent::stt, qint64(1200) * 1024 * 1024);
    // The cast comes first so that the product is worked out in 64 bits: 4900 * 1024 * 1024 is
    // 5138022400, above the 2147483647 a 32-bit int can hold.
    budget->reportUsage(GpuComponent::llm, qint64(4900) * 1024 * 1024);
    auto llm = std::make_shared<LlmCoordinator>(LlmCoordinator::Collaborators{});
    auto* badge = new GpuMemoryBadge(*budget, [] {
        return std::optional<GpuMemoryBadge::Recogniser>({SttEngineType::gigaamRnnt, QStringLiteral("GigaAM v3 RNNT")});
    }, llm, page);
    badge->setExpanded(true);
    column->addSpacing(8);
    column->addWidget(badge, 0, Qt::AlignRight);
    column->addStretch(1);
    showPage();
    ASSERT_EQ(banners->shownBanners().size(), 5);
    picture(QStringLiteral("home-banners-en.png"));

    // The AI banner's fill: the danger tone at 10 % over the page.
    const QImage english = screen();
    HomeBanner* ai = banners->shownBanners().at(3);
    // Three pixels below the top edge, at half the width, lies in the banner's plain fill; four
    // pixels above the edge, taken next, lies on the page around it.
    const QPoint inside = ai->mapTo(shell.get(), QPoint(ai->width() / 2, 3));
    // Widget positions are logical while the grabbed image is in device pixels, so the point is
    // scaled by the image's ratio.
    const QColor fill = english.pixelColor(inside * english.devicePixelRatio());
    const QPoint outside = ai->mapTo(shell.get(), QPoint(ai->width() / 2, -4));
    const QColor around = english.pixelColor(outside * english.devicePixelRatio());
    // A tone with full red laid at 10 % over the page raises red by a tenth of what is left up to
    // 255. With a page red of 20 that is int(0.10 * 235) = 23, so a rise from 19 to 27 passes; the
    // 4 leaves room for rounding.
    EXPECT_LE(std::abs((fill.red() - around.red()) - int(0.10 * (0xFF - around.red()))), 4)
        << fill.name().toStdString() << " over " << around.name().toStdString();

    shell->setLocale(QLocale(QLocale::Russian));
    settleFor(200);
    EXPECT_EQ(banners->hotkeysBanner()->title(), QStringLiteral("Горячие клавиши недоступны"));
    picture(QStringLiteral("home-banners-ru.png"));

    // "Open": the input-access help, its command copied by its button.
    ASSERT_EQ(click(banners->hotkeysBanner()->actionButton()), 0);
    ASSERT_TRUE(pumpUntil([&] { return dialogChild<QWidget>(QStringLiteral("hotkey-access-dialog")) != nullptr; }, 5000));
    // Shows that the button ran the wrapped action exactly once; the dialog alone would not tell
    // one call from two.
    EXPECT_EQ(helps, 1);
    auto* status = dialogChild<QLabel>(QStringLiteral("hotkey-access-status"));
    ASSERT_NE(status, nullptr);
    // The status starts with a "checking" text and changes when the check ends. Waiting for that
    // keeps the picture from catching the interim state. The outcome itself is not compared, as it
    // depends on the machine.
    ASSERT_TRUE(pumpUntil([&] { return status->text() != QStringLiteral("Проверка…"); }, 10000));
    auto* command = dialogChild<QLabel>(QStringLiteral("hotkey-access-command"));
    ASSERT_NE(command, nullptr);
    // Only the beginning is fixed: usermod takes the login name as its last argument, and that
    // differs between machines.
    EXPECT_TRUE(command->text().startsWith(QStringLiteral("sudo usermod -aG input ")));
    EXPECT_EQ(dialogChild<QLabel>(QStringLiteral("home-dialog-title"))->text(), QStringLiteral("Разрешите глобальные горячие клавиши"));
    picture(QStringLiteral("home-open-dialog-ru.png"));
    ASSERT_EQ(click(dialogChild<FlatTextButton>(QStringLiteral("hotkey-access-copy"))), 0);
    ASSERT_TRUE(pumpUntil([&] { return QGuiApplication::clipboard()->text() == command->text(); }, 5000));
    ASSERT_EQ(screensDesktop().xdotool({"key", "Escape"}), 0);
    // The dialog has to be gone before the next one opens, or the search by name could still find
    // the Russian one.
    ASSERT_TRUE(pumpUntil([&] { return dialogChild<QWidget>(QStringLiteral("hotkey-access-dialog")) == nullptr; }, 5000));

    shell->setLocale(QLocale(QLocale::English));
    settleFor(200);
    ASSERT_EQ(click(banners->hotkeysBanner()->actionButton()), 0);
    ASSERT_TRUE(pumpUntil([&] { return dialogChild<QWidget>(QStringLiteral("hotkey-access-dialog")) != nullptr; }, 5000));
    EXPECT_EQ(dialogChild<QLabel>(QStringLiteral("home-dialog-title"))->text(), QStringLiteral("Allow global hotkeys"));
    // The status label is looked up on each turn, right after the dialog itself was found, so it
    // is expected to be there from the start.
    ASSERT_TRUE(pumpUntil([&] { return dialogChild<QLabel>(QStringLiteral("hotkey-access-status"))->text() != QStringLiteral("Checking…"); }, 10000));
    picture(QStringLiteral("home-open-dialog-en.png"));
    ASSERT_EQ(screensDesktop().xdotool({"key", "Escape"}), 0);
    ASSERT_TRUE(pumpUntil([&] { return dialogChild<QWidget>(QStringLiteral("hotkey-access-dialog")) == nullptr; }, 5000));
}

TEST_F(HomeComponentsDesktopTest, QtsFileDialogPicksAWavAndTheCardShowsItsRun) {
    const QString folder = sandbox.path(QStringLiteral("rig"));
    ASSERT_TRUE(QDir().mkpath(folder));
    OrchestratorRig rig(folder);
    rig.attach(std::make_shared<ScriptedSttEngineScript>());
    // Keeps the run from going ahead by itself; the test then sends the metadata and the progress
    // at moments it chooses.
    rig.fileRunner->hold();
    const QString wav = sandbox.path(QStringLiteral("Interview with Anna.wav"));
    {
        // The inner scope closes the file, so its data is written out before the dialog picks it.
        // The 32000 zero bytes are 16000 samples of 16 bits, one second at 16 kHz; with a 44-byte
        // WAV header that makes the 32044 passed as metadata later.
        QFile file(wav);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(WavWriter::wrapPcm16(QByteArray(16000 * 2, '\0')));
    }
    auto prefs = PreferencesStore::openDefault();
    VisualizerStyleController styles(prefs, VisualizerStyle::bars);
    auto* card = new FileTranscriptionProgressCard(*rig.orchestrator, styles, UiClock::system(), page);
    card->setVisible(false);
    // The test itself switches the card's visibility here, asking appliesTo after each change of
    // the orchestrator. With the card as context object, the connection ends when the card is
    // destroyed.
    QObject::connect(rig.orchestrator.get(), &TranscriptionOrchestrator::changed, card,
                     [&] { card->setVisible(FileTranscriptionProgressCard::appliesTo(*rig.orchestrator)); });
    column->addStretch(1);
    column->addWidget(card);
    column->addStretch(1);
    showPage();

    FileTranscriptionEntry entry(page, *rig.orchestrator);
    // The future covers the whole flow, from the choice of the kind of file to the end of the run,
    // so it stays open until the cancel at the bottom.
    QFuture<void> flow = entry.start();
    ASSERT_TRUE(pumpUntil([&] { return dialogChild<IconTile>(QStringLiteral("media-kind-audio")) != nullptr; }, 5000));
    picture(QStringLiteral("home-media-kind-en.png"));
    ASSERT_EQ(click(dialogChild<IconTile>(QStringLiteral("media-kind-audio"))), 0);

    QFileDialog* dialog = nullptr;
    // The file dialog is a window of its own, so it is sought among the top-level widgets. It must
    // also be exposed, because its window id is handed to xdotool next.
    ASSERT_TRUE(pumpUntil([&] {
        for (QWidget* top : QApplication::topLevelWidgets())
            if (auto* d = qobject_cast<QFileDialog*>(top); d && d->isVisible() && d->windowHandle() && d->windowHandle()->isExposed())
                dialog = d;
        return dialog != nullptr;
    }, 10000));
    EXPECT_TRUE(dialog->testOption(QFileDialog::DontUseNativeDialog) || dialog->findChild<QWidget*>() != nullptr);
    const std::string dialogWindow = std::to_string(dialog->winId());
    ASSERT_EQ(screensDesktop().xdotool({"windowactivate", "--sync", dialogWindow}), 0);
    settleFor(300);
    // A full path typed into the name field picks the file whatever folder the dialog opened in.
    // The pause before it lets the field take the focus, so the first letters are not lost.
    ASSERT_EQ(screensDesktop().xdotool({"type", "--delay", "15", wav.toStdString()}), 0);
    ASSERT_EQ(screensDesktop().xdotool({"key", "Return"}), 0);

    // Once the runner holds, the request has come all the way from the dialog, and its events can
    // be driven. The size is asserted next because requests[0] is read right after.
    ASSERT_TRUE(pumpUntil([&] { return rig.fileRunner->isHolding(); }, 10000));
    ASSERT_EQ(rig.fileRunner->requests.size(), 1);
    EXPECT_EQ(rig.fileRunner->requests[0].path, wav);
    rig.fileRunner->events().metadata({1.0, false, 32044});
    // A progress of 0.4 is what the card shows as 40%, and it is also the border between the two
    // waveform colours checked below.
    rig.fileRunner->events().progress(FileTranscriptionPhase::transcribing, 0.4);
    ASSERT_TRUE(pumpUntil([&] { return card->isVisible(); }, 5000));
    EXPECT_EQ(card->nameText(), QStringLiteral("Interview with Anna.wav"));
    EXPECT_EQ(card->phaseText(), QStringLiteral("Transcribing..."));
    EXPECT_EQ(card->percentText(), QStringLiteral("40%"));
    settleFor(300);
    // This English image is kept for the pixel checks further down, after the language has been
    // changed twice.
    const QImage image = screen();
    ASSERT_TRUE(image.save(screensArtifactsDir() + QStringLiteral("/home-file-progress-en.png")));
    shell->setLocale(QLocale(QLocale::Russian));
    settleFor(200);
    EXPECT_EQ(card->phaseText(), QStringLiteral("Транскрибирую..."));
    picture(QStringLiteral("home-file-progress-ru.png"));
    // Back to English so that the layout matches the saved image again: barPixel takes the
    // waveform's position from the live widget but reads the colours from the picture.
    shell->setLocale(QLocale(QLocale::English));
    settleFor(200);

    // The waveform: the bars left of 40 % in the light accent, beyond in their own violet.
    QWidget* wave = card->waveform()->visualizer();
    const double dpr = image.devicePixelRatio();
    // Scans seven columns around the place. With one bar per 6 px that spans a full period, so a
    // bar is met even if the place falls in a gap. A pixel counts only if its channels add up to
    // more than 330, which leaves the dark background out; #8AB4F8 gives 138 + 180 + 248 = 566.
    // With no such pixel the result is empty.
    const auto barPixel = [&](double fraction) -> std::optional<QColor> {
        const int x0 = wave->mapTo(shell.get(), QPoint(int(wave->width() * fraction), 0)).x();
        const int top = wave->mapTo(shell.get(), QPoint(0, 0)).y();
        // The brightest pixel of the bars around that place (one bar per 6 px).
        std::optional<QColor> best;
        for (int x = x0 - 3; x <= x0 + 3; ++x) {
            for (int y = top; y < top + wave->height(); ++y) {
                const QColor c = image.pixelColor(QPoint(x, y) * dpr);
                if (c.red() + c.green() + c.blue() > 330 &&
                    (!best || c.red() + c.green() + c.blue() > best->red() + best->green() + best->blue()))
                    best = c;
            }
        }
        return best;
    };
    // Both places lie below 0.4, in the part already done. The accent's blue exceeds its red by
    // 248 - 138 = 110, while the violet's does so by only 255 - 212 = 43, so a margin of 60 tells
    // them apart.
    for (double f : {0.1, 0.3}) {
        const auto c = barPixel(f);
        ASSERT_TRUE(c) << f;
        EXPECT_GT(c->blue(), c->red() + 60) << f << " " << c->name().toStdString();  // #8AB4F8
    }
    // Both places lie beyond 0.4. The violet's red of 212 is above 0xB0, which is 176, and the
    // accent's 138 is not.
    for (double f : {0.6, 0.9}) {
        const auto c = barPixel(f);
        ASSERT_TRUE(c) << f;
        EXPECT_GT(c->red(), 0xB0) << f << " " << c->name().toStdString();  // violet #D49EFF
    }

    // Cancels while the runner still holds. The flow must end by itself, leave no error message,
    // hide the card through the connection above and free the entry for another pick.
    ASSERT_EQ(click(card->cancelButton()), 0);
    awaitFuture(flow, 30000);
    EXPECT_FALSE(rig.orchestrator->errorMessage());
    EXPECT_FALSE(card->isVisible());
    EXPECT_FALSE(entry.filePickBusy());
}

TEST_F(HomeComponentsDesktopTest, TheFileDialogsInBothLanguages) {
    column->addStretch(1);
    showPage();
    // The second track has its third field empty, so the picture also shows a row without that
    // value.
    const AudioTrackList tracks{{1, QStringLiteral("aac"), QStringLiteral("eng"), 2}, {2, QStringLiteral("ac3"), {}, 6}};
    for (const char* language : {"en", "ru"}) {
        shell->setLocale(QLocale(QString::fromLatin1(language)));
        settleFor(100);
        const QString suffix = QStringLiteral("-") + QString::fromLatin1(language) + QStringLiteral(".png");

        QFuture<std::optional<QString>> video = VideoFileDialog::ask(page);
        ASSERT_TRUE(pumpUntil([&] { return dialogChild<QWidget>(QStringLiteral("video-drop-zone")) != nullptr; }, 5000));
        picture(QStringLiteral("home-video-dialog") + suffix);
        // Closing the dialog without a file must still finish the future, with an empty optional,
        // or a caller waiting on it would hang.
        ASSERT_EQ(click(dialogChild<QWidget>(QStringLiteral("video-drop-close"))), 0);
        ASSERT_TRUE(pumpUntil([&] { return video.isFinished(); }, 5000));
        EXPECT_FALSE(video.result());

        QFuture<std::optional<int>> track = AudioTrackDialog::ask(page, tracks);
        ASSERT_TRUE(pumpUntil([&] { return dialogChild<QWidget>(QStringLiteral("audio-track-dialog")) != nullptr; }, 5000));
        picture(QStringLiteral("home-track-dialog") + suffix);
        // Tab reaches the rows, Down moves on, Enter picks.
        ASSERT_EQ(screensDesktop().xdotool({"key", "Tab"}), 0);
        ASSERT_EQ(screensDesktop().xdotool({"key", "Down"}), 0);
        ASSERT_EQ(screensDesktop().xdotool({"key", "Return"}), 0);
        ASSERT_TRUE(pumpUntil([&] { return track.isFinished(); }, 5000));
        // Tab lands on the first row and Down moves to the second. The answer is that track's own
        // number, 2, and not its position in the list, which would be 1.
        EXPECT_EQ(track.result(), 2);

        QFuture<bool> longFile = LongFileDialog::ask(page, 12600);
        ASSERT_TRUE(pumpUntil([&] { return dialogChild<QWidget>(QStringLiteral("long-file-dialog")) != nullptr; }, 5000));
        picture(QStringLiteral("home-long-file-dialog") + suffix);
        // Leaving by Escape counts as a refusal: the future finishes with false. It is waited for
        // before the next language opens its dialogs.
        ASSERT_EQ(screensDesktop().xdotool({"key", "Escape"}), 0);
        ASSERT_TRUE(pumpUntil([&] { return longFile.isFinished(); }, 5000));
        EXPECT_FALSE(longFile.result());
    }
}

}  // namespace
