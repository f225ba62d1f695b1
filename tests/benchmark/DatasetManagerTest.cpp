/*
 * Builds small dataset trees on disk and checks what DatasetManager makes of them: the entries
 * with their labels, the errors, the warnings and the log lines. The first test is a table: a row
 * writes its files below a fresh root, the log capture starts, the row's category filter is passed
 * to load(), and the row's check gets the result, the log and the root. The root has to outlive
 * the check, since some expected messages contain its path. The other tests cover the language
 * filters, loading by tier from an empty root, and the text forms of the two enums.
 */
#include "benchmark/DatasetManager.h"

#include "support/LogCapture.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <functional>

using namespace varnel;

namespace {

// A project root in a temporary folder; files are written below it.
struct Root {
    // Deletes the folder when the Root goes out of scope, so load() and the checks must run while
    // it is alive.
    QTemporaryDir dir;
    QString path() const { return dir.path(); }
    // The ASSERT needs a void function and leaves just this helper: after a failed write the test
    // is marked failed, but the setup carries on.
    void file(const QString& relative, const QByteArray& bytes) const {
        ASSERT_TRUE(test::writeFile(dir.path() + u'/' + relative, bytes)) << relative.toStdString();
    }
    // A WAV-sized file (the loader reads only its size) and its reference.
    void pair(const QString& wav, const QByteArray& ref = "reference text") const {
        // 44 bytes is the smallest size that is accepted; the size limit row below shows 43 being
        // refused.
        file(wav, QByteArray(44, 'w'));
        // Dropping four characters removes ".wav", so "set/b.wav" gets its reference in
        // "set/b.txt". The name passed in must therefore end in a four-character extension.
        file(wav.chopped(4) + QStringLiteral(".txt"), ref);
    }
};

// Keeps the order of the entries, so a comparison without sorting also pins the load order.
QStringList names(const DatasetLoadResult& r) {
    QStringList out;
    for (const DatasetEntry& e : r.entries) out << e.name;
    return out;
}

// Gives the first entry with that name, or null if there is none. The pointer leads into the
// result's own list and is valid only as long as that result.
const DatasetEntry* named(const DatasetLoadResult& r, const QString& name) {
    for (const DatasetEntry& e : r.entries)
        if (e.name == name) return &e;
    return nullptr;
}

// One row: files to write, the category filter (nullopt for none) and the expectations.
struct Case {
    const char* name;
    std::function<void(const Root&)> setup;
    std::optional<AudioCategory> filter;
    // Checks are void functions, so an ASSERT inside one ends that check and the loop goes on to
    // the next row.
    std::function<void(const DatasetLoadResult&, const test::LogCapture&, const Root&)> check;
};

}  // namespace

TEST(DatasetManagerTest, SourcesLabelsFiltersAndFailures) {
    const Case cases[] = {
        {"a top-level path that climbs out of the root is refused; the ones inside reach the file checks",
         [](const Root& r) {
             // Paths count from test/datasets. Three steps up leave the root, which is refused as
             // traversal. Two steps up land in the root itself, and "sub/../a.wav" stays in
             // test/datasets; both pass that test and fail later because no such file was written.
             r.file("test/datasets/manifest.json", R"({"files": [{"audio": "../../../outside.wav", "ref": "x.txt"},
                 {"audio": "../../outside.wav", "ref": "x.txt"}, {"audio": "sub/../a.wav", "ref": "x.txt"}]})");
         },
         std::nullopt,
         [](const DatasetLoadResult& res, const test::LogCapture&, const Root& r) {
             // The messages show the path as it was joined, with its ".." parts unresolved, so the
             // expected text must not be normalised.
             const QString datasets = r.path() + QStringLiteral("/test/datasets/");
             EXPECT_EQ(res.errors, (QStringList{
                                       QStringLiteral("Path traversal attempt: ../../../outside.wav"),
                                       QStringLiteral("Аудио файл не найден: ../../outside.wav (") + datasets +
                                           QStringLiteral("../../outside.wav)"),
                                       QStringLiteral("Аудио файл не найден: sub/../a.wav (") + datasets +
                                           QStringLiteral("sub/../a.wav)"),
                                   }));
             EXPECT_TRUE(res.entries.isEmpty());
         }},
        {"manifest defaults and parsed labels",
         [](const Root& r) {
             // The padding must be trimmed from the reference: what remains has 12 characters, the
             // number the log line below reports.
             r.pair("test/datasets/set/clips/a.wav", "  первая фраза \n");
             r.pair("test/datasets/set/b.wav");
             r.pair("test/datasets/set/c.wav");
             r.pair("test/datasets/set/d.wav");
             // One entry per rule: no labels at all, an unknown tier with repeated and non-text
             // entities, the short tier form "public", a category in camel case, and an element
             // that is not an object.
             r.file("test/datasets/set/manifest.json", R"({"files": [
                 {"audio": "clips/a.wav"},
                 {"audio": "b.wav", "tier": "gold", "lang": "en", "duration_s": 2.5, "domain": "med",
                  "entities": ["МРТ", "МРТ", 7]},
                 {"audio": "c.wav", "tier": "public"},
                 {"audio": "d.wav", "category": "FastSpeech"},
                 3]})");
         },
         std::nullopt,
         [](const DatasetLoadResult& res, const test::LogCapture& log, const Root&) {
             // A manifest entry is named by its audio path as written, folder included, and the
             // manifest's order is kept.
             ASSERT_EQ(names(res), (QStringList{"clips/a.wav", "b.wav", "c.wav", "d.wav"}));
             const DatasetEntry& a = res.entries[0];
             // Without a "ref" key the reference is looked for beside the WAV, under the same base
             // name.
             EXPECT_TRUE(a.refPath.endsWith(QLatin1String("/set/clips/a.txt")));
             EXPECT_EQ(a.refText, QStringLiteral("первая фраза"));
             EXPECT_EQ(a.language, QStringLiteral("ru"));
             EXPECT_EQ(a.tier, BenchmarkTier::frozen);
             EXPECT_EQ(a.category, AudioCategory::clean);
             // -1 stands for a duration the manifest doesn't give; the log prints it as -1.0s.
             EXPECT_EQ(a.durationSeconds, -1);
             const DatasetEntry& b = res.entries[1];
             // "gold" is no tier, so the default applies. This raises no warning, as the exact
             // warnings list below shows.
             EXPECT_EQ(b.tier, BenchmarkTier::frozen);
             // The second "МРТ" is dropped and the number 7 becomes text.
             EXPECT_EQ(b.entities, (QStringList{QStringLiteral("МРТ"), QStringLiteral("7")}));
             // Comparing the whole dump pins the key order, and "ref" as the path of the
             // reference, not its text.
             EXPECT_EQ(fromStd(b.toMap().dump()),
                       QStringLiteral(R"({"audio":"b.wav","ref":")") + b.refPath +
                           QStringLiteral(R"(","lang":"en","duration_s":2.5,"category":"clean","tier":"frozen","domain":"med","entities":["МРТ","7"]})"));
             EXPECT_EQ(res.entries[2].tier, BenchmarkTier::publicSanity);
             EXPECT_EQ(res.entries[3].category, AudioCategory::fastSpeech);
             // The stray 3 is skipped with a warning and doesn't fail the manifest: 4 of its 5
             // elements are loaded.
             EXPECT_EQ(res.warnings, QStringList{QStringLiteral("Manifest entry не объект — пропущен: 3")});
             EXPECT_TRUE(log.has(QStringLiteral("[DatasetManager] Manifest: 4 entries из 5")));
             // "reference text" has 14 characters.
             EXPECT_TRUE(log.hasLine(QStringLiteral("[DatasetManager]   b.wav [clean/frozen] lang=en dur=2.5s ref=14 chars")));
             EXPECT_TRUE(log.hasLine(QStringLiteral("[DatasetManager]   clips/a.wav [clean/frozen] lang=ru dur=-1.0s ref=12 chars")));
         }},
        {"\"files\" that is not a list fails that manifest once; a manifest without it is empty",
         [](const Root& r) {
             // Three manifests, two failures: "files" as an object and a root that is an array are
             // errors, while a missing "files" just yields no entries.
             r.file("test/datasets/bad/manifest.json", R"({"files": {}})");
             r.file("test/datasets/none/manifest.json", R"({"name": "x"})");
             r.file("test/datasets/broken/manifest.json", R"([1])");
         },
         std::nullopt,
         [](const DatasetLoadResult& res, const test::LogCapture& log, const Root&) {
             EXPECT_TRUE(res.entries.isEmpty());
             ASSERT_EQ(res.errors.size(), 2);
             // Sorted, because the order in which the folders are visited is not part of what is
             // tested.
             QStringList errors = res.errors;
             errors.sort();
             EXPECT_TRUE(errors[0].startsWith(QStringLiteral("Ошибка чтения manifest ")));
             EXPECT_TRUE(errors[0].contains(QStringLiteral("/bad/manifest.json: ")) ||
                         errors[1].contains(QStringLiteral("/bad/manifest.json: ")));
             EXPECT_TRUE(res.errors.join(u'|').contains(QStringLiteral("Manifest root должен быть объектом, получен array")));
             // One log line per failed manifest, matching the two errors.
             EXPECT_EQ(log.count(QStringLiteral("[DatasetManager] ОШИБКА manifest: ")), 2);
         }},
        {"a WAV listed by two manifests is loaded once, the first",
         [](const Root& r) {
             // Both manifests reach the same file by different spellings, "set/a.wav" from the
             // outer folder and "a.wav" from the inner one, so duplicates can't be found by
             // comparing the names as written.
             r.pair("test/datasets/set/a.wav");
             r.file("test/datasets/manifest.json", R"({"files": [{"audio": "set/a.wav", "tier": "smoke"}]})");
             r.file("test/datasets/set/manifest.json", R"({"files": [{"audio": "a.wav"}]})");
         },
         std::nullopt,
         [](const DatasetLoadResult& res, const test::LogCapture& log, const Root&) {
             ASSERT_EQ(names(res), QStringList{QStringLiteral("set/a.wav")});
             // Tells which of the two survived: the inner manifest gives no tier, so its entry
             // would have been frozen.
             EXPECT_EQ(res.entries[0].tier, BenchmarkTier::smoke);
             EXPECT_TRUE(log.hasLine(QStringLiteral("[DatasetManager] Дедупликация: 1 дубликатов удалено")));
         }},
        {"filter noisy: clean/ is skipped, misc/ is scanned and labelled clean, generated/ never",
         [](const Root& r) {
             // One pair in each kind of folder: a category that the filter excludes, the one it
             // asks for, a folder that names no category, and generated/.
             r.pair("test/datasets/clean/c.wav");
             r.pair("test/datasets/noisy/n.wav");
             r.pair("test/datasets/misc/m.wav");
             r.pair("test/datasets/generated/g.wav");
         },
         AudioCategory::noisy,
         [](const DatasetLoadResult& res, const test::LogCapture& log, const Root&) {
             QStringList got = names(res);
             got.sort();
             EXPECT_EQ(got, (QStringList{"m.wav", "n.wav"}));
             // The filter lets m.wav through although it ends up labelled clean: a folder without
             // a category name is scanned whatever the filter.
             EXPECT_EQ(named(res, QStringLiteral("m.wav"))->category, AudioCategory::clean);
             EXPECT_EQ(named(res, QStringLiteral("n.wav"))->category, AudioCategory::noisy);
             EXPECT_TRUE(log.hasLine(QStringLiteral("[DatasetManager] Пропускаем generated/ (includeGenerated=false)")));
             // No such line means that clean/ was passed over as a folder, not scanned and then
             // filtered.
             EXPECT_FALSE(log.has(QStringLiteral("Convention (clean)")));
         }},
        {"convention pairs: size limit, language by name, missing and empty references",
         [](const Root& r) {
             // One byte below the limit, against ok.wav exactly on it. Both have a reference, so
             // size alone decides.
             r.file("test/datasets/clean/small.wav", QByteArray(43, 'w'));
             r.file("test/datasets/clean/small.txt", "x");
             r.file("test/datasets/clean/ok.wav", QByteArray(44, 'w'));
             r.file("test/datasets/clean/ok.txt", "x");
             // Both files are listed here and also lie in a convention folder; small.wav must
             // still be reported just once.
             r.file("test/datasets/manifest.json",
                    R"({"files": [{"audio": "clean/small.wav", "ref": "clean/small.txt"}, {"audio": "clean/ok.wav"}]})");
             // The "_en_" in the name is what sets the language; lesson.wav has no such mark and
             // gets the default, ru.
             r.pair("test/datasets/fast_speech/lesson_en_01.wav");
             r.pair("test/datasets/fast_speech/lesson.wav");
             r.file("test/datasets/fast_speech/lonely.wav", QByteArray(44, 'w'));
             r.pair("test/datasets/fast_speech/blank.wav", " \n");
         },
         std::nullopt,
         [](const DatasetLoadResult& res, const test::LogCapture& log, const Root& r) {
             EXPECT_EQ(res.errors, QStringList{QStringLiteral("Аудио файл слишком маленький (corrupted?): clean/small.wav (43 bytes)")});
             // Loaded under its manifest name, with the folder, and with a one-byte reference,
             // which is enough.
             ASSERT_TRUE(named(res, QStringLiteral("clean/ok.wav")));
             ASSERT_TRUE(named(res, QStringLiteral("lesson_en_01.wav")));
             EXPECT_EQ(named(res, QStringLiteral("lesson_en_01.wav"))->language, QStringLiteral("en"));
             EXPECT_EQ(named(res, QStringLiteral("lesson.wav"))->language, QStringLiteral("ru"));
             EXPECT_EQ(named(res, QStringLiteral("lesson.wav"))->category, AudioCategory::fastSpeech);
             const QString folder = r.path() + QStringLiteral("/test/datasets/fast_speech");
             QStringList warnings = res.warnings;
             warnings.sort();
             // A missing and a blank reference get different warnings, and neither counts as an
             // error.
             EXPECT_EQ(warnings, (QStringList{QStringLiteral("Нет reference для lonely.wav в ") + folder,
                                              QStringLiteral("Пустой reference для blank.wav в ") + folder}));
             // Four WAVs lie in the folder; lonely.wav and blank.wav are left out of the count.
             EXPECT_TRUE(log.hasLine(QStringLiteral("[DatasetManager] Convention (fast_speech): 2 файлов")));
         }},
        {"legacy fixtures: tiers, no nonspeech fixture is no error",
         [](const Root& r) {
             // Three legacy fixtures are written and the nonspeech one is left out on purpose.
             r.pair("test/testaudio-files/test_sound_ru.wav");
             r.pair("test/testaudio-files/test_sound_en.wav");
             r.pair("test/testaudio-files/test_sound_ru_longform.wav");
         },
         std::nullopt,
         [](const DatasetLoadResult& res, const test::LogCapture& log, const Root&) {
             EXPECT_TRUE(res.errors.isEmpty());
             // Compared unsorted: the legacy fixtures come in this order.
             ASSERT_EQ(names(res), (QStringList{"test_sound_ru.wav", "test_sound_en.wav", "test_sound_ru_longform.wav"}));
             EXPECT_EQ(res.entries[1].language, QStringLiteral("en"));
             EXPECT_EQ(res.entries[2].tier, BenchmarkTier::frozen);
             EXPECT_TRUE(log.hasLine(QStringLiteral("[DatasetManager] Пропускаем nonspeech fixture: test_sound_nonspeech.wav")));
             // This root has no test/datasets folder, which is logged and is no error.
             EXPECT_TRUE(log.hasLine(QStringLiteral("[DatasetManager] Директория test/datasets/ не найдена, используем только legacy fixtures")));
             // The two short fixtures are smoke, the longform one frozen.
             EXPECT_TRUE(log.has(QStringLiteral("(tier breakdown: smoke=2 frozen=1 public_sanity=0)")));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh root per row, so that files of one row can't show up in another.
        Root root;
        c.setup(root);
        // Starts after the setup and before the load, so that the checks see the lines of this
        // load.
        test::LogCapture log;
        const DatasetLoadResult result = DatasetManager(root.path()).load(c.filter);
        c.check(result, log, root);
    }
}

// The two files differ in the language taken from their names: a_en.wav is en and b.wav falls back
// to ru.
TEST(DatasetManagerTest, LanguageFiltersAndTheEmptyRoot) {
    Root root;
    root.pair("test/datasets/clean/a_en.wav");
    root.pair("test/datasets/clean/b.wav");
    {
        test::LogCapture log;
        // The second argument asks for a single language; its log line gives just the number of
        // files left out.
        const DatasetLoadResult r = DatasetManager(root.path()).load(std::nullopt, QStringLiteral("en"));
        EXPECT_EQ(names(r), QStringList{QStringLiteral("a_en.wav")});
        EXPECT_TRUE(log.hasLine(QStringLiteral("[DatasetManager] Отфильтровано по языку \"en\": 1 файлов исключено")));
    }
    {
        test::LogCapture log;
        // The third argument is the set of languages an engine can handle. Here the log also names
        // the excluded file and its language.
        const DatasetLoadResult r = DatasetManager(root.path()).load(std::nullopt, std::nullopt, QSet<QString>{"ru"});
        EXPECT_EQ(names(r), QStringList{QStringLiteral("b.wav")});
        EXPECT_TRUE(log.hasLine(QStringLiteral(
            "[DatasetManager] Отфильтровано по engine-capabilities (ru): 1 файлов исключено: a_en.wav (lang=en)")));
    }

    QTemporaryDir empty;
    test::LogCapture log;
    const auto tiers = DatasetManager(empty.path()).loadByTiers();
    // A tier without files still has its own, empty list, so callers can look up all three.
    ASSERT_EQ(tiers.size(), 3u);
    for (const auto& [tier, entries] : tiers) EXPECT_TRUE(entries.isEmpty()) << enumName(tier).toStdString();
    EXPECT_TRUE(log.hasLine(QStringLiteral("[DatasetManager] Директория test/datasets/ не найдена, используем только legacy fixtures")));
    EXPECT_TRUE(log.hasLine(QStringLiteral("[DatasetManager] loadByTiers: smoke=0 frozen=0 public_sanity=0")));
    EXPECT_TRUE(log.has(QStringLiteral("[DatasetManager] Загружено: 0 файлов, 0 предупреждений, 0 ошибок")));
}

TEST(DatasetManagerTest, TextFormsParseBothWays) {
    EXPECT_EQ(DatasetEntry::categoryFromText(QStringLiteral("FAST_SPEECH")), AudioCategory::fastSpeech);
    // Case and the underscore may vary, but surrounding white space is not trimmed.
    EXPECT_EQ(DatasetEntry::categoryFromText(QStringLiteral(" clean")), std::nullopt);
    EXPECT_EQ(DatasetEntry::tierFromText(QStringLiteral("PublicSanity")), BenchmarkTier::publicSanity);
    // Parsing reports an unknown tier as nullopt; the fallback to frozen seen in the manifest row
    // is made by the loading code.
    EXPECT_EQ(DatasetEntry::tierFromText(QStringLiteral("gold")), std::nullopt);
    // Going over all enum values means that a value added later is checked without touching this
    // test.
    for (AudioCategory c : enumValues<AudioCategory>()) EXPECT_EQ(DatasetEntry::categoryFromText(enumId(c)), c);
    for (BenchmarkTier t : enumValues<BenchmarkTier>()) EXPECT_EQ(DatasetEntry::tierFromText(enumId(t)), t);
}
