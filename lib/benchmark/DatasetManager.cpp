/*
 * Gathers benchmark samples from JSON manifests, from folders that hold each audio file beside its
 * text, and from a fixed set of fixtures. load gives one Scan to these sources in turn, and they
 * append entries, warnings and errors to its shared result. It then filters by language and by the
 * supported languages, removes repeated audio paths and prints a summary. loadByTiers sorts the
 * entries of such a load into one list per tier. The order of the sources matters, because the
 * first entry for a path is the one that survives.
 */
#include "benchmark/DatasetManager.h"

#include "core/AppLog.h"
#include "core/Errors.h"
#include "core/text/TextFormat.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>

#include <algorithm>

namespace varnel {

namespace {

const QString kDatasetTag = QStringLiteral("[DatasetManager] ");

void datasetLine(const QString& line) { AppLog::debugPrint(kDatasetTag + line); }

// Makes the path absolute and folds "." and ".." by text alone, so it also works for a file that
// does not exist. The root check and the de-duplication both compare paths in this form.
QString canonicalDatasetPath(const QString& path) { return QDir::cleanPath(QFileInfo(path).absoluteFilePath()); }

// Both paths must already be absolute and cleaned. The slash added to the root keeps a sibling
// out: with root /work/app, the path /work/app2/a.wav does not match. A root that already ends in
// a slash, such as "/", is used as it is.
bool insideRoot(const QString& path, const QString& root) {
    return path == root || path.startsWith(root.endsWith(u'/') ? root : root + u'/');
}

// The file as strict UTF-8, trimmed; throws when it cannot be read or is
// not text.
QString readReferenceText(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) throw StateError(QStringLiteral("Не удалось прочитать ") + path);
    const QByteArray bytes = file.readAll();
    // Stateless makes a sequence cut off at the end of the file count as an error instead of being
    // held back for a next call.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // The decoding happens on conversion to QString, so the type must be spelled out here: with
    // auto, hasError below would be asked before any byte was decoded.
    const QString text = decoder.decode(bytes);
    if (decoder.hasError()) throw StateError(QStringLiteral("Reference не в UTF-8: ") + path);
    return text.trimmed();
}

// The first failed check's message, or none.
std::optional<QString> datasetFileCheck(const QString& audio, const QString& ref, const QString& name) {
    const QFileInfo a(audio);
    if (!a.exists()) return QStringLiteral("Аудио файл не найден: ") + name + QStringLiteral(" (") + audio + u')';
    if (!QFileInfo::exists(ref))
        return QStringLiteral("Reference файл не найден для: ") + name + QStringLiteral(" (") + ref + u')';
    // A file of 43 bytes is refused, one of 44 passes.
    if (a.size() < 44)
        return QStringLiteral("Аудио файл слишком маленький (corrupted?): ") + name + QStringLiteral(" (") +
               QString::number(a.size()) + QStringLiteral(" bytes)");
    return std::nullopt;
}

// Replaces the extension of the last path part only: x/clip.wav gives x/clip.txt, while in
// a.b/clip the dot lies before the slash, so .txt is appended and gives a.b/clip.txt.
QString txtBeside(const QString& audio) {
    const qsizetype slash = audio.lastIndexOf(u'/');
    const qsizetype dot = audio.lastIndexOf(u'.');
    return (dot > slash ? audio.left(dot) : audio) + QStringLiteral(".txt");
}

// The key must be present, which callers check with contains first. A value that is not a string
// throws, and that ends the reading of the whole manifest.
QString manifestText(const OrderedJson& element, const char* key) {
    const OrderedJson& v = element[key];
    if (!v.is_string())
        throw StateError(QStringLiteral("\"") + QLatin1String(key) + QStringLiteral("\" должен быть строкой, получен ") +
                         jsonTypeName(v));
    return fromStd(v.get<std::string>());
}

// A sample found beside its reference: no duration, domain or terms.
DatasetEntry pairEntry(const QString& audio, const QString& ref, const QString& text, const QString& name,
                       const QString& language, AudioCategory category, BenchmarkTier tier) {
    DatasetEntry e;
    e.audioPath = audio;
    e.refPath = ref;
    e.refText = text;
    e.name = name;
    e.language = language;
    e.category = category;
    e.tier = tier;
    return e;
}

// A string is returned without the quotes that dump would add; anything else becomes its JSON
// text, so the number 5 gives "5".
QString jsonTextForm(const OrderedJson& v) { return v.is_string() ? fromStd(v.get<std::string>()) : fromStd(v.dump()); }

}  // namespace

// The state of one load, created by load and filled by the functions below. Only manifest catches
// its own exceptions; one thrown in convention or legacy passes through load to the caller.
struct DatasetManager::Scan {
    QString root;  // absolute, cleaned
    std::optional<AudioCategory> filter;
    DatasetLoadResult result;

    // Appends the manifest's samples, with audio and ref taken relative to base. Problems come in
    // two grades: an entry that is not an object, points outside the root or fails the file check
    // is noted and passed over, while a wrongly typed field throws and ends this manifest. Entries
    // appended before the throw stay in the result.
    void manifest(const QString& path, const QString& base) {
        datasetLine(QStringLiteral("Читаю manifest: ") + path);
        int added = 0;
        std::size_t total = 0;
        try {
            QFile file(path);
            if (!file.open(QIODevice::ReadOnly)) throw StateError(QStringLiteral("Не удалось открыть файл"));
            const OrderedJson doc = OrderedJson::parse(file.readAll().toStdString());
            if (!doc.is_object())
                throw StateError(QStringLiteral("Manifest root должен быть объектом, получен ") + jsonTypeName(doc));
            // A manifest without "files" counts as an empty list and not as an error.
            OrderedJson files = OrderedJson::array();
            if (doc.contains("files")) {
                files = doc["files"];
                if (!files.is_array())
                    throw StateError(QStringLiteral("\"files\" должен быть списком, получен ") + jsonTypeName(files));
            }
            total = files.size();
            for (const OrderedJson& element : files) {
                if (!element.is_object()) {
                    result.warnings << QStringLiteral("Manifest entry не объект — пропущен: ") + jsonTextForm(element);
                    continue;
                }
                if (!element.contains("audio") || !element["audio"].is_string())
                    throw StateError(QStringLiteral("\"audio\" обязателен и должен быть строкой: ") +
                                     fromStd(element.dump()));
                DatasetEntry e;
                const QString audio = fromStd(element["audio"].get<std::string>());
                // Without "ref" the text is expected beside the audio: calls/a.wav leads to
                // calls/a.txt.
                const QString ref = element.contains("ref") ? manifestText(element, "ref") : txtBeside(audio);
                e.language = element.contains("lang") ? manifestText(element, "lang") : QStringLiteral("ru");
                if (element.contains("duration_s")) {
                    if (!element["duration_s"].is_number())
                        throw StateError(QStringLiteral("\"duration_s\" должен быть числом, получен ") +
                                         jsonTypeName(element["duration_s"]));
                    e.durationSeconds = element["duration_s"].get<double>();
                }
                // An unknown text falls back to clean, and an unknown tier below to frozen,
                // without a warning. A value that is not a string still throws.
                if (element.contains("category"))
                    e.category = DatasetEntry::categoryFromText(manifestText(element, "category")).value_or(AudioCategory::clean);
                if (element.contains("tier"))
                    e.tier = DatasetEntry::tierFromText(manifestText(element, "tier")).value_or(BenchmarkTier::frozen);
                if (element.contains("domain")) e.domain = manifestText(element, "domain");
                if (element.contains("entities")) {
                    if (!element["entities"].is_array())
                        throw StateError(QStringLiteral("\"entities\" должен быть списком, получен ") +
                                         jsonTypeName(element["entities"]));
                    // Terms that are not strings are kept as their JSON text. The comparison is
                    // exact, so terms that differ in case both stay.
                    for (const OrderedJson& term : element["entities"]) {
                        const QString t = jsonTextForm(term);
                        if (!e.entities.contains(t)) e.entities << t;
                    }
                }
                // Filtering comes before the path and file checks, so an entry that was not asked
                // for adds no error about its files.
                if (filter && e.category != *filter) continue;
                // Applies whatever the filter is, so a filter of generated gets no entries from a
                // manifest.
                if (e.category == AudioCategory::generated) continue;
                e.audioPath = base + u'/' + audio;
                e.refPath = base + u'/' + ref;
                // Must come before anything touches the files, and covers the reference as well as
                // the audio. With base root/test/datasets/a, three "../" steps end in the root and
                // pass, while a fourth leaves it and the entry is refused.
                if (!insideRoot(canonicalDatasetPath(e.audioPath), root) || !insideRoot(canonicalDatasetPath(e.refPath), root)) {
                    result.errors << QStringLiteral("Path traversal attempt: ") + audio;
                    continue;
                }
                if (const auto failed = datasetFileCheck(e.audioPath, e.refPath, audio)) {
                    result.errors << *failed;
                    continue;
                }
                // Throws on an unreadable or non-UTF-8 reference, which the catch below turns into
                // an error for the manifest. An empty text is accepted here, while convention and
                // legacy leave such samples out.
                e.refText = readReferenceText(e.refPath);
                e.name = audio;
                result.entries << e;
                ++added;
            }
            datasetLine(QStringLiteral("Manifest: ") + QString::number(added) + QStringLiteral(" entries из ") +
                QString::number(total));
        } catch (const std::exception& error) {
            const QString text = errorText(error);
            result.errors << QStringLiteral("Ошибка чтения manifest ") + path + QStringLiteral(": ") + text;
            datasetLine(QStringLiteral("ОШИБКА manifest: ") + text);
        }
    }

    // Takes labels from names, as there is no manifest: the folder name gives the category, or
    // clean when it is not a known one, and the tier is frozen.
    void convention(const QString& folder) {
        const QString name = QFileInfo(folder).fileName();
        const AudioCategory category = DatasetEntry::categoryFromText(name).value_or(AudioCategory::clean);
        int n = 0;
        // Unsorted, so samples follow the order in which the file system lists them. Hidden files
        // are included.
        const QStringList wavs = QDir(folder).entryList(QDir::Files | QDir::Hidden, QDir::NoSort);
        for (const QString& w : wavs) {
            if (!w.endsWith(QLatin1String(".wav"))) continue;
            const QString audio = QDir(folder).absoluteFilePath(w);
            // The suffix test above guarantees that the four characters cut off are ".wav".
            const QString ref = audio.chopped(4) + QStringLiteral(".txt");
            if (!QFileInfo::exists(ref)) {
                result.warnings << QStringLiteral("Нет reference для ") + w + QStringLiteral(" в ") + folder;
                continue;
            }
            const QString text = readReferenceText(ref);
            if (text.isEmpty()) {
                result.warnings << QStringLiteral("Пустой reference для ") + w + QStringLiteral(" в ") + folder;
                continue;
            }
            // "_en" anywhere in the file name marks the sample as English, as in call_en_2.wav;
            // without it the sample is Russian.
            result.entries << pairEntry(audio, ref, text, w,
                                        w.contains(QLatin1String("_en")) ? QStringLiteral("en") : QStringLiteral("ru"),
                                        category, BenchmarkTier::frozen);
            ++n;
        }
        datasetLine(QStringLiteral("Convention (") + name + QStringLiteral("): ") + QString::number(n) + QStringLiteral(" файлов"));
    }

    // The manifest at the top is read before the folders. When it names a file that a folder also
    // holds, its entry comes first and its labels survive the de-duplication in load.
    void datasets(const QString& d) {
        const QStringList folders = QDir(d).entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden, QDir::NoSort);
        if (QFileInfo::exists(d + QStringLiteral("/manifest.json"))) manifest(d + QStringLiteral("/manifest.json"), d);
        for (const QString& name : folders) {
            if (name == QLatin1String("generated")) {
                datasetLine(QStringLiteral("Пропускаем generated/ (includeGenerated=false)"));
                continue;
            }
            if (filter) {
                // Only a name that is itself a category can rule a folder out: with the filter
                // noisy, the folder clean is skipped but one named misc is entered, where a
                // manifest tests the category of each entry.
                const auto category = DatasetEntry::categoryFromText(name);
                if (category && *category != *filter) continue;
            }
            const QString folder = d + u'/' + name;
            // A manifest replaces the naming convention for its folder, so audio files it does not
            // list are not picked up.
            if (QFileInfo::exists(folder + QStringLiteral("/manifest.json")))
                manifest(folder + QStringLiteral("/manifest.json"), folder);
            else
                convention(folder);
        }
    }

    void legacy(const QString& x) {
        // The fixtures are all labelled clean, so for another category there is nothing to look up
        // and no missing file to report.
        if (filter && *filter != AudioCategory::clean) return;
        struct Fixture {
            const char* audio;
            const char* ref;
            const char* language;
            BenchmarkTier tier;
        };
        static const Fixture fixtures[] = {
            {"test_sound_ru.wav", "test_sound_ru.txt", "ru", BenchmarkTier::smoke},
            {"test_sound_en.wav", "test_sound_en.txt", "en", BenchmarkTier::smoke},
            {"test_sound_ru_longform.wav", "test_sound_ru_longform.txt", "ru", BenchmarkTier::frozen},
            {"test_sound_nonspeech.wav", "test_sound_nonspeech.txt", "ru", BenchmarkTier::smoke},
        };
        int n = 0;
        for (const Fixture& f : fixtures) {
            const QString name = QString::fromLatin1(f.audio);
            const QString audio = x + u'/' + name;
            const QString ref = x + u'/' + QString::fromLatin1(f.ref);
            // A failed check on the nonspeech fixture leaves only a console line; on the others it
            // becomes an error in the result.
            if (const auto failed = datasetFileCheck(audio, ref, name)) {
                if (name.contains(QLatin1String("nonspeech")))
                    datasetLine(QStringLiteral("Пропускаем nonspeech fixture: ") + name);
                else
                    result.errors << *failed;
                continue;
            }
            const QString text = readReferenceText(ref);
            // Unlike in convention, an empty reference adds no warning to the result, only a
            // console line.
            if (text.isEmpty()) {
                datasetLine(QStringLiteral("Пропускаем legacy fixture с пустым ref: ") + name);
                continue;
            }
            result.entries << pairEntry(audio, ref, text, name, QString::fromLatin1(f.language), AudioCategory::clean, f.tier);
            ++n;
        }
        datasetLine(QStringLiteral("Legacy fixtures: ") + QString::number(n) + QStringLiteral(" файлов"));
    }
};

DatasetManager::DatasetManager(QString root) : root_(std::move(root)) {}

// Runs the sources first, then narrows the joint list. The filters only remove entries: warnings
// and errors about samples that are filtered out later stay in the result.
DatasetLoadResult DatasetManager::load(std::optional<AudioCategory> category, std::optional<QString> language,
                                       std::optional<QSet<QString>> supportedLanguages) const {
    // Used for the console lines only. A QSet has no fixed order, so sorting keeps those lines the
    // same from run to run.
    QStringList languages;
    if (supportedLanguages) {
        languages = QStringList(supportedLanguages->begin(), supportedLanguages->end());
        languages.sort();
    }
    datasetLine(QStringLiteral("Загрузка dataset: category=") + (category ? enumId(*category) : QStringLiteral("all")) +
        QStringLiteral(", tier=all, language=") + language.value_or(QStringLiteral("all")) +
        QStringLiteral(", supportedLanguages=") + (supportedLanguages ? languages.join(u',') : QStringLiteral("all")) +
        QStringLiteral(", includeGenerated=false, root=") + root_);
    // The scan gets the root in canonical form because insideRoot compares against it, while the
    // source folders below are built from root_ as it was given.
    Scan scan{canonicalDatasetPath(root_), category, {}};
    const QString datasets = root_ + QStringLiteral("/test/datasets");
    // A missing folder is no error: the load goes on with the fixtures, and if those are missing
    // too the result is empty.
    if (QFileInfo(datasets).isDir())
        scan.datasets(datasets);
    else
        datasetLine(QStringLiteral("Директория test/datasets/ не найдена, используем только legacy fixtures"));
    const QString fixtures = root_ + QStringLiteral("/test/testaudio-files");
    if (QFileInfo(fixtures).isDir()) scan.legacy(fixtures);

    QList<DatasetEntry>& entries = scan.result.entries;
    if (language) {
        const qsizetype before = entries.size();
        // An exact comparison: an entry labelled RU does not match ru.
        entries.removeIf([&](const DatasetEntry& e) { return e.language != *language; });
        if (entries.size() < before)
            datasetLine(QStringLiteral("Отфильтровано по языку \"") + *language + QStringLiteral("\": ") +
                QString::number(before - entries.size()) + QStringLiteral(" файлов исключено"));
    }
    if (supportedLanguages) {
        // The names are collected while entries are removed, since the console line below lists
        // what was dropped and why.
        QStringList removed;
        entries.removeIf([&](const DatasetEntry& e) {
            if (supportedLanguages->contains(e.language)) return false;
            removed << e.name + QStringLiteral(" (lang=") + e.language + u')';
            return true;
        });
        if (!removed.isEmpty())
            datasetLine(QStringLiteral("Отфильтровано по engine-capabilities (") + languages.join(u',') + QStringLiteral("): ") +
                QString::number(removed.size()) + QStringLiteral(" файлов исключено: ") + removed.join(QStringLiteral(", ")));
    }
    // Keeps the first entry per canonical path, so two spellings of one path count as the same
    // file. This must follow the language filters: if a file is listed first as en and then as ru,
    // a load for ru has already lost the en entry and keeps the ru one. The other way round, the
    // file would vanish.
    QSet<QString> seen;
    const qsizetype before = entries.size();
    entries.removeIf([&](const DatasetEntry& e) {
        const QString path = canonicalDatasetPath(e.audioPath);
        if (seen.contains(path)) return true;
        seen.insert(path);
        return false;
    });
    if (entries.size() < before)
        datasetLine(QStringLiteral("Дедупликация: ") + QString::number(before - entries.size()) + QStringLiteral(" дубликатов удалено"));

    // The index is the position of the tier in its enum, and the summary reads 0 as smoke, 1 as
    // frozen and 2 as public sanity. A new or reordered tier needs changes to the array size and
    // to the text.
    int perTier[3] = {0, 0, 0};
    for (const DatasetEntry& e : entries) ++perTier[enumIndex(e.tier)];
    datasetLine(QStringLiteral("Загружено: ") + QString::number(entries.size()) + QStringLiteral(" файлов, ") +
        QString::number(scan.result.warnings.size()) + QStringLiteral(" предупреждений, ") +
        QString::number(scan.result.errors.size()) + QStringLiteral(" ошибок (tier breakdown: smoke=") +
        QString::number(perTier[0]) + QStringLiteral(" frozen=") + QString::number(perTier[1]) +
        QStringLiteral(" public_sanity=") + QString::number(perTier[2]) + u')');
    // Samples from folders and fixtures carry no duration, so the line shows their -1.
    for (const DatasetEntry& e : entries)
        datasetLine(QStringLiteral("  ") + e.name + QStringLiteral(" [") + enumId(e.category) + u'/' + enumId(e.tier) +
            QStringLiteral("] lang=") + e.language + QStringLiteral(" dur=") + formatReal(e.durationSeconds) +
            QStringLiteral("s ref=") + QString::number(e.refText.size()) + QStringLiteral(" chars"));
    // result is a member of a local object, which return would copy without the explicit move.
    return std::move(scan.result);
}

// Applies no language filter of its own, and returns entries only: the warnings and errors of the
// load appear just as counts in its console summary.
std::map<BenchmarkTier, QList<DatasetEntry>> DatasetManager::loadByTiers(
    std::optional<AudioCategory> category, std::optional<QSet<QString>> supportedLanguages) const {
    std::map<BenchmarkTier, QList<DatasetEntry>> tiers;
    // The bare index creates an empty list, so a tier without samples is still in the map.
    for (BenchmarkTier t : enumValues<BenchmarkTier>()) tiers[t];
    // The loop variable refers into the temporary result of load, which lives until the loop ends
    // because the range binds to one of its members directly.
    for (const DatasetEntry& e : load(category, std::nullopt, std::move(supportedLanguages)).entries)
        tiers[e.tier] << e;
    datasetLine(QStringLiteral("loadByTiers: smoke=") + QString::number(tiers[BenchmarkTier::smoke].size()) +
        QStringLiteral(" frozen=") + QString::number(tiers[BenchmarkTier::frozen].size()) +
        QStringLiteral(" public_sanity=") + QString::number(tiers[BenchmarkTier::publicSanity].size()));
    return tiers;
}

}  // namespace varnel
