/*
 * Exercises the term dictionary on top of a stored term table, from seeding the defaults to
 * replacing words in text. Tests take the repository from the fixture, build dictionaries over it
 * and wait for each future before looking at the result, since lookups answer from what the last
 * load brought in. Seeding and reloading are also checked from outside, through SQL, captured log
 * lines and audit events. The last test leaves the dictionary out and drives the repository
 * itself, first without a key and then with one.
 */
#include "storage/HistoryTestSupport.h"
#include "support/LogCapture.h"

#include "storage/TermDictionary.h"

using namespace varnel;
using namespace varnel::test;

namespace {

class TermDictionaryTest : public HistoryFixture {
protected:
    // Every call builds a new dictionary over the same repository, so a second call plays the part
    // of a restart: nothing is loaded yet, while the stored rows remain.
    std::shared_ptr<TermDictionary> dictionary() { return std::make_shared<TermDictionary>(terms); }
    // Reads through the repository rather than by SQL, so sealed patterns come back opened.
    QStringList storedPatterns() {
        QStringList out;
        for (const auto& t : awaitFuture(terms->all())) out << t.pattern;
        return out;
    }
    LogCapture log;
};

TEST_F(TermDictionaryTest, TheDefaultsReplaceWhereTheyShould) {
    auto dict = dictionary();
    EXPECT_EQ(dict->apply(QStringLiteral("клод сказал")), QStringLiteral("клод сказал"));  // before init: unchanged
    awaitFuture(dict->init());
    // Pairs of input and expected output. A match ignores case but must be a whole word: a letter,
    // digit or hyphen next to it blocks it, so клодик, гпт4 and клод-бот stay. A phrase wins over
    // the word inside it, so "чат гпт" becomes ChatGPT, while a second space breaks the phrase and
    // just гпт is replaced.
    const QList<QPair<QString, QString>> cases{
        {"клод сказал", "Claude сказал"},
        {"Клод и КЛОД", "Claude и Claude"},
        {"клодик", "клодик"},
        {"гпт4", "гпт4"},
        {"клод-бот", "клод-бот"},
        {"бот-клод", "бот-клод"},
        {"чат гпт", "ChatGPT"},
        {"чат  гпт", "чат  GPT"},
        {"спроси чатгпт, а потом гпт.", "спроси ChatGPT, а потом GPT."},
        {"гамбургский счет", "гамбургский счет"},
        {"по гамбургскому счёту", "по Гамбургскому счёту"},
        {"(опус)", "(Opus)"},
        {"хайлоад2026", "хайлоад2026"},
        {"в уральский технопарк", "в Уральский технопарк"},
        {"волжский айти кластер", "Волжский ИТ-кластер"},
        {"ии конференция в северогорском политехе", "AI Conference в Северогорском политехе"},
        {"", ""},
        {"ничего", "ничего"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(dict->apply(in), out) << in.toStdString();
    // The words come from the replacements, not from the patterns, which is why клод is absent.
    // ИТ-кластер stays one word across its hyphen.
    const QSet<QString> words = dict->termWords();
    for (const char* w : {"AI", "Summit", "Conference", "Claude", "ИТ-кластер", "Гамбургский"}) EXPECT_TRUE(words.contains(QString::fromUtf8(w))) << w;
    EXPECT_FALSE(words.contains(QStringLiteral("клод")));
    EXPECT_TRUE(log.hasLine(QStringLiteral("[term_dict] Предзаполнение словаря (31 терминов)")));
    EXPECT_TRUE(log.hasLine(QStringLiteral("[term_dict] Загружено 31 замен")));
    // No key is loaded in this test, so init warns, yet it still seeds and loads the table.
    EXPECT_TRUE(log.hasLine(QStringLiteral("[term_dict] WARN: init() вызван до готовности шифрования. При включённом master password данные могут быть нечитаемы.")));
}

TEST_F(TermDictionaryTest, SeedingOrderAndTheEstimateText) {
    auto dict = dictionary();
    awaitFuture(dict->init());
    // Stored in table order: the ids follow the defaults.
    const auto& defaults = TermDictionary::defaultTerms();
    ASSERT_EQ(defaults.size(), 31);
    // The inner SELECT sorts by id before group_concat joins the patterns, so the string shows
    // insertion order. The lambda called on the spot builds the same string from the defaults.
    EXPECT_EQ(sql(QStringLiteral("SELECT group_concat(pattern, '|') FROM (SELECT pattern FROM term_replacements ORDER BY id);")),
              [&] {
                  QStringList p;
                  for (const auto& d : defaults) p << d.first;
                  return p.join(QLatin1Char('|'));
              }());
    QStringList replacements;
    for (const auto& e : dict->entries()) replacements << e.replacement;
    ASSERT_EQ(replacements.size(), 31);
    const QString estimate = QStringLiteral("Словарь: ") + replacements.join(QStringLiteral(", ")) + QStringLiteral(". ");
    // Pins the total length of the replacements: 9 characters of prefix, 30 separators of 2 and a
    // 2-character ending make 71, which leaves 307 for the 31 replacements. Changing a default
    // changes this number.
    EXPECT_EQ(estimate.size(), 378);
    // Rows are addressed by position, so inserting a default before row 29 shifts what this loop
    // checks.
    for (int row = 23; row < 29; ++row) {
        EXPECT_EQ(defaults[row].first, defaults[row].first.toLower());
        EXPECT_TRUE(defaults[row].second.at(0).isUpper());
    }
    // A second start adds nothing.
    log.clear();
    awaitFuture(dictionary()->init());
    EXPECT_FALSE(log.has(QStringLiteral("migration: добавлено")));
    EXPECT_EQ(awaitFuture(terms->count()), 31);
}

TEST_F(TermDictionaryTest, ChangesGoThroughTheRepositoryAndReload) {
    auto dict = dictionary();
    awaitFuture(dict->init());
    // A deleted default comes back at the next start.
    const auto entries = dict->entries();
    const auto opus = std::find_if(entries.begin(), entries.end(), [](auto& e) { return e.pattern == QStringLiteral("опус"); });
    // Must stop the test when the entry is not found, because the end iterator would be
    // dereferenced next.
    ASSERT_NE(opus, entries.end());
    awaitFuture(dict->removeTerm(*opus->id));
    // No reload is called here: the future of removeTerm completes after the dictionary has
    // dropped the entry.
    EXPECT_EQ(dict->apply(QStringLiteral("опус")), QStringLiteral("опус"));
    log.clear();
    auto next = dictionary();
    awaitFuture(next->init());
    // 31 defaults less the removed one leave 30 existing rows, so exactly one is added.
    EXPECT_TRUE(log.hasLine(QStringLiteral("[term_dict] migration: добавлено 1 новых default terms (всего default: 31, existing до: 30)")));
    EXPECT_EQ(next->apply(QStringLiteral("опус")), QStringLiteral("Opus"));

    // Trimmed on the way in; a word ignored in the editor maps to itself.
    awaitFuture(next->add(QStringLiteral("  кубер  "), QStringLiteral(" Kubernetes ")));
    // The entry added last is expected at the front of the list.
    EXPECT_EQ(next->entries().first().pattern, QStringLiteral("кубер"));
    EXPECT_EQ(next->entries().first().replacement, QStringLiteral("Kubernetes"));
    awaitFuture(next->add(QStringLiteral("Kubernetes"), QStringLiteral("Kubernetes")));
    // Because matching ignores case, an entry that maps to itself still corrects the spelling of
    // its word.
    EXPECT_EQ(next->apply(QStringLiteral("deploy to kubernetes")), QStringLiteral("deploy to Kubernetes"));
    EXPECT_TRUE(next->termWords().contains(QStringLiteral("Kubernetes")));
}

TEST_F(TermDictionaryTest, EmptyAndDuplicateKeys) {
    auto dict = dictionary();
    // A reload alone does not seed, so the dictionary stays empty and text passes through
    // unchanged.
    awaitFuture(dict->reload());
    EXPECT_EQ(dict->apply(QStringLiteral("клод")), QStringLiteral("клод"));
    EXPECT_TRUE(dict->termWords().isEmpty());
    loadKey();  // sealed rows: the table sees no duplicates
    awaitFuture(terms->add(QStringLiteral("клод"), QStringLiteral("Claude")));
    awaitFuture(delayMs(2));  // a later creation time
    awaitFuture(terms->add(QStringLiteral("Клод"), QStringLiteral("Клод")));
    awaitFuture(dict->reload());
    EXPECT_EQ(dict->entries().size(), 2);
    EXPECT_EQ(dict->apply(QStringLiteral("клод")), QStringLiteral("Claude"));  // the oldest entry decides
    // Both patterns fold to the same key. The later entry stays in the list but loses the key, so
    // its replacement Клод is not among the words either.
    EXPECT_EQ(dict->termWords(), (QSet<QString>{QStringLiteral("Claude")}));
}

TEST_F(TermDictionaryTest, TheTermRepositoryStoresSealsAndMigrates) {
    // Without a key: ASCII case folds in the uniqueness, Cyrillic does not.
    awaitFuture(terms->add(QStringLiteral("GPT"), QStringLiteral("GPT")));
    awaitFuture(terms->add(QStringLiteral("gpt"), QStringLiteral("GPT-4")));
    awaitFuture(terms->add(QStringLiteral("клод"), QStringLiteral("Claude")));
    awaitFuture(terms->add(QStringLiteral("КЛОД"), QStringLiteral("Claude")));
    // Four adds give three rows: gpt takes the place of GPT, while the two Cyrillic spellings stay
    // apart.
    EXPECT_EQ(awaitFuture(terms->count()), 3);
    EXPECT_EQ(sql(QStringLiteral("SELECT replacement FROM term_replacements WHERE pattern = 'gpt';")), QStringLiteral("GPT-4"));
    awaitFuture(terms->remove(424242));
    const auto removes = auditEventsNamed(*audit, "termRemove");
    ASSERT_EQ(removes.size(), 1u);
    // Removing an unknown id is no error; it is still audited, with a count of 0.
    EXPECT_EQ(removes[0]["details"]["count"], 0);

    // With a key: the migration seals every row; one value that does not
    // seal leaves its row plain until the next start.
    loadKey();
    int calls = 0;
    // The second nonce is empty, which makes that one seal fail; the others are 12 bytes filled
    // with the call number, so they differ. The lambda holds a reference to the local counter and
    // is taken out again below.
    encryption->setNonceSourceForTesting([&calls] {
        ++calls;
        return calls == 2 ? QByteArray() : QByteArray(12, static_cast<char>(calls));
    });
    awaitFuture(terms->migratePlaintextToEncrypted());
    // One failed value keeps its whole row plain; the other two rows are sealed.
    EXPECT_EQ(sql(QStringLiteral("SELECT COUNT(*) FROM term_replacements WHERE encrypted = 0;")), QStringLiteral("1"));
    encryption->setNonceSourceForTesting({});
    // The second run picks up the row left behind, now with working nonces.
    awaitFuture(terms->migratePlaintextToEncrypted());
    EXPECT_EQ(sql(QStringLiteral("SELECT COUNT(*) FROM term_replacements WHERE encrypted = 0;")), QStringLiteral("0"));
    EXPECT_EQ(sql(QStringLiteral("SELECT COUNT(*) FROM term_replacements WHERE pattern = 'клод';")), QStringLiteral("0"));
    EXPECT_EQ(storedPatterns().size(), 3);
    EXPECT_TRUE(storedPatterns().contains(QStringLiteral("клод")));

    // An add that does not seal whole is stored plain at 0.
    encryption->setNonceSourceForTesting([] { return QByteArray(); });
    const qint64 plainId = awaitFuture(terms->add(QStringLiteral("квен"), QStringLiteral("Qwen")));
    encryption->setNonceSourceForTesting({});
    EXPECT_EQ(sql(QStringLiteral("SELECT pattern || ',' || encrypted FROM term_replacements WHERE id = ") + QString::number(plainId) + ";"),
              QStringLiteral("квен,0"));
    // With a key the same pattern twice gives two rows.
    awaitFuture(terms->add(QStringLiteral("опус"), QStringLiteral("Opus")));
    awaitFuture(terms->add(QStringLiteral("опус"), QStringLiteral("Opus")));
    // Three migrated rows, the plain квен and two for опус make 6.
    EXPECT_EQ(awaitFuture(terms->count()), 6);

    // Re-encryption: a row whose replacement no longer opens is skipped and keeps both values.
    const QByteArray oldKey = encryption->requireKey();
    // Damages just the replacement; the pattern of the row still opens, so this shows that a row
    // is re-encrypted whole or not at all.
    sql(QStringLiteral("UPDATE term_replacements SET replacement = 'AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA' WHERE id = 2;"));
    const QString before = sql(QStringLiteral("SELECT pattern || '|' || replacement FROM term_replacements WHERE id = 2;"));
    const ReEncryptStats stats = awaitFuture(terms->reEncryptAll(QByteArray(32, '\x11'), oldKey));
    // Of 6 rows, one is plain and one is damaged, which leaves 4.
    EXPECT_EQ(stats.migrated, 4);  // квен stays plain at 0 and is not part of it
    EXPECT_EQ(stats.skipped, 1);
    EXPECT_EQ(sql(QStringLiteral("SELECT pattern || '|' || replacement FROM term_replacements WHERE id = 2;")), before);
    // The rows are now sealed with the new key, so the service has to switch to it before they can
    // be read.
    awaitFuture(encryption->useExternalKey(QByteArray(32, '\x11')));
    EXPECT_TRUE(storedPatterns().contains(QStringLiteral("опус")));
    EXPECT_EQ(auditEventsNamed(*audit, "termReEncrypt").size(), 1u);
    // A repository built without the encryption service refuses to re-encrypt, even when both keys
    // are passed in.
    EXPECT_THROW(awaitFuture(std::make_shared<TermRepo>(paths)->reEncryptAll(QByteArray(32, '\x11'), oldKey)), StateError);
}

}  // namespace
