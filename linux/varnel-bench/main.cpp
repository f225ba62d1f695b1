// varnel-bench: the benchmark runner on the command line, without a window.
//   varnel-bench run --engine <type> [--whisper-model ID] [--category C]
//                    [--language L] [--tier T] [--overrides FILE] [--json]
// Loads the datasets below the working directory (the project root), runs
// every sample through one engine in a worker of its own and prints the
// report on standard output; the progress lines go to standard error as the
// run goes. Exit 0, or 1 when the verdict is FAIL, 2 on bad arguments or
// input, 3 when the run fails.
#include "benchmark/BenchmarkRunner.h"
#include "benchmark/DatasetManager.h"
#include "benchmark/StreamingQualityProbe.h"
#include "core/AppLog.h"
#include "core/Async.h"
#include "core/AppPaths.h"
#include "core/Errors.h"
#include "core/settings/PreferencesStore.h"
#include "core/startup/SpeechProcessSettings.h"
#include "core/text/TextFormat.h"
#include "meetings/FfmpegRunner.h"
#include "platform/linux/LinuxPaths.h"
#include "platform/linux/LinuxNativeLoader.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTimer>

#include <cstdio>
#include <variant>

using namespace varnel;

namespace {

constexpr int kExitFail = 1;
constexpr int kExitUsage = 2;
constexpr int kExitRunFailed = 3;

const char* kUsage =
    "usage: varnel-bench run --engine <type> [--whisper-model ID] [--category C] [--language L]\n"
    "                        [--tier T] [--overrides FILE] [--json]\n";

void err(const QString& line) { std::fprintf(stderr, "%s\n", line.toUtf8().constData()); }
void out(const QString& line) { std::fprintf(stdout, "%s\n", line.toUtf8().constData()); }

struct Arguments {
    SttEngineType engine = SttEngineType::whisper;
    std::optional<QString> whisperModel;
    std::optional<AudioCategory> category;
    std::optional<QString> language;
    std::optional<BenchmarkTier> tier;
    OrderedJson overrides = OrderedJson::object();
    bool json = false;
};

// The arguments, or the message of what is wrong with them.
std::variant<Arguments, QString> parse(const QStringList& args) {
    if (args.isEmpty() || args.first() != QLatin1String("run")) return QString::fromUtf8(kUsage).trimmed();
    Arguments a;
    bool engineGiven = false;
    for (qsizetype i = 1; i < args.size(); ++i) {
        const QString& flag = args[i];
        if (flag == QLatin1String("--json")) {
            a.json = true;
            continue;
        }
        if (i + 1 >= args.size()) return QStringLiteral("Нет значения для ") + flag;
        const QString value = args[++i];
        if (flag == QLatin1String("--engine")) {
            const auto type = enumFromName<SttEngineType>(value);
            if (!type) {
                QStringList names;
                for (SttEngineType t : enumValues<SttEngineType>()) names << enumName(t);
                return QStringLiteral("Неизвестный движок: ") + value + QStringLiteral(". Допустимые: ") +
                       names.join(QStringLiteral(", "));
            }
            a.engine = *type;
            engineGiven = true;
        } else if (flag == QLatin1String("--whisper-model")) {
            a.whisperModel = value;
        } else if (flag == QLatin1String("--category")) {
            a.category = DatasetEntry::categoryFromText(value);
            if (!a.category) return QStringLiteral("Неизвестная категория: ") + value;
        } else if (flag == QLatin1String("--language")) {
            a.language = value;
        } else if (flag == QLatin1String("--tier")) {
            a.tier = DatasetEntry::tierFromText(value);
            if (!a.tier) return QStringLiteral("Неизвестный tier: ") + value;
        } else if (flag == QLatin1String("--overrides")) {
            QFile file(value);
            if (!file.open(QIODevice::ReadOnly)) return QStringLiteral("Не удалось прочитать overrides: ") + value;
            a.overrides = OrderedJson::parse(file.readAll().toStdString(), nullptr, false);
            if (!a.overrides.is_object()) return QStringLiteral("Overrides не JSON-объект: ") + value;
        } else {
            return QStringLiteral("Неизвестный аргумент: ") + flag + u'\n' + QString::fromUtf8(kUsage).trimmed();
        }
    }
    if (!engineGiven) return QStringLiteral("Нужен --engine\n") + QString::fromUtf8(kUsage).trimmed();
    return a;
}

QString percent(double rate) { return formatFixed(rate * 100, 1) + u'%'; }

void printReport(const BenchmarkRunResult& r, bool json) {
    // The recognised texts of the dataset's files, for the developer's eye
    // and for scoring elsewhere.
    for (const FileBenchmarkResult& f : r.files) err(QStringLiteral("[varnel-bench] ") + f.audio + QStringLiteral(" hyp: ") + f.hypothesis);
    std::fflush(stderr);
    if (json) {
        out(fromStd(r.toJson().dump()));
        return;
    }
    out(QStringLiteral("engine=") + r.engine);
    for (const FileBenchmarkResult& f : r.files)
        out(f.audio + QStringLiteral(" WER=") + percent(f.wer) + QStringLiteral(" CER=") + percent(f.cer) +
            QStringLiteral(" RTF=") + formatFixed(f.rtf, 2) + QStringLiteral(" latency=") + QString::number(f.latencyMs) +
            QStringLiteral("ms S=") + QString::number(f.substitutions) + QStringLiteral(" D=") +
            QString::number(f.deletions) + QStringLiteral(" I=") + QString::number(f.insertions) + QStringLiteral(" N=") +
            QString::number(f.refWords));
    const BenchmarkAggregate& a = r.aggregate;
    out(QStringLiteral("aggregate WER=") + percent(a.wer) + QStringLiteral(" CER=") + percent(a.cer) +
        QStringLiteral(" RTF=") + formatFixed(a.rtf, 2) + QStringLiteral(" latency=") + formatFixed(a.avgLatencyMs, 0) +
        QStringLiteral("ms drops=") + percent(a.dropRate) + QStringLiteral(" hallucinations=") +
        percent(a.hallucinationRate) + QStringLiteral(" score=") + formatFixed(a.score, 3));
    for (const auto& [metric, verdict] : a.sla) out(QStringLiteral("sla ") + metric + QStringLiteral(": ") + verdict);
    out(QStringLiteral("verdict: ") + a.verdict);
}

}  // namespace

int main(int argc, char** argv) {
    SpeechProcessSettings::apply(argv);
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("varnel"));
    AppLog::setConsoleQuiet(false);  // every progress line reaches standard error

    QStringList args = QCoreApplication::arguments();
    args.removeFirst();
    const auto parsed = parse(args);
    if (const QString* problem = std::get_if<QString>(&parsed)) {
        err(*problem);
        return kExitUsage;
    }
    Arguments a = std::get<Arguments>(parsed);
    if (!a.whisperModel)
        a.whisperModel = PreferencesStore::openDefault()->getString(QStringLiteral("whisper_model")).value_or(QStringLiteral("base"));

    QList<DatasetEntry> entries;
    try {
        entries = DatasetManager(QDir::currentPath()).load(a.category, a.language).entries;
    } catch (const std::exception& e) {
        err(errorText(e));
        return kExitUsage;
    }
    if (a.tier) entries.removeIf([&a](const DatasetEntry& e) { return e.tier != *a.tier; });
    if (entries.isEmpty()) {
        err(QStringLiteral("Dataset пуст — нечего бенчмаркить"));
        return kExitUsage;
    }

    const QString folder = LinuxNativeLoader().resolveBaseDir();
    BenchmarkRunner::Options options;
    options.whisperModelId = a.whisperModel;
    BenchmarkRunner runner(BenchmarkRunner::isolatedEngines(folder, a.whisperModel), folder,
                           [] { return std::make_shared<StreamingQualityProbe>(); },
                           std::make_shared<FfmpegRunner>(std::make_shared<LinuxPaths>(),
                                                          [](const QString& line) { AppLog::debugPrint(line); }),
                           options);
    int rc = 0;
    QTimer::singleShot(0, &app, [&] {
        runner.run(a.overrides, QStringLiteral("cli"), a.engine, entries)
            .then(&app, [&](QFuture<BenchmarkRunResult> done) {
                try {
                    const BenchmarkRunResult r = finishedFutureResult(done);
                    printReport(r, a.json);
                    rc = r.aggregate.verdict == QLatin1String("FAIL") ? kExitFail : 0;
                } catch (const std::exception& e) {
                    err(QStringLiteral("Бенчмарк не выполнен: ") + errorText(e));
                    rc = kExitRunFailed;
                }
                std::fflush(stdout);
                QCoreApplication::exit(rc);
            });
    });
    app.exec();
    return rc;
}
