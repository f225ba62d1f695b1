/*
 * Runs three long jobs as coroutines: a parameter search, a guided search narrowed by the last
 * diagnosis, and a three-tier regression. Each start method copies the current choices into a new
 * AutoTuneSession and detaches a coroutine that owns it, so the job does not depend on the card.
 * Results come back through update(), which changes the card's fields while the page is shown and
 * calls rebuild(), and rebuild() lays out the whole card again from those fields. The guided
 * search and the tier run need the best run of an earlier search. Cancelling only raises a flag
 * that the search can query.
 */
#include "screens/benchmark/AutoTuneCard.h"

#include "benchmark/AutoTuneReport.h"
#include "benchmark/BenchmarkRunner.h"
#include "benchmark/ConfigGenerator.h"
#include "benchmark/DatasetManager.h"
#include "benchmark/DiagnosticAdvisor.h"
#include "benchmark/RegressionGuard.h"
#include "benchmark/SlaTargets.h"
#include "benchmark/TuningConfig.h"
#include "core/AppLog.h"
#include "core/UncaughtErrors.h"
#include "core/startup/CoTask.h"
#include "screens/benchmark/AutoTuneViews.h"
#include "screens/benchmark/AutoTuningScreen.h"
#include "screens/benchmark/BenchmarkPalette.h"
#include "screens/benchmark/BenchmarkViews.h"
#include "screens/benchmark/WrapLayout.h"
#include "screens/kit/MaterialIcons.h"
#include "screens/kit/ProgressRing.h"
#include "screens/theme/TextStyle.h"
#include "storage/LocalDateTime.h"
#include "stt/SttEngineRegistry.h"

#include <QClipboard>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace varnel {

// What one session needs after the page has gone: the runner, the report,
// the cancel flag and the settings it started with.
struct AutoTuneSession {
    // Becomes null by itself when the card is deleted, so a coroutine that resumes later must test
    // it before use.
    QPointer<AutoTuneCard> card;
    std::shared_ptr<BenchmarkRunner> runner;
    AutoTuneReport report;
    // Raised by cancelAutoTune() and read through the query that search() hands to the generator.
    bool cancelRequested = false;
    bool guided = false;
    SttEngineType engine = SttEngineType::gigaamRnnt;
    std::optional<AudioCategory> category;
    int iterations = 20;
    QString root;
    QString logs;
    // tierSession() reads this too, as the configuration to run on the tiers.
    TunedConfig bestConfig;                 // guided: the run it narrows around
    QList<Recommendation> recommendations;  // guided

    // The generator's search with the progress lines and the cancel query.
    static QFuture<AutoTuneResult> search(const std::shared_ptr<AutoTuneSession>& s, ConfigGenerator& generator,
                                          const QList<DatasetEntry>& entries);
    // The session coroutines take the shared_ptr by value, so the coroutine frame holds its own
    // reference. A reference parameter would dangle once the start method had returned while the
    // coroutine was still suspended.
    static CoTask autoTuneBody(std::shared_ptr<AutoTuneSession> s);
    static CoTask autoTuneSession(std::shared_ptr<AutoTuneSession> s);
    static CoTask guidedBody(std::shared_ptr<AutoTuneSession> s);
    static CoTask guidedSession(std::shared_ptr<AutoTuneSession> s);
    static CoTask tierSession(std::shared_ptr<AutoTuneSession> s);

    // Tests the card first, because the page can only be asked through a living card.
    bool shown() const { return card && card->isShown(); }
    // The report line (when open) and the console line.
    void log(const QString& message) {
        report.write(message);
        AppLog::debugPrint(QStringLiteral("[autotune-ui] ") + message);
    }
    // The same, never failing: a report that cannot be written is closed.
    void logQuietly(const QString& message) {
        // Used in the progress callback and on the ending paths, where an exception from the
        // report would cut the search short or skip the steps that unlock the card.
        try {
            report.write(message);
        } catch (...) {
            report.close();
        }
        AppLog::debugPrint(QStringLiteral("[autotune-ui] ") + message);
    }
    void logAll(const QStringList& lines) {
        for (const QString& line : lines) log(line);
    }
    // While shown: apply the change to the card and rebuild it.
    template <typename F>
    void update(F change) {
        // With the page closed the change is dropped, not queued. Anything that must happen
        // regardless, such as closing the report, therefore belongs outside the change function.
        if (!shown()) return;
        change(*card);
        card->rebuild();
    }
};

namespace {

using P = BenchmarkPalette;
using V = BenchmarkViews;
using R = AutoTuneReport;

const SlaTargets kTuneTargets{};

// The values are passed by position, so their order here must match the order of the members in
// DiagnosticMetrics.
DiagnosticMetrics tuneDiagnosisInputs(const TuningRun& run) {
    const BenchmarkAggregate& a = run.result.aggregate;
    return DiagnosticMetrics{a.wer, a.cer, a.rtf, a.avgLatencyMs, a.dropRate, a.hallucinationRate};
}

QString tuneSearchSpacePath(const QString& root) { return root + QStringLiteral("/configs/tuning_search_space.json"); }

std::optional<QString> sessionLanguage(SttEngineType type) { return ConfigGenerator::sessionLanguage(type); }

// Builds a button whose text, fill and border share one colour at different opacities. An icon of
// 0 means no icon. The parent must not be null, because its pixel ratio is read to render the icon
// sharply.
QPushButton* tuneCardButton(const QString& label, char32_t icon, const QColor& colour, QWidget* parent) {
    auto* b = new QPushButton(label, parent);
    b->setCursor(Qt::PointingHandCursor);
    b->setFont(TextStyle::of(13, 600, colour).font());
    b->setStyleSheet(QStringLiteral(
                         "QPushButton { color: %1; background: %2; border: 1px solid %3; border-radius: 10px; padding: 7px 14px; }"
                         "QPushButton:disabled { color: rgba(255,255,255,0.30); background: rgba(255,255,255,0.04);"
                         " border-color: rgba(255,255,255,0.08); }")
                         .arg(P::css(colour), P::css(colour, 0.12), P::css(colour, 0.35)));
    if (icon) b->setIcon(QIcon(MaterialIcons::pixmap(icon, 18, colour, parent->devicePixelRatioF())));
    return b;
}

}  // namespace

QFuture<AutoTuneResult> AutoTuneSession::search(const std::shared_ptr<AutoTuneSession>& s, ConfigGenerator& generator,
                                                const QList<DatasetEntry>& entries) {
    // The callbacks hold only a weak reference, so a stored callback cannot keep the session
    // alive. Once the session has gone, progress is ignored and the cancel query answers false.
    std::weak_ptr<AutoTuneSession> weak = s;
    ConfigGenerator::Progress onProgress = [weak](int i, int n, std::optional<double> score) {
        if (auto session = weak.lock()) {
            session->logQuietly(QStringLiteral("Iteration %1/%2: score=%3")
                                    .arg(i)
                                    .arg(n)
                                    .arg(score ? R::fixed(*score, 4) : QStringLiteral("skipped")));
            // Goes to the card directly and not through update(), since onTuneProgress() already
            // ends with a rebuild. The log line above is written even when the page is closed.
            if (session->shown()) session->card->onTuneProgress(i, n, score, session->guided);
        }
    };
    ConfigGenerator::CancelQuery cancelled = [weak] {
        auto session = weak.lock();
        return session && session->cancelRequested;
    };
    // The generator is passed by reference and must live until the future completes. Both callers
    // ensure this by keeping it in their coroutine frame across the co_await.
    return generator.runAutoTune(s->engine, entries, s->iterations, std::move(onProgress), std::move(cancelled));
}

// The search of one auto-tune session; a plain return ends it early.
CoTask AutoTuneSession::autoTuneBody(std::shared_ptr<AutoTuneSession> s) {
    s->report.open(s->logs, false);
    s->logAll(R::header(s->engine, s->iterations, s->category, LocalDateTime::now().toIso()));
    const QString path = tuneSearchSpacePath(s->root);
    // The path hangs off the working directory taken when the session started, so starting the
    // program elsewhere ends the session here with a message on the card.
    if (!QFile::exists(path)) {
        s->log(QStringLiteral("tuning_search_space.json не найден: ") + path);
        s->update([path](AutoTuneCard& c) {
            c.tuneStatus_ = QStringLiteral("Не найден ") + path +
                            QStringLiteral(" — auto-tuning доступен только из корня проекта (debug-сборка)");
            // Cleared in the same change as the message, so a single rebuild shows both the reason
            // and the run button again.
            c.tuning_ = false;
        });
        s->report.close();
        co_return;
    }
    const TuningConfig space = TuningConfig::load(path);
    // Only entries of the chosen category and of the engine's session language are asked for, so
    // the list can be empty even when the dataset folder has files.
    const QList<DatasetEntry> entries = DatasetManager(s->root).load(s->category, sessionLanguage(s->engine)).entries;
    if (entries.isEmpty()) {
        s->log(QStringLiteral("Dataset пуст — нет аудиофайлов"));
        s->update([](AutoTuneCard& c) {
            c.tuneStatus_ = QStringLiteral("Dataset пуст — нет аудиофайлов для тестирования");
            c.tuning_ = false;
        });
        s->report.close();
        co_return;
    }
    s->logAll(R::datasetLines(entries));
    s->update([](AutoTuneCard& c) { c.tuneStatus_ = QStringLiteral("Запуск auto-tuning..."); });
    // This local shared_ptr is what keeps the generator alive while the coroutine is suspended
    // below.
    auto generator = std::make_shared<ConfigGenerator>(space, *s->runner, OptimizerWeights{});
    s->log(QStringLiteral("--- Starting ") + QString::number(s->iterations) + QStringLiteral(" iterations ---"));
    QFuture<AutoTuneResult> running = search(s, *generator, entries);
    // The coroutine is suspended here for the whole search. The user may cancel or close the page
    // meanwhile, so the page has to be tested again afterwards.
    const AutoTuneResult result = co_await running;
    s->logAll(R::resultLines(result));
    // The result lines are already in the report. With the page closed, the diagnosis and the
    // regression check are left out; guidedBody() does both regardless.
    if (!s->shown()) co_return;
    s->update([result](AutoTuneCard& c) {
        c.tuneResult_ = result;
        c.tuneStatus_ = result.runs.isEmpty() ? QStringLiteral("Нет успешных прогонов")
                                              : QStringLiteral("Завершено: ") + QString::number(result.runs.size()) +
                                                    QStringLiteral(" прогонов");
    });
    // Diagnosis and regression check both read the best run, so a search in which no run qualified
    // stops with just its status text.
    if (!result.best) co_return;
    const Diagnosis diagnosis = DiagnosticAdvisor::diagnose(kTuneTargets, tuneDiagnosisInputs(*result.best), s->engine);
    s->logAll(R::diagnosisLines(diagnosis));
    // Stored before the regression check starts, so an exception from that check still leaves the
    // diagnosis on the card.
    s->update([diagnosis](AutoTuneCard& c) { c.tuneDiagnosis_ = diagnosis; });
    const RegressionCheckResult check = RegressionGuard(s->root).check(result.best->result);
    s->logAll(R::regressionLines(check));
    s->update([check](AutoTuneCard& c) { c.tuneRegression_ = check; });
}

// Wraps autoTuneBody() so that a normal end, an early return and an exception all reach the same
// closing steps: end the report, unlock the card, emit sessionEnded().
CoTask AutoTuneSession::autoTuneSession(std::shared_ptr<AutoTuneSession> s) {
    try {
        co_await autoTuneBody(s).future();
    } catch (...) {
        // The text is taken while the exception is still being handled and then copied into the
        // lambda, so nothing refers to the exception later.
        const QString error = describeException(std::current_exception());
        s->logQuietly(QStringLiteral("ERROR: ") + error);
        s->update([error](AutoTuneCard& c) { c.tuneStatus_ = QStringLiteral("Ошибка: ") + error; });
    }
    s->logQuietly(QString());
    s->logQuietly(QStringLiteral("=== Session ended ==="));
    s->report.close();
    // The body's successful path leaves tuning_ set, so this is the change that brings back the
    // run button and, with a best run, the guided and tier buttons.
    s->update([](AutoTuneCard& c) { c.tuning_ = false; });
    // Needs only a living card, not a shown page, so listeners hear of the end even after the page
    // was closed.
    if (s->card) Q_EMIT s->card->sessionEnded();
}

// Unlike autoTuneBody(), this body clears tuning_ and closes the report on each of its own ends.
// guidedSession() does so only after an exception, so a new way out of this function must do both
// itself.
CoTask AutoTuneSession::guidedBody(std::shared_ptr<AutoTuneSession> s) {
    s->report.open(s->logs, true);
    s->logAll(R::guidedHeader(s->engine, s->iterations, static_cast<int>(s->recommendations.size())));
    const TuningConfig full = TuningConfig::load(tuneSearchSpacePath(s->root));
    // Starts from the full search space and cuts it down around the earlier best configuration,
    // following the recommendations. The line logged below gives the number of combinations after
    // and before.
    const TuningConfig narrowed = TuningConfig::narrow(full, s->bestConfig, s->recommendations);
    s->log(QStringLiteral("Narrowed: ") + TuningConfig::countText(TuningConfig::combinationCount(narrowed)) +
           QStringLiteral(" комбинаций (было ") + TuningConfig::countText(TuningConfig::combinationCount(full)) +
           QLatin1Char(')'));
    const QList<DatasetEntry> entries = DatasetManager(s->root).load(s->category, sessionLanguage(s->engine)).entries;
    if (entries.isEmpty()) {
        s->log(QStringLiteral("Dataset пуст"));
        s->update([](AutoTuneCard& c) {
            c.tuneStatus_ = QStringLiteral("Dataset пуст");
            c.tuning_ = false;
        });
        s->report.close();
        co_return;
    }
    s->log(QStringLiteral("Dataset: ") + QString::number(entries.size()) + QStringLiteral(" файлов"));
    s->update([](AutoTuneCard& c) { c.tuneStatus_ = QStringLiteral("Guided search..."); });
    auto generator = std::make_shared<ConfigGenerator>(narrowed, *s->runner, OptimizerWeights{});
    s->log(QStringLiteral("--- Starting ") + QString::number(s->iterations) + QStringLiteral(" guided iterations ---"));
    QFuture<AutoTuneResult> running = search(s, *generator, entries);
    const AutoTuneResult result = co_await running;
    s->log(QStringLiteral("=== Guided results: ") + QString::number(result.runs.size()) + QStringLiteral(" runs ==="));
    // Diagnosis and check are worked out before the card is touched and even when the page is
    // closed, because the report records the regression verdict as well.
    if (result.best) {
        const Diagnosis diagnosis = DiagnosticAdvisor::diagnose(kTuneTargets, tuneDiagnosisInputs(*result.best), s->engine);
        const RegressionCheckResult check = RegressionGuard(s->root).check(result.best->result);
        // The aggregate holds WER as a fraction, so 0.125 is logged as 12.5%.
        s->log(QStringLiteral("Guided best: score=") + R::fixed(result.best->score, 4) + QStringLiteral(", WER=") +
               R::fixed(result.best->result.aggregate.wer * 100, 1) + QLatin1Char('%'));
        s->log(QStringLiteral("Regression: ") + enumName(check.verdict));
        // All results and the cleared tuning_ go in as one change, so the card is rebuilt once and
        // never shows a new result beside an old diagnosis.
        s->update([result, diagnosis, check](AutoTuneCard& c) {
            c.tuneResult_ = result;
            c.bestScore_ = result.best->score;
            c.tuneDiagnosis_ = diagnosis;
            c.tuneRegression_ = check;
            c.tuneStatus_ = QStringLiteral("Guided search завершён");
            c.tuning_ = false;
        });
        AppLog::debugPrint(QStringLiteral("[autotune-ui] Guided завершено: ") + QString::number(result.runs.size()) +
                           QStringLiteral(" прогонов, best=") + R::fixed(result.best->score, 4));
    } else {
        // runGuidedSearch() has already dropped the previous result, so the card shows this status
        // without any result blocks.
        s->update([](AutoTuneCard& c) {
            c.tuneStatus_ = QStringLiteral("Guided search: нет результатов");
            c.tuning_ = false;
        });
    }
    s->log(QStringLiteral("=== Guided session ended ==="));
    s->report.close();
}

// On an exception this takes over the closing work that guidedBody() did not reach. The report is
// closed before the card is updated.
CoTask AutoTuneSession::guidedSession(std::shared_ptr<AutoTuneSession> s) {
    try {
        co_await guidedBody(s).future();
    } catch (...) {
        const QString error = describeException(std::current_exception());
        AppLog::debugPrint(QStringLiteral("[autotune-ui] Guided ошибка: ") + error);
        s->logQuietly(QStringLiteral("ERROR: ") + error);
        s->report.close();
        s->update([error](AutoTuneCard& c) {
            c.tuneStatus_ = QStringLiteral("Ошибка: ") + error;
            c.tuning_ = false;
        });
    }
    if (s->card) Q_EMIT s->card->sessionEnded();
}

// Opens no report: its lines go to the console only. The outcome reaches the card through
// tierRegression_, which stays empty after a failure because runTierRegression() has reset it.
CoTask AutoTuneSession::tierSession(std::shared_ptr<AutoTuneSession> s) {
    try {
        RegressionGuard::Log log = [](const QString& line) { AppLog::debugPrint(QStringLiteral("[autotune-ui] ") + line); };
        const MultiTierRegressionResult result =
            co_await RegressionGuard::runTiers(*s->runner, s->root, s->engine, s->bestConfig, s->category, std::move(log));
        s->update([result](AutoTuneCard& c) { c.tierRegression_ = result; });
    } catch (...) {
        // runTiers has logged "  ERROR: …".
    }
    // Placed after the try block so the button is enabled again after success and failure alike.
    s->update([](AutoTuneCard& c) { c.tierRegressionRunning_ = false; });
    if (s->card) Q_EMIT s->card->sessionEnded();
}

// The rebuild at the end already reads the page's services and recording state, so the page must
// be able to answer both when it creates the card.
AutoTuneCard::AutoTuneCard(AutoTuningScreen* page) : QWidget(nullptr), page_(page) {
    setObjectName(QStringLiteral("AutoTuneCard"));
    column_ = new QVBoxLayout(this);
    column_->setContentsMargins(0, 0, 0, 0);
    column_->setSpacing(10);
    rebuild();
}

AutoTuneCard::~AutoTuneCard() = default;

bool AutoTuneCard::isShown() const { return page_ && page_->isShown(); }

// The session is kept after it ends, so this goes on answering for the last search until a new one
// replaces it. Before the first search it is false.
bool AutoTuneCard::cancelRequested() const { return session_ && session_->cancelRequested; }

QString AutoTuneCard::reportPath() const { return session_ ? session_->report.path() : QString(); }

// The setters change only the choice for the next start. A running session keeps the values copied
// into it. The rebuild makes the selection box show the new choice.
void AutoTuneCard::setTuneEngine(SttEngineType type) {
    tuneEngine_ = type;
    rebuild();
}

void AutoTuneCard::setTuneCategory(std::optional<AudioCategory> category) {
    tuneCategory_ = category;
    rebuild();
}

void AutoTuneCard::setTuneIterations(int iterations) {
    tuneIterations_ = iterations;
    rebuild();
}

void AutoTuneCard::onTuneProgress(int iteration, int total, std::optional<double> score, bool guided) {
    tuneDone_ = iteration;
    tuneTotal_ = total;
    // A lower score is better. NaN must be kept out, because every comparison with it is false: as
    // the first score it would stay the best for good. Scores of 0.42, NaN, 0.45 and 0.38 give a
    // best of 0.42 and finally 0.38.
    if (score && !std::isnan(*score) && (!bestScore_ || *score < *bestScore_)) bestScore_ = *score;
    tuneStatus_ = (guided ? QStringLiteral("Guided ") : QStringLiteral("Итерация ")) + QString::number(iteration) +
                  QLatin1Char('/') + QString::number(total);
    rebuild();
}

// Clears everything the previous search left, so no old result stands beside the new progress,
// then copies the choices into a session. Does nothing during a recording or while another search
// runs.
void AutoTuneCard::runAutoTune() {
    if (page_->isRecording() || tuning_) return;
    tuning_ = true;
    tuneDone_ = 0;
    tuneTotal_ = tuneIterations_;
    bestScore_.reset();
    tuneResult_.reset();
    tuneDiagnosis_.reset();
    tuneRegression_.reset();
    tuneStatus_ = QStringLiteral("Загрузка dataset...");
    auto s = std::make_shared<AutoTuneSession>();
    s->card = this;
    s->runner = page_->services().runner;
    s->engine = tuneEngine_;
    s->category = tuneCategory_;
    s->iterations = tuneIterations_;
    s->root = QDir::currentPath();
    s->logs = page_->services().appDataFolder + QStringLiteral("/logs");
    // Stored before the coroutine is started, so that cancelAutoTune() and reportPath() refer to
    // this search from its first step.
    session_ = s;
    rebuild();
    UncaughtErrors::detach(AutoTuneSession::autoTuneSession(s).future());
}

void AutoTuneCard::runGuidedSearch() {
    if (page_->isRecording() || tuning_) return;
    // Both inputs of the narrowing must be there: the best run's configuration and the diagnosis
    // with its recommendations.
    if (!tuneResult_ || !tuneResult_->best || !tuneDiagnosis_) return;
    auto s = std::make_shared<AutoTuneSession>();
    s->guided = true;
    s->card = this;
    s->runner = page_->services().runner;
    s->engine = tuneEngine_;
    s->category = tuneCategory_;
    s->iterations = tuneIterations_;
    s->root = QDir::currentPath();
    s->logs = page_->services().appDataFolder + QStringLiteral("/logs");
    // Must be copied before the resets below, which destroy the result and the diagnosis that
    // these two values come from.
    s->bestConfig = tuneResult_->best->config;
    s->recommendations = tuneDiagnosis_->recommendations;
    tuning_ = true;
    tuneDone_ = 0;
    bestScore_.reset();
    tuneResult_.reset();
    tuneDiagnosis_.reset();
    tuneRegression_.reset();
    tuneStatus_ = QStringLiteral("Guided search: сужаем search space...");
    session_ = s;
    rebuild();
    UncaughtErrors::detach(AutoTuneSession::guidedSession(s).future());
}

// Leaves session_ alone, so reportPath() and cancelRequested() still speak of the last search. The
// flag set before the rebuild keeps the button disabled until tierSession() clears it.
void AutoTuneCard::runTierRegression() {
    if (!tuneResult_ || !tuneResult_->best) return;
    auto s = std::make_shared<AutoTuneSession>();
    s->card = this;
    s->runner = page_->services().runner;
    s->engine = tuneEngine_;
    s->category = tuneCategory_;
    s->root = QDir::currentPath();
    s->bestConfig = tuneResult_->best->config;
    tierRegressionRunning_ = true;
    tierRegression_.reset();
    rebuild();
    UncaughtErrors::detach(AutoTuneSession::tierSession(s).future());
}

// Stops nothing by itself. tuning_ stays true and the cancel button stays visible until the search
// returns and its session coroutine does the normal closing steps.
void AutoTuneCard::cancelAutoTune() {
    AppLog::debugPrint(QStringLiteral("[autotune-ui] Отмена автотюнинга"));
    if (session_) session_->cancelRequested = true;
    tuneStatus_ = QStringLiteral("Отмена...");
    rebuild();
}

void AutoTuneCard::copyBestConfig(const TuningRun& best) {
    QGuiApplication::clipboard()->setText(AutoTuneViews::configJson(best));
    page_->showMessage(QStringLiteral("Конфигурация скопирована"), 2000);
}

void AutoTuneCard::refreshControls() {
    const bool recording = page_->isRecording();
    // Either pointer is null when the last rebuild did not create that button, for example run_
    // during a search.
    if (run_) run_->setEnabled(!recording);
    if (guided_) guided_->setEnabled(!recording);
}

// Clears the column and creates every widget anew from the fields, so a change of state needs no
// per-widget update. Widget pointers taken before a call must not be used after it.
void AutoTuneCard::rebuild() {
    AutoTuningScreen::clearLayout(column_);
    // Both belong to the previous layout. Only the branches below set them again, which lets
    // refreshControls() tell which buttons exist.
    run_ = nullptr;
    guided_ = nullptr;
    column_->addWidget(V::text(QStringLiteral("Auto-Tuning STT"), 15, 600, V::primaryText(), this));
    column_->addWidget(V::text(QStringLiteral("Автоматический подбор параметров STT-движка"), 12, 400, P::grey(), this));

    // Controls.
    auto* controls = new QWidget(this);
    controls->setObjectName(QStringLiteral("tune-controls"));
    auto* flow = new WrapLayout(controls, 10);
    // Puts a caption and its box into one small widget, so that the wrapping layout moves them to
    // the next line together. The boxes are created without a parent and get one here. They are
    // locked during a search.
    auto labelled = [&](const QString& label, QComboBox* box) {
        auto* pair = new QWidget(controls);
        auto* h = new QHBoxLayout(pair);
        h->setContentsMargins(0, 0, 0, 0);
        h->setSpacing(4);
        h->addWidget(V::text(label + QStringLiteral(": "), 12, 400, P::grey(), pair));
        box->setParent(pair);
        box->setEnabled(!tuning_);
        h->addWidget(box);
        flow->addWidget(pair);
    };
    // visibleTypes is a callable that may be unset; the engine box is then left empty.
    const QList<SttEngineType> visible =
        page_->services().visibleTypes ? page_->services().visibleTypes() : QList<SttEngineType>();
    auto* engines = new QComboBox;
    engines->setObjectName(QStringLiteral("tune-engine"));
    for (SttEngineType type : visible) engines->addItem(SttEngineRegistry::displayName(type), enumName(type));
    // indexOf() gives -1 for an engine that is not in the list, and the maximum turns that into
    // the first row.
    if (!visible.isEmpty()) engines->setCurrentIndex(std::max(0, static_cast<int>(visible.indexOf(tuneEngine_))));
    // activated fires on a user's choice only, so the setCurrentIndex() above cannot start another
    // rebuild. The list is captured by value, so a row number refers to the same list the box was
    // filled from.
    connect(engines, &QComboBox::activated, this, [this, visible](int index) {
        if (index >= 0 && index < visible.size()) setTuneEngine(visible[index]);
    });
    labelled(QStringLiteral("Движок"), engines);
    auto* categories = new QComboBox;
    categories->setObjectName(QStringLiteral("tune-category"));
    categories->addItem(QStringLiteral("Все"));
    for (AudioCategory c : enumValues<AudioCategory>()) categories->addItem(enumName(c));
    const auto& allCategories = enumValues<AudioCategory>();
    const auto chosen = tuneCategory_ ? std::find(allCategories.begin(), allCategories.end(), *tuneCategory_) : allCategories.end();
    // Row 0 stands for all categories, which shifts the others by one: the category at offset 2
    // sits in row 3. The handler below takes the one off again, so row 3 gives offset 2 and row 0
    // gives no category.
    categories->setCurrentIndex(chosen == allCategories.end() ? 0 : static_cast<int>(chosen - allCategories.begin()) + 1);
    connect(categories, &QComboBox::activated, this, [this](int index) {
        setTuneCategory(index <= 0 ? std::nullopt : std::optional<AudioCategory>(enumValues<AudioCategory>()[index - 1]));
    });
    labelled(QStringLiteral("Категория"), categories);
    auto* iterations = new QComboBox;
    iterations->setObjectName(QStringLiteral("tune-iterations"));
    const QList<int> counts{10, 20, 50, 100};
    for (int n : counts) iterations->addItem(QString::number(n), n);
    iterations->setCurrentIndex(std::max(0, static_cast<int>(counts.indexOf(tuneIterations_))));
    connect(iterations, &QComboBox::activated, this, [this, counts](int index) {
        if (index >= 0 && index < counts.size()) setTuneIterations(counts[index]);
    });
    labelled(QStringLiteral("Итерации"), iterations);
    column_->addWidget(controls);

    // Run row.
    auto* runRow = new QHBoxLayout;
    runRow->setSpacing(10);
    // Exactly one of the two buttons exists at a time, so run_ is null throughout a search.
    if (!tuning_) {
        run_ = tuneCardButton(QStringLiteral("Запустить"), MaterialIcons::tune, P::blue(), this);
        run_->setObjectName(QStringLiteral("tune-run"));
        connect(run_, &QPushButton::clicked, this, &AutoTuneCard::runAutoTune);
        runRow->addWidget(run_);
    } else {
        auto* cancel = tuneCardButton(QStringLiteral("Отменить"), MaterialIcons::stop, P::red(), this);
        cancel->setObjectName(QStringLiteral("tune-cancel"));
        connect(cancel, &QPushButton::clicked, this, &AutoTuneCard::cancelAutoTune);
        runRow->addWidget(cancel);
        auto* progress = V::text(QString::number(tuneDone_) + QLatin1Char('/') + QString::number(tuneTotal_), 12, 500,
                                 V::primaryText(), this);
        progress->setObjectName(QStringLiteral("tune-progress-text"));
        runRow->addWidget(progress);
    }
    // Does not depend on tuning_, so the best score stays visible after the search until the next
    // start resets it.
    if (bestScore_) {
        auto* best = V::text(QStringLiteral("Best: ") + R::fixed(*bestScore_, 4), 12, 600, P::green(), this);
        best->setObjectName(QStringLiteral("tune-best-score-line"));
        runRow->addWidget(best);
    }
    runRow->addStretch(1);
    column_->addLayout(runRow);

    if (tuning_) {
        auto* bar = new QProgressBar(this);
        bar->setObjectName(QStringLiteral("tune-progress"));
        bar->setTextVisible(false);
        bar->setFixedHeight(3);
        bar->setStyleSheet(QStringLiteral("QProgressBar { background: rgba(255,255,255,0.08); border: none; }"
                                          "QProgressBar::chunk { background: #8AB4F8; }"));
        // A range of 0 to 0 makes QProgressBar show a busy animation, used when the total is not
        // known.
        if (tuneTotal_ < 1) {
            bar->setRange(0, 0);
        } else {
            bar->setRange(0, tuneTotal_);
            // QProgressBar ignores a value outside its range, so the count is capped at the total.
            // With 7 of 20 done the bar stands at 35%.
            bar->setValue(std::min(tuneDone_, tuneTotal_));
        }
        column_->addWidget(bar);
    }
    if (!tuneStatus_.isEmpty()) {
        auto* status = V::text(tuneStatus_, 11, 400, P::grey(), this);
        status->setObjectName(QStringLiteral("tune-status"));
        status->setWordWrap(true);
        column_->addWidget(status);
    }

    const bool hasBest = tuneResult_ && tuneResult_->best;
    if (hasBest) {
        // The copy goes into the button's callback, which then does not depend on tuneResult_
        // being reset by a later search.
        const TuningRun best = *tuneResult_->best;
        column_->addWidget(AutoTuneViews::bestRunCard(best, [this, best] { copyBestConfig(best); }, this));
    }
    if (tuneResult_ && !tuneResult_->runs.isEmpty()) column_->addWidget(AutoTuneViews::runsTable(*tuneResult_, this));
    if (tuneResult_ && tuneResult_->pareto.size() >= 2) column_->addWidget(AutoTuneViews::paretoBlock(*tuneResult_, this));
    if (tuneDiagnosis_ && !tuneDiagnosis_->recommendations.isEmpty()) {
        column_->addWidget(AutoTuneViews::diagnosisList(*tuneDiagnosis_, this));
        // Recommendations alone are not enough: runGuidedSearch() also needs a best run, and it
        // refuses to start while tuning_ is set.
        if (hasBest && !tuning_) {
            guided_ = tuneCardButton(QStringLiteral("Применить рекомендации и запустить guided search"), MaterialIcons::autoFixHigh,
                                 P::amber(), this);
            guided_->setObjectName(QStringLiteral("tune-guided"));
            connect(guided_, &QPushButton::clicked, this, &AutoTuneCard::runGuidedSearch);
            column_->addWidget(guided_);
        }
    }
    if (tuneRegression_) column_->addWidget(AutoTuneViews::regressionView(*tuneRegression_, this));
    if (hasBest && !tuning_) {
        // One button serves both states. While the tiers run it carries the progress text and no
        // icon, is disabled, and shares its row with a spinner.
        auto* tiers = tuneCardButton(tierRegressionRunning_ ? QStringLiteral("Прогон regression на 3 tier...")
                                                        : QStringLiteral("Run 3-tier regression (ADR-B)"),
                                 tierRegressionRunning_ ? 0 : 0xE53B, P::blue(), this);
        tiers->setObjectName(QStringLiteral("tune-tiers-button"));
        tiers->setEnabled(!tierRegressionRunning_);
        connect(tiers, &QPushButton::clicked, this, &AutoTuneCard::runTierRegression);
        if (tierRegressionRunning_) {
            auto* row = new QHBoxLayout;
            auto* spinner = new ProgressRing(14, this);
            row->addWidget(spinner);
            row->addWidget(tiers, 1);
            column_->addLayout(row);
        } else {
            column_->addWidget(tiers);
        }
    }
    if (tierRegression_) column_->addWidget(AutoTuneViews::tierRegressionView(*tierRegression_, this));
    // Freshly created buttons are enabled, so the recording rule has to be applied again after
    // each rebuild.
    refreshControls();
}

}  // namespace varnel
