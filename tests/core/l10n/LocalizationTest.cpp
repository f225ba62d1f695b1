/*
 * Checks how the interface language is chosen, switched and stored, and how texts and plural forms
 * are looked up for it. A saved choice comes first, then the language of the environment, then
 * English; AppLocaleController settles this while it is being constructed, so the store and the
 * environment variables have to be ready before that. A later switch changes the language in
 * memory, signals it, and then saves. The lookup tests call AppLocalizations directly and need
 * neither the controller nor stored settings.
 */
#include "core/Async.h"
#include "core/Errors.h"
#include "core/l10n/AppLocaleController.h"
#include "core/l10n/AppLocalizations.h"
#include "core/settings/EncryptedPreferences.h"
#include "core/settings/PreferencesStore.h"
#include "core/settings/SettingsService.h"
#include "support/LogCapture.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

using namespace varnel;
using namespace varnel::test;

namespace {

class LocalizationTest : public ::testing::Test {
protected:
    void SetUp() override {
        // LC_ALL and LC_MESSAGES take precedence over LANG under POSIX rules. A value inherited
        // from the machine running the tests would otherwise override the LANG that the cases set.
        env.unset("LC_ALL");
        env.unset("LC_MESSAGES");
        store = PreferencesStore::openDefault();
        // The wrapper gets no encryption service. The tests read ui.locale back from the raw
        // store, so the language is kept as plain text.
        settings = std::make_shared<SettingsService>(store, std::make_shared<EncryptedPreferences>(store, nullptr));
    }

    // Members are destroyed in reverse order, so the settings and the store go before the sandbox.
    // The store's destructor flushes pending changes and still needs the directory then.
    UserDirsSandbox sandbox;
    EnvGuard env;
    std::shared_ptr<PreferencesStore> store;
    std::shared_ptr<SettingsService> settings;
};

TEST_F(LocalizationTest, PreferenceThenSystemLanguageThenEnglish) {
    struct Case {
        std::optional<QString> saved;
        QString lang;
        QString expected;
        // The end of the one log line expected, after the fixed "resolved locale: " prefix. It
        // tells which source won, which the language code alone cannot show for "en".
        QString line;
    };
    // An unsupported saved choice does not end the search: with "de" saved and ru_UA.KOI8-U in the
    // environment, "de" is passed over and the system's "ru" wins. With de_AT.UTF-8 both sources
    // give "de", so English is the result and the line names both rejected codes.
    const Case cases[] = {
        {std::nullopt, "ru_RU.UTF-8", "ru", "source=os-detected code=ru"},
        {std::nullopt, "de_DE", "en", "source=fallback-en (saved=null, os=de не поддерживается)"},
        {std::nullopt, "en_GB.UTF-8", "en", "source=os-detected code=en"},
        {QStringLiteral("ru"), "en_US.UTF-8", "ru", "source=prefs code=ru"},
        {QStringLiteral("en"), "ru_RU.UTF-8", "en", "source=prefs code=en"},
        {QStringLiteral("de"), "de_AT.UTF-8", "en", "source=fallback-en (saved=de, os=de не поддерживается)"},
        {QStringLiteral("de"), "ru_UA.KOI8-U", "ru", "source=os-detected code=ru"},
    };
    for (const Case& c : cases) {
        // Written straight to the store, so each case begins from a known state whatever the
        // previous one left. Removing a key that is absent also counts as success, which the first
        // case relies on.
        if (c.saved) ASSERT_TRUE(awaitFuture(store->setString("ui.locale", *c.saved)));
        else ASSERT_TRUE(awaitFuture(store->remove("ui.locale")));
        env.set("LANG", c.lang);
        // Capturing starts after the store writes and before the controller exists, so the
        // comparison with a one-element list below also proves that resolving logs nothing else.
        LogCapture log;
        AppLocaleController controller(settings);
        EXPECT_EQ(controller.languageCode(), c.expected) << c.lang.toStdString();
        EXPECT_EQ(controller.localizations().localeName(), c.expected);
        EXPECT_EQ(log.lines, QStringList{"[ui.locale] [AppLocaleController] INFO resolved locale: " + c.line})
            << log.lines.join('\n').toStdString();
        if (c.saved) {
            EXPECT_EQ(store->getString("ui.locale"), *c.saved) << "an unsupported choice stays stored";
        }
    }
    // LC_ALL wins over LANG.
    ASSERT_TRUE(awaitFuture(store->remove("ui.locale")));
    env.set("LANG", "de_DE.UTF-8");
    env.set("LC_ALL", "ru_RU.UTF-8");
    // LANG alone would give "de" and fall back to "en", so "ru" can come only from LC_ALL.
    EXPECT_EQ(AppLocaleController(settings).languageCode(), QStringLiteral("ru"));
}

TEST_F(LocalizationTest, SwitchingNotifiesFirstThenSaves) {
    // The injected function stands in for the environment and fixes the starting language at "en".
    AppLocaleController controller(settings, [] { return QStringLiteral("en_US.UTF-8"); });
    QStringList seen;
    // Records the language and the stored value as they are at the moment of the signal.
    // "ru/unsaved" therefore means that the language had already changed but the save had not yet
    // happened.
    QObject::connect(&controller, &AppLocaleController::changed, [&] {
        seen << controller.languageCode() + "/" + store->getString("ui.locale").value_or("unsaved");
    });
    LogCapture log;
    // Choosing the language already in use does nothing: no signal, no log line, and no stored
    // choice even though the current one came from the system.
    awaitFuture(controller.setLocale(QStringLiteral("en")));
    EXPECT_TRUE(seen.isEmpty());
    EXPECT_TRUE(log.lines.isEmpty());
    EXPECT_FALSE(store->contains("ui.locale"));

    awaitFuture(controller.setLocale(QStringLiteral("ru")));
    EXPECT_EQ(seen, QStringList{"ru/unsaved"});
    EXPECT_EQ(store->getString("ui.locale"), QStringLiteral("ru"));
    EXPECT_EQ(log.lines, QStringList{"[ui.locale] [AppLocaleController] INFO locale changed en -> ru"});
    // An unsupported code is refused through the future, and the current language stays in place.
    EXPECT_THROW(awaitFuture(controller.setLocale(QStringLiteral("de"))), ArgumentError);
    EXPECT_EQ(controller.languageCode(), QStringLiteral("ru"));

    // A save that raises: the new language stays, only the error line follows.
    store->setWriteHookForTesting([](const QString&) -> bool { throw StateError("disk gone"); });
    log.clear();
    EXPECT_NO_THROW(awaitFuture(controller.setLocale(QStringLiteral("en"))));
    EXPECT_EQ(controller.languageCode(), QStringLiteral("en"));
    // The second signal was sent although the save failed, because listeners are told before
    // saving starts.
    EXPECT_EQ(seen.size(), 2);
    EXPECT_EQ(log.lines,
              QStringList{"[ui.locale] [AppLocaleController] ERROR failed to save locale=en | error: disk gone"});
    // The stored choice is still the previous one, so memory and disk disagree until a later save
    // succeeds.
    EXPECT_EQ(store->getString("ui.locale"), QStringLiteral("ru"));
}

TEST_F(LocalizationTest, LocalizationLookup) {
    EXPECT_EQ(AppLocalizations::supportedLocales(), (QStringList{"en", "ru"}));
    EXPECT_FALSE(AppLocalizations::forLocale("en").isRussian());
    EXPECT_TRUE(AppLocalizations::forLocale("ru").isRussian());
    EXPECT_EQ(AppLocalizations::forLocale("ru").pick("Saved", "Сохранено"), QStringLiteral("Сохранено"));
    // Caught by hand because the message text is checked as well as the type. FAIL() leaves the
    // test if nothing is thrown.
    try {
        AppLocalizations::forLocale("de");
        FAIL();
    } catch (const ArgumentError& e) {
        EXPECT_TRUE(e.message().startsWith(
            "AppLocalizations.delegate failed to load unsupported locale \"de\". This is likely an issue with the "
            "localizations generation tool."))
            << e.message().toStdString();
    }
    // Territory, encoding and modifier are cut off, with either "_" or "-" as separator, and the
    // rest is lower-cased. The old code "iw" becomes "he". Only the first entry names std::pair;
    // it fixes the element type for the bare braces after it.
    for (auto [text, code] : {std::pair{"ru_RU.UTF-8", "ru"}, {"en-US", "en"}, {"iw_IL", "he"}, {"RU", "ru"},
                              {"sr_RS@latin", "sr"}, {"C", "c"}}) {
        EXPECT_EQ(AppLocalizations::canonicalLanguageCode(text), QString::fromLatin1(code)) << text;
    }
}

TEST_F(LocalizationTest, PluralMessages) {
    const auto& en = AppLocalizations::forLocale("en");
    const auto& ru = AppLocalizations::forLocale("ru");
    EXPECT_EQ(en.daysCount(0), "0 days");
    EXPECT_EQ(en.daysCount(1), "1 day");
    // English uses the singular for 1 alone. 21 would expose a rule that looks at the last digit,
    // as the Russian one does.
    EXPECT_EQ(en.daysCount(21), "21 days");
    EXPECT_EQ(en.errorCount(1), "1 error");
    EXPECT_EQ(en.errorCount(2), "2 errors");
    // Russian has three forms. Numbers ending in 1 take the first and those ending in 2 to 4 the
    // second, except that 11 to 14 take the third like everything else. So 21 gives "день" but 11
    // gives "дней".
    for (auto [n, text] : {std::pair{1, "1 день"}, {2, "2 дня"}, {5, "5 дней"}, {11, "11 дней"}, {14, "14 дней"},
                           {21, "21 день"}, {22, "22 дня"}, {0, "0 дней"}, {7, "7 дней"}, {30, "30 дней"},
                           {60, "60 дней"}, {90, "90 дней"}}) {
        EXPECT_EQ(ru.daysCount(n), QString::fromUtf8(text));
    }
    // Past one hundred the last two digits decide: 101 ends in 01 and takes the singular, while
    // 112 ends in 12 and takes the third form despite its final 2.
    for (auto [n, text] : {std::pair{1, "1 ошибка"}, {3, "3 ошибки"}, {5, "5 ошибок"}, {12, "12 ошибок"},
                           {101, "101 ошибка"}, {112, "112 ошибок"}}) {
        EXPECT_EQ(ru.errorCount(n), QString::fromUtf8(text));
    }
    EXPECT_EQ(en.warningCount(1), "1 warning");
    EXPECT_EQ(en.warningCount(3), "3 warnings");
    for (auto [n, text] : {std::pair{1, "1 предупреждение"}, {2, "2 предупреждения"}, {5, "5 предупреждений"},
                           {11, "11 предупреждений"}, {21, "21 предупреждение"}, {0, "0 предупреждений"}}) {
        EXPECT_EQ(ru.warningCount(n), QString::fromUtf8(text));
    }
    EXPECT_EQ(en.termCount(1), "1 term");
    EXPECT_EQ(en.termCount(31), "31 terms");
    for (auto [n, text] : {std::pair{1, "1 термин"}, {3, "3 термина"}, {11, "11 терминов"}, {31, "31 термин"}}) {
        EXPECT_EQ(ru.termCount(n), QString::fromUtf8(text));
    }
    EXPECT_EQ(en.wordCount(1), "1 word");
    EXPECT_EQ(en.wordCount(4), "4 words");
    for (auto [n, text] : {std::pair{1, "1 слово"}, {4, "4 слова"}, {9, "9 слов"}, {21, "21 слово"}}) {
        EXPECT_EQ(ru.wordCount(n), QString::fromUtf8(text));
    }
}

}  // namespace
