// varnel-bench: the benchmark runner on the command line, without a window.
//   varnel-bench run --engine <type> [--whisper-model ID] [--category C]
//                    [--language L] [--tier T] [--overrides FILE] [--json]
//   varnel-bench autotune --engine <type> [--iterations N] [--category C]
//                    [--language L] [--check-baseline] [--whisper-model ID]
//   varnel-bench regress --engine <type> [--config FILE] [--category C]
//                    [--whisper-model ID]
// Loads the datasets below the working directory (the project root), runs
// the samples through one engine in a worker of its own and prints the
// report on standard output; the progress lines go to standard error as the
// run goes. run: exit 0, or 1 when the verdict is FAIL. autotune: a random
// search of configs/tuning_search_space.json, one JSON object; exit 0 with
// a best run, 1 without. regress: the three-tier regression against the
// per-tier baselines of configs/; exit 1 on an aggregate FAIL. Every
// command: 2 on bad arguments or input, 3 when the run fails.
#include "benchmark/BenchmarkRunner.h"
#include "benchmark/ConfigGenerator.h"
#include "benchmark/DatasetManager.h"
#include "benchmark/DiagnosticAdvisor.h"
#include "benchmark/RegressionGuard.h"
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

// A wrong command line or unusable input returns 2 straight from main() before the event loop
// starts; 1 and 3 are passed to finish() once a command has ended, so a script can tell a poor
// result from a run that threw.
constexpr int kExitFail = 1;
constexpr int kExitUsage = 2;
constexpr int kExitRunFailed = 3;

// The flags here repeat the kFlags table in parse(), so a change to one needs the same change in
// the other. parse() trims the last line break because err() adds its own.
const char* kUsage =
    "usage: varnel-bench run --engine <type> [--whisper-model ID] [--category C] [--language L]\n"
    "                        [--tier T] [--overrides FILE] [--json]\n"
    "       varnel-bench autotune --engine <type> [--iterations N] [--category C] [--language L]\n"
    "                        [--check-baseline] [--whisper-model ID]\n"
    "       varnel-bench regress --engine <type> [--config FILE] [--category C] [--whisper-model ID]\n";

// The text goes through "%s" and not as the format itself, since report lines hold percent signs
// such as "WER=12.3%".
void err(const QString& line) { std::fprintf(stderr, "%s\n", line.toUtf8().constData()); }
void out(const QString& line) { std::fprintf(stdout, "%s\n", line.toUtf8().constData()); }

// parse() fills this from the command line. main() then works on a copy and sets whisperModel, and
// for autotune the language, where the user gave none.
struct Arguments {
    QString command;
    // This default does not reach an engine: parse() refuses a command line without --engine.
    SttEngineType engine = SttEngineType::whisper;
    int iterations = 20;
    bool checkBaseline = false;
    // Without --config this stays default-constructed and is what the tiers are run with.
    TunedConfig config;  // regress
    std::optional<QString> whisperModel;
    std::optional<AudioCategory> category;
    std::optional<QString> language;
    std::optional<BenchmarkTier> tier;
    OrderedJson overrides = OrderedJson::object();
    bool json = false;
};

// The arguments, or the message of what is wrong with them.
std::variant<Arguments, QString> parse(const QStringList& args) {
    // Flags are checked per command, so one that belongs to another command is refused like an
    // unknown one: "run --iterations 5" stops at --iterations.
    static const QMap<QString, QStringList> kFlags{
        {QStringLiteral("run"),
         {"--engine", "--whisper-model", "--category", "--language", "--tier", "--overrides", "--json"}},
        {QStringLiteral("autotune"),
         {"--engine", "--iterations", "--category", "--language", "--check-baseline", "--whisper-model"}},
        {QStringLiteral("regress"), {"--engine", "--config", "--category", "--whisper-model"}},
    };
    // The empty check has to come first, because first() needs a list with at least one element.
    if (args.isEmpty() || !kFlags.contains(args.first())) return QString::fromUtf8(kUsage).trimmed();
    Arguments a;
    a.command = args.first();
    // On a const QMap operator[] returns a copy; binding it to a const reference keeps that copy
    // alive until the function returns.
    const QStringList& allowed = kFlags[a.command];
    bool engineGiven = false;
    // A flag with a value moves i twice, once in the loop and once when its value is read. A flag
    // given twice keeps its last value.
    for (qsizetype i = 1; i < args.size(); ++i) {
        const QString& flag = args[i];
        if (!allowed.contains(flag))
            return QStringLiteral("Неизвестный аргумент: ") + flag + u'\n' + QString::fromUtf8(kUsage).trimmed();
        // The two switches are handled before the check for a value, so either may be the last
        // argument.
        if (flag == QLatin1String("--json")) {
            a.json = true;
            continue;
        }
        if (flag == QLatin1String("--check-baseline")) {
            a.checkBaseline = true;
            continue;
        }
        // For "run --engine" the size is 2 and i is 1, so i + 1 reaches the size and the message
        // names the flag.
        if (i + 1 >= args.size()) return QStringLiteral("Нет значения для ") + flag;
        const QString value = args[++i];
        if (flag == QLatin1String("--engine")) {
            const auto type = enumFromName<SttEngineType>(value);
            if (!type) {
                // The names come from the enum itself, so a new engine type shows up in this
                // message without a change here.
                QStringList names;
                for (SttEngineType t : enumValues<SttEngineType>()) names << enumName(t);
                return QStringLiteral("Неизвестный движок: ") + value + QStringLiteral(". Допустимые: ") +
                       names.join(QStringLiteral(", "));
            }
            a.engine = *type;
            // The engine field has a valid default and cannot show that the flag was missing, so
            // this is tracked apart.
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
            // With exceptions off, broken JSON gives a discarded value, which is not an object. A
            // syntax error and a valid document of another kind, such as [1], therefore end in the
            // same message below.
            a.overrides = OrderedJson::parse(file.readAll().toStdString(), nullptr, false);
            if (!a.overrides.is_object()) return QStringLiteral("Overrides не JSON-объект: ") + value;
        } else if (flag == QLatin1String("--iterations")) {
            bool ok = false;
            // toInt() clears ok for text that is no number and for one outside the int range. Zero
            // is accepted.
            a.iterations = value.toInt(&ok);
            if (!ok || a.iterations < 0) return QStringLiteral("Неверное число итераций: ") + value;
        } else if (flag == QLatin1String("--config")) {
            QFile file(value);
            if (!file.open(QIODevice::ReadOnly)) return QStringLiteral("Не удалось прочитать конфигурацию: ") + value;
            const QByteArray bytes = file.readAll();
            try {
                // Unlike the overrides, this parse throws, so a syntax error and a failed
                // conversion both reach the catch below with their own text.
                a.config = TunedConfig::fromJson(OrderedJson::parse(bytes.constData(), bytes.constData() + bytes.size()));
            } catch (const std::exception& e) {
                return QStringLiteral("Конфигурация ") + value + QStringLiteral(" не TunedConfig: ") + errorText(e);
            }
        } else {
            // A flag added to kFlags without a branch of its own above ends up here.
            return QStringLiteral("Неизвестный аргумент: ") + flag + u'\n' + QString::fromUtf8(kUsage).trimmed();
        }
    }
    if (!engineGiven) return QStringLiteral("Нужен --engine\n") + QString::fromUtf8(kUsage).trimmed();
    return a;
}

// Takes a fraction, not a percentage: 0.5 is shown as 50.0%.
QString percent(double rate) { return formatFixed(rate * 100, 1) + u'%'; }

void printReport(const BenchmarkRunResult& r, bool json) {
    // The recognised texts of the dataset's files, for the developer's eye
    // and for scoring elsewhere.
    for (const FileBenchmarkResult& f : r.files) err(QStringLiteral("[varnel-bench] ") + f.audio + QStringLiteral(" hyp: ") + f.hypothesis);
    // Sends the recognised texts out before the report, which keeps the order when both streams go
    // to one terminal.
    std::fflush(stderr);
    if (json) {
        // dump() without an indent writes one line, so standard output holds a single JSON
        // document.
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

// The score is rounded to four places, so 0.123456 becomes 0.1235; the text report shows three.
OrderedJson runMap(const TuningRun& run) {
    OrderedJson j = OrderedJson::object();
    j["score"] = roundedTo(run.score, 4);
    j["aggregate"] = run.result.aggregate.toJson();
    j["configuration"] = run.config.toMap();
    return j;
}

// The search's JSON object; "regression" only when asked for.
OrderedJson autoTuneMap(const AutoTuneResult& r, SttEngineType type, const std::optional<OrderedJson>& regression) {
    OrderedJson j = OrderedJson::object();
    // A search without a best run still has this key, with null as its value, so readers find the
    // same keys either way. "diagnosis" below follows the same rule.
    j["best"] = r.best ? runMap(*r.best) : OrderedJson();
    OrderedJson runs = OrderedJson::array();
    for (const TuningRun& run : r.runs) runs.push_back(runMap(run));
    j["runs"] = runs;
    j["skipped"] = r.skipped;
    j["duration_s"] = r.seconds;
    OrderedJson pareto = OrderedJson::array();
    for (const ParetoPoint& p : r.pareto) pareto.push_back(p.toMap());
    j["pareto"] = pareto;
    if (r.best) {
        const BenchmarkAggregate& a = r.best->result.aggregate;
        // The values are matched to the fields by position, so their order must follow the
        // declaration of DiagnosticMetrics.
        const DiagnosticMetrics metrics{a.wer, a.cer, a.rtf, a.avgLatencyMs, a.dropRate, a.hallucinationRate};
        j["diagnosis"] = DiagnosticAdvisor::diagnose(SlaTargets{}, metrics, type).toMap();
    } else {
        j["diagnosis"] = OrderedJson();
    }
    // The key has three states: absent when no baseline check was asked for, null when it was
    // asked for but there is no best run, and the check's report otherwise.
    if (regression) j["regression"] = *regression;
    return j;
}

}  // namespace

int main(int argc, char** argv) {
    SpeechProcessSettings::apply(argv);
    QCoreApplication app(argc, argv);
    // The same application name as the desktop program sets, so the per-application paths Qt
    // derives from it agree.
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
    // The flag wins over the stored preference, and "base" is used when neither is there.
    if (!a.whisperModel)
        a.whisperModel = PreferencesStore::openDefault()->getString(QStringLiteral("whisper_model")).value_or(QStringLiteral("base"));
    const QString root = QDir::currentPath();

    QList<DatasetEntry> entries;
    std::optional<TuningConfig> space;
    // regress loads no entries here; it hands the root and the category to runTiers() instead, so
    // the check for an empty dataset does not apply to it.
    if (a.command != QLatin1String("regress")) {
        try {
            if (a.command == QLatin1String("autotune")) {
                space = TuningConfig::load(QDir(root).filePath(QStringLiteral("configs/tuning_search_space.json")));
                // Must come before the dataset is loaded, since the language filters the entries.
                if (!a.language) a.language = ConfigGenerator::sessionLanguage(a.engine);
            }
            entries = DatasetManager(root).load(a.category, a.language).entries;
        } catch (const std::exception& e) {
            err(errorText(e));
            return kExitUsage;
        }
        // The loader takes no tier, so that filter is applied afterwards. The check for an empty
        // list follows it and also catches a tier without samples.
        if (a.tier) entries.removeIf([&a](const DatasetEntry& e) { return e.tier != *a.tier; });
        if (entries.isEmpty()) {
            err(QStringLiteral("Dataset пуст — нечего бенчмаркить"));
            return kExitUsage;
        }
    }

    const QString folder = LinuxNativeLoader().resolveBaseDir();
    BenchmarkRunner::Options options;
    options.whisperModelId = a.whisperModel;
    BenchmarkRunner runner(BenchmarkRunner::isolatedEngines(folder, a.whisperModel), folder,
                           [] { return std::make_shared<StreamingQualityProbe>(); },
                           std::make_shared<FfmpegRunner>(std::make_shared<LinuxPaths>(),
                                                          [](const QString& line) { AppLog::debugPrint(line); }),
                           options);
    // Has a value exactly when the command is autotune, which the autotune branch below relies on
    // when it dereferences it.
    std::optional<ConfigGenerator> generator;
    if (space) generator.emplace(*space, runner);
    int rc = 0;
    // Records the code for main() to return and stops the event loop. Each command's continuation
    // has to end here on success and on failure, or exec() would not return.
    const auto finish = [&rc](int code) {
        rc = code;
        std::fflush(stdout);
        QCoreApplication::exit(rc);
    };
    // Called from catch blocks, where the exception is still the current one and its text can be
    // read.
    const auto failed = [&finish](const QString& what) {
        err(what + currentErrorText());
        finish(kExitRunFailed);
    };
    // The command starts from inside the event loop because QCoreApplication::exit() has no effect
    // before exec() runs. Capturing by reference works since main() stays in exec() until finish()
    // is called, which keeps its locals alive.
    QTimer::singleShot(0, &app, [&] {
        if (a.command == QLatin1String("run")) {
            // The continuation runs on the application's thread. It takes the future itself, not
            // the result, so it is also called after a failure, and the exception comes out inside
            // the try.
            runner.run(a.overrides, QStringLiteral("cli"), a.engine, entries)
                .then(&app, [&](QFuture<BenchmarkRunResult> done) {
                    try {
                        const BenchmarkRunResult r = finishedFutureResult(done);
                        printReport(r, a.json);
                        finish(r.aggregate.verdict == QLatin1String("FAIL") ? kExitFail : 0);
                    } catch (...) {
                        failed(QStringLiteral("Бенчмарк не выполнен: "));
                    }
                });
        } else if (a.command == QLatin1String("autotune")) {
            generator->runAutoTune(a.engine, entries, a.iterations)
                .then(&app, [&](QFuture<AutoTuneResult> done) {
                    try {
                        const AutoTuneResult r = finishedFutureResult(done);
                        std::optional<OrderedJson> regression;
                        if (a.checkBaseline)
                            regression = r.best ? RegressionGuard(root).check(r.best->result).toMap() : OrderedJson();
                        out(fromStd(autoTuneMap(r, a.engine, regression).dump()));
                        // The exit code depends on whether there is a best run; a regression found
                        // by --check-baseline shows in the JSON and leaves the code as it is.
                        finish(r.best ? 0 : kExitFail);
                    } catch (...) {
                        failed(QStringLiteral("Auto-tune не выполнен: "));
                    }
                });
        } else {
            RegressionGuard::runTiers(runner, root, a.engine, a.config, a.category, [](const QString& line) { err(line); })
                .then(&app, [&](QFuture<MultiTierRegressionResult> done) {
                    try {
                        const MultiTierRegressionResult r = finishedFutureResult(done);
                        out(fromStd(r.toMap().dump()));
                        finish(r.verdict == RegressionVerdict::fail ? kExitFail : 0);
                    } catch (...) {
                        failed(QStringLiteral("Регрессия не выполнена: "));
                    }
                });
        }
    });
    app.exec();
    // exec()'s own result is dropped because finish() has stored the same code in rc.
    return rc;
}
