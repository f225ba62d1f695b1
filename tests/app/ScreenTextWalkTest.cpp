// The texts of the screens as a user walks through them, in one run of the
// whole start-up per language: the onboarding's pages, the home, the
// history and the settings, reached through the program's own navigation.
// Every text the screens paint, and every tool tip and placeholder, reads in
// the interface's language: no Cyrillic in English, and in Russian no Latin
// word but for names.
#include "app/AppStartup.h"
#include "core/ServiceLocator.h"
#include "core/UncaughtErrors.h"
#include "core/startup/SingleInstanceLock.h"
#include "dictation/AudioSession.h"
#include "onboarding/OnboardingController.h"
#include "platform/MethodChannel.h"
#include "screens/AppRoot.h"
#include "screens/AppShell.h"
#include "screens/MainWindow.h"
#include "screens/onboarding/OnboardingHost.h"
#include "screens/onboarding/OnboardingPageStack.h"
#include "storage/HistoryRepo.h"
#include "storage/LocalDateTime.h"
#include "storage/TranscriptionRecord.h"
#include "core/Async.h"
#include "core/enums/OnboardingEnums.h"
#include "support/LogCapture.h"
#include "support/TestSupport.h"

#include <QLineEdit>
#include <QMenu>
#include <QPaintEngine>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPointer>
#include <QRegularExpression>
#include <QStackedWidget>
#include <QTest>
#include <QTextItem>
#include <gtest/gtest.h>

#include <map>
#include <set>

using namespace varnel;
using namespace varnel::test;
using namespace Qt::StringLiterals;

namespace {

// A paint device that keeps the texts drawn on it and draws nothing.
class TextRecorder : public QPaintDevice {
public:
    QPaintEngine* paintEngine() const override { return &engine_; }
    QStringList texts() const { return engine_.texts; }

protected:
    int metric(PaintDeviceMetric metric) const override {
        switch (metric) {
        case PdmWidth: return 4000;
        case PdmHeight: return 40000;
        case PdmWidthMM: return 1058;
        case PdmHeightMM: return 10583;
        case PdmDepth: return 32;
        case PdmNumColors: return INT_MAX;
        case PdmDpiX:
        case PdmDpiY:
        case PdmPhysicalDpiX:
        case PdmPhysicalDpiY: return 96;
        case PdmDevicePixelRatio: return 1;
        case PdmDevicePixelRatioScaled: return int(devicePixelRatioFScale());
        default: return 0;
        }
    }

private:
    struct Engine : QPaintEngine {
        Engine() : QPaintEngine(QPaintEngine::AllFeatures) {}
        bool begin(QPaintDevice*) override { return true; }
        bool end() override { return true; }
        void updateState(const QPaintEngineState&) override {}
        void drawPixmap(const QRectF&, const QPixmap&, const QRectF&) override {}
        void drawImage(const QRectF&, const QImage&, const QRectF&, Qt::ImageConversionFlags) override {}
        void drawPath(const QPainterPath&) override {}
        void drawPolygon(const QPointF*, int, PolygonDrawMode) override {}
        void drawRects(const QRectF*, int) override {}
        void drawLines(const QLineF*, int) override {}
        void drawEllipse(const QRectF&) override {}
        void drawPoints(const QPointF*, int) override {}
        void drawTextItem(const QPointF&, const QTextItem& item) override { texts << item.text(); }
        Type type() const override { return QPaintEngine::User; }
        QStringList texts;
    };
    mutable Engine engine_;
};

// What a widget shows in words: what it paints (without its children) and
// its tool tip, placeholder and window title.
QStringList shownTexts(QWidget* widget) {
    TextRecorder recorder;
    {
        QPainter painter(&recorder);
        widget->render(&painter, QPoint(), QRegion(), QWidget::RenderFlags());
    }
    QStringList texts = recorder.texts();
    texts << widget->toolTip() << widget->windowTitle();
    if (auto* field = qobject_cast<QLineEdit*>(widget)) texts << field->placeholderText();
    if (auto* editor = qobject_cast<QPlainTextEdit*>(widget)) texts << editor->placeholderText();
    texts.removeAll(QString());
    return texts;
}

// Every text of a widget and the widgets in it that show, scrolled into
// view or not, with the widget that shows it.
std::map<QString, QString> screenTexts(QWidget* root) {
    std::map<QString, QString> texts;
    QList<QWidget*> widgets{root};
    widgets += root->findChildren<QWidget*>();
    for (QWidget* w : widgets) {
        if (w != root && (w->isWindow() || !w->isVisible())) continue;
        // The term dictionary's entries are the user's words, in either language.
        if (w->objectName() == u"term-pattern"_s || w->objectName() == u"term-replacement"_s) continue;
        for (const QString& text : shownTexts(w)) {
            texts.emplace(text.simplified(), QString::fromUtf8(w->metaObject()->className()) + u' ' + w->objectName());
        }
    }
    return texts;
}

// Names that stay as they are in a Russian interface: the program's, the
// models' and their sizes', products', formats' and key names, the
// version, and the language codes of the catalogue's tags.
bool isName(const QString& word) {
    static const std::set<QString> names{
        u"Varnel"_s, u"CPU"_s, u"GPU"_s, u"LLM"_s, u"STT"_s, u"API"_s, u"NVIDIA"_s, u"NVML"_s, u"sysfs"_s,
        u"PortAudio"_s, u"SQLite"_s, u"X11"_s, u"Wayland"_s, u"XWayland"_s, u"AES-256-GCM"_s, u"Enter"_s, u"Sber"_s,
        u"Whisper"_s, u"Whisper.cpp"_s, u"Realtime"_s, u"Tiny"_s, u"Tiny.en"_s, u"Base"_s, u"Small"_s, u"Medium"_s,
        u"Large-v3"_s, u"Turbo"_s, u"Zedoravu"_s, u"Breeze-ASR-25"_s, u"GigaAM"_s, u"Multilingual"_s, u"Canary"_s,
        u"Flash"_s, u"Q5"_s, u"Q8"_s, u"Q5_0"_s, u"Q8_0"_s, u"v3"_s, u"Qwen3"_s, u"RNNT"_s, u"CTC"_s, u"GGUF"_s,
        u"VRAM"_s, u"WER"_s, u"mel"_s, u"stats"_s, u"Ctrl+V"_s, u"DE"_s, u"ES"_s, u"FR"_s, u"KK"_s, u"KY"_s, u"UZ"_s, u"ZH"_s};
    static const QRegularExpression version(u"^v[0-9][0-9.]*$"_s);
    return names.count(word) || version.match(word).hasMatch();
}

void answerPermissions() {
    MethodChannel::setPlatformHandler(QStringLiteral("com.varnel.app/permissions"), [](const QString&, const QVariant&) {
        return readyFuture(QVariant(QStringLiteral("granted")));
    });
}

struct Walk {
    QString language;
    // Screen name → text → the widget that shows it.
    std::map<QString, std::map<QString, QString>> screens;
};

class ScreenTextWalk : public ::testing::Test {
protected:
    void TearDown() override {
        if (ServiceLocator::hasInstance<AudioSession>()) {
            const auto session = ServiceLocator::get<AudioSession>();
            EXPECT_TRUE(pumpUntil([&] { return session->state() != AudioSessionState::warming; }, 120000));
            QFuture<void> released = session->release();
            EXPECT_TRUE(pumpUntil([&] { return released.isFinished(); }, 30000));
        }
        SingleInstanceLock::instance().close();
        if (AppStartup::instance().window()) delete AppStartup::instance().window();
    }

    static bool waitForShell() {
        return pumpUntil(
            [] {
                auto* root = AppStartup::instance().root();
                return AppStartup::instance().finished() && root && !root->isCrossFading();
            },
            90000);
    }
    // The window, kept as a picture, and the texts of a screen in it.
    void take(const QString& name, QWidget* screen, const QStringList& userTexts = {}) {
        // Its entrance has run for the picture; the texts are read from every
        // widget that shows, entered or not.
        settleFor(400);
        MainWindow* window = AppStartup::instance().window();
        window->grab().toImage().save(screensArtifactsDir() + QStringLiteral("/walk-") + walk.language + u'-' + name +
                                      QStringLiteral(".png"));
        walk.screens[name] = screenTexts(screen);
        for (const QString& text : userTexts) walk.screens[name].erase(text);
    }
    // The texts of the menu a button of the current screen opens, under the
    // menu's name; the menu is closed again.
    void takeMenu(const QString& button, const QString& menuName) {
        ASSERT_TRUE(click(button));
        QMenu* menu = nullptr;
        ASSERT_TRUE(pumpUntil([&] {
            menu = navigatorTop()->findChild<QMenu*>(menuName);
            return menu && menu->isVisible();
        }));
        take(menuName, menu);
        menu->close();
    }
    // Clicks the control of that name on the current screen.
    static bool click(const QString& objectName) {
        QWidget* window = AppStartup::instance().window();
        for (QWidget* w : window->findChildren<QWidget*>(objectName)) {
            if (!w->isVisible()) continue;
            QTest::mouseClick(w, Qt::LeftButton, {}, w->rect().center());
            return true;
        }
        return false;
    }
    static QWidget* navigatorTop() {
        QStackedWidget* navigator = AppStartup::instance().shell()->navigator();
        return navigator->currentWidget();
    }

    void walkScreens() {
        start();
        ASSERT_TRUE(waitForShell()) << log.text().toStdString();
        auto* host = AppStartup::instance().shell()->findChild<OnboardingHost*>(QStringLiteral("onboarding-host"));
        ASSERT_NE(host, nullptr);
        // Page by page through the frame's next handler, to the summary.
        const auto controller = ServiceLocator::get<OnboardingController>();
        OnboardingPageStack* pages = host->pages();
        while (true) {
            const OnboardingStep step = controller->currentStep();
            ASSERT_TRUE(pumpUntil([&] { return !pages->isAnimating(); })) << enumName(step).toStdString();
            take(QStringLiteral("onboarding-") + enumName(step), pages->page(pages->currentIndex()));
            if (step == OnboardingStep::engineModels) {
                ASSERT_TRUE(click(QStringLiteral("engines-tab-llm")));
                take(QStringLiteral("onboarding-engineModels-llm"), pages->page(pages->currentIndex()));
            }
            if (step == OnboardingStep::summary) break;
            ASSERT_LT(walk.screens.size(), 8u) << "the onboarding never reached its summary";
            UncaughtErrors::detach(host->next());
            ASSERT_TRUE(pumpUntil([&] { return controller->currentStep() != step; })) << enumName(step).toStdString();
        }
        // The summary's confirmation completes the onboarding.
        UncaughtErrors::detach(host->next());
        ASSERT_TRUE(pumpUntil([] { return AppStartup::instance().shell()->homeName() == QStringLiteral("home-screen"); }))
            << log.text().toStdString();
        ASSERT_TRUE(pumpUntil([] { return !AppStartup::instance().root()->isCrossFading(); }));
        take(QStringLiteral("home"), navigatorTop());

        // One dictation in the history, its text in the other language: the
        // walk reads the screens around it, not what the user said.
        TranscriptionRecord record;
        record.text = u"the dictated words"_s;
        record.createdAt = LocalDateTime::now();
        record.durationSeconds = 17;
        QFuture<qint64> inserted = ServiceLocator::get<HistoryRepo>()->insert(record);
        ASSERT_TRUE(pumpUntil([&] { return inserted.isFinished(); }));
        ASSERT_TRUE(click(QStringLiteral("dock-history")));
        ASSERT_TRUE(pumpUntil([] { return navigatorTop()->objectName() == QStringLiteral("history-screen"); }));
        QWidget* card = nullptr;
        ASSERT_TRUE(pumpUntil([&] {
            card = navigatorTop()->findChild<QWidget*>(QStringLiteral("history-entry-card"));
            return card && card->isVisible();
        }));
        take(QStringLiteral("history"), navigatorTop(), {record.text});
        takeMenu(QStringLiteral("card-menu"), QStringLiteral("history-card-menu"));
        QTest::mouseClick(card, Qt::LeftButton, {}, QPoint(card->width() / 3, card->height() / 2));
        ASSERT_TRUE(pumpUntil([] { return navigatorTop()->objectName() == QStringLiteral("record-detail-screen"); }));
        take(QStringLiteral("record"), navigatorTop(), {record.text});
        ASSERT_TRUE(click(QStringLiteral("record-delete")));
        QWidget* dialog = nullptr;
        ASSERT_TRUE(pumpUntil([&] {
            dialog = AppStartup::instance().window()->findChild<QWidget*>(QStringLiteral("ds-dialog"));
            return dialog && dialog->isVisible();
        }));
        take(QStringLiteral("record-delete-dialog"), dialog);
        QPointer<QWidget> barrier = AppStartup::instance().window()->findChild<QWidget*>(QStringLiteral("ds-dialog-barrier"));
        ASSERT_TRUE(barrier);
        QTest::keyClick(barrier, Qt::Key_Escape);
        ASSERT_TRUE(pumpUntil([&] { return !barrier || !barrier->isVisible(); }));
        QTest::keyClick(navigatorTop(), Qt::Key_Escape);
        ASSERT_TRUE(pumpUntil([] { return navigatorTop()->objectName() == QStringLiteral("history-screen"); }));
        takeMenu(QStringLiteral("history-more"), QStringLiteral("history-more-menu"));
        QTest::keyClick(navigatorTop(), Qt::Key_Escape);
        ASSERT_TRUE(pumpUntil([] { return navigatorTop()->objectName() == QStringLiteral("home-screen"); }));

        ASSERT_TRUE(click(QStringLiteral("dock-settings")));
        ASSERT_TRUE(pumpUntil([] { return navigatorTop()->objectName() == QStringLiteral("settings-screen"); }));
        take(QStringLiteral("settings"), navigatorTop());
        ASSERT_TRUE(click(QStringLiteral("settings-sidebar-advanced")));
        ASSERT_TRUE(pumpUntil([] {
            auto* pane = navigatorTop()->findChild<QStackedWidget*>(QStringLiteral("settings-pane"));
            return pane && pane->currentWidget()->objectName() != QStringLiteral("general-settings-page");
        }));
        take(QStringLiteral("settings-advanced"), navigatorTop());
    }
    void expectEveryScreenWalked() const {
        QStringList names;
        for (const auto& entry : walk.screens) names << entry.first;
        EXPECT_EQ(names, (QStringList{u"history"_s, u"history-card-menu"_s, u"history-more-menu"_s, u"home"_s, u"onboarding-engineModels"_s,
                                      u"onboarding-engineModels-llm"_s, u"onboarding-permissions"_s, u"onboarding-summary"_s,
                                      u"onboarding-welcome"_s, u"record"_s, u"record-delete-dialog"_s, u"settings"_s, u"settings-advanced"_s}));
    }
    void start() {
        AppStartup::Options options;
        options.exit = [](int) {};
        AppStartup::instance().main({}, options);
    }

    UserDirsSandbox sandbox;
    EnvGuard env;
    LogCapture log;
    Walk walk;
};

TEST_F(ScreenTextWalk, EnglishScreensHoldNoCyrillic) {
    walk.language = QStringLiteral("en");
    env.set("LC_ALL", QStringLiteral("en_US.UTF-8"));
    answerPermissions();
    walkScreens();
    static const QRegularExpression cyrillic(QStringLiteral("[\\x{0400}-\\x{04FF}]"));
    QStringList found;
    for (const auto& [screen, texts] : walk.screens) {
        for (const auto& [text, widget] : texts) {
            if (text.contains(cyrillic)) found << screen + QStringLiteral(": \"") + text + QStringLiteral("\" (") + widget + u')';
        }
    }
    EXPECT_TRUE(found.isEmpty()) << found.join(u'\n').toStdString();
    expectEveryScreenWalked();
}

TEST_F(ScreenTextWalk, RussianScreensHoldNoLatinButNames) {
    walk.language = QStringLiteral("ru");
    env.set("LC_ALL", QStringLiteral("ru_RU.UTF-8"));
    answerPermissions();
    walkScreens();
    // A word that starts with a Latin letter (not a size's unit as in
    // "220M"); a path is no word.
    static const QRegularExpression latinWord(u"(?<![0-9A-Za-z_])[A-Za-z][A-Za-z0-9._+-]*[A-Za-z0-9]|(?<![0-9A-Za-z_])[A-Za-z](?![A-Za-z0-9])"_s);
    static const QRegularExpression path(u"~?/\\S*"_s);
    QStringList found;
    for (const auto& [screen, texts] : walk.screens) {
        for (const auto& [text, widget] : texts) {
            for (const auto& match : latinWord.globalMatch(QString(text).remove(path))) {
                if (isName(match.captured())) continue;
                found << screen + QStringLiteral(": ") + match.captured() + QStringLiteral(" in \"") + text + QStringLiteral("\" (") + widget + u')';
            }
        }
    }
    EXPECT_TRUE(found.isEmpty()) << found.join(u'\n').toStdString();
    expectEveryScreenWalked();
}

}  // namespace
