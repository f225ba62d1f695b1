/*
 * Builds the summary page from the onboarding controller's state and plays its entrance. One
 * function per row turns the controller's answers into a SummaryRowData, and rowsFor puts them in
 * page order. A controller change or a language change goes through refresh, which hands the new
 * data to the row widgets and then calls frame. While the entrance runs the ticker calls frame
 * too, so data and motion meet in that one place. The timeline starts at the first show, not at
 * construction.
 */
#include "screens/onboarding/SummaryStep.h"

#include "core/AppLog.h"
#include "core/UncaughtErrors.h"
#include "core/l10n/AppLocalizations.h"
#include "onboarding/OnboardingController.h"
#include "onboarding/RequirementCheck.h"
#include "runtime/DependencyInstaller.h"
#include "screens/kit/ControlLifetime.h"
#include "screens/kit/KitPainter.h"
#include "screens/onboarding/OnboardingColumn.h"
#include "screens/onboarding/OnboardingFrameTicker.h"
#include "screens/onboarding/OnboardingIcons.h"
#include "screens/onboarding/SummaryActions.h"
#include "screens/onboarding/SummaryHeader.h"
#include "screens/onboarding/SummaryRow.h"
#include "screens/onboarding/SummaryRowEntrance.h"
#include "stt/SttEngineRegistry.h"

#include <QEvent>
#include <QScrollArea>
#include <QVBoxLayout>

namespace varnel {

namespace {
constexpr int kSummaryColumnWidth = 640;

// Counts the check results by outcome. With 5 passed, 1 warning and 1 failed the value starts with
// "5 passed", followed by the warning and error texts, and the status is ItemStatus::warning.
// Without the failure it would be caution, since failures outrank warnings.
SummaryRowData systemRow(const OnboardingController& c, bool ru) {
    SummaryRowData row{OnboardingIcons::monitor, ru ? QStringLiteral("Система") : QStringLiteral("System"), QString(),
                       ItemStatus::neutral};
    // No results at all differs from an empty list: the first leaves the row neutral with its own
    // text.
    const auto& results = c.requirementResults();
    if (!results) {
        row.value = ru ? QStringLiteral("Проверка не запускалась") : QStringLiteral("Check has not run");
        return row;
    }
    int passed = 0, warnings = 0, errors = 0;
    for (const RequirementCheck& check : *results) {
        switch (check.status) {
        case RequirementStatus::passed: ++passed; break;
        case RequirementStatus::warning: ++warnings; break;
        case RequirementStatus::failed: ++errors; break;
        // A check still running adds to none of the three counts.
        case RequirementStatus::checking: break;
        }
    }
    row.value = QString::number(passed) + (ru ? QStringLiteral(" прошло") : QStringLiteral(" passed"));
    const AppLocalizations& texts = AppLocalizations::forLocale(ru ? QStringLiteral("ru") : QStringLiteral("en"));
    // The passed count is shown even when it is 0; these two parts appear just when there is
    // something to report.
    if (warnings > 0) row.value += QStringLiteral(", ") + texts.warningCount(warnings);
    if (errors > 0) row.value += QStringLiteral(", ") + texts.errorCount(errors);
    row.status = errors > 0 ? ItemStatus::warning : warnings > 0 ? ItemStatus::caution : ItemStatus::ok;
    return row;
}

// The installed flag is asked first and wins over any pending commands. Otherwise the row lists
// what is missing, or reads as skipped when the pending commands name no package.
SummaryRowData dependenciesRow(const OnboardingController& c, bool ru) {
    SummaryRowData row{OnboardingIcons::puzzlePiece, ru ? QStringLiteral("Зависимости") : QStringLiteral("Dependencies"),
                       QString(), ItemStatus::neutral};
    if (c.dependenciesInstalled()) {
        row.value = ru ? QStringLiteral("Установлены") : QStringLiteral("Installed");
        row.status = ItemStatus::ok;
        return row;
    }
    // What the check found missing, and the command that installs it.
    QStringList packages, lines;
    for (const InstallCommand& command : c.pendingInstallCommands()) {
        packages << DependencyInstaller::packagesOf(command);
        lines << command.displayLine();
    }
    if (packages.isEmpty()) {
        row.value = ru ? QStringLiteral("Пропущено") : QStringLiteral("Skipped");
        return row;
    }
    // The command starts a line of its own, so it is never broken at a hyphen.
    row.value = (ru ? QStringLiteral("Не установлены: ") : QStringLiteral("Missing: ")) + packages.join(QStringLiteral(", ")) +
                u'.' + QChar(QChar::LineSeparator) + (ru ? QStringLiteral("Установить: ") : QStringLiteral("Install with: ")) +
                lines.join(QStringLiteral(" && "));
    row.status = ItemStatus::caution;
    return row;
}

// The engine's name as the catalogue shows it; a stored name this build
// does not know, as it is.
QString engineName(const QString& stored) {
    const auto type = enumFromName<SttEngineType>(stored);
    return type ? SttEngineRegistry::displayName(*type) : stored;
}

// Three outcomes: no engine chosen stays neutral, a chosen engine with its model ready is ok, and
// a chosen engine without the model is a warning that still names the engine.
SummaryRowData engineRow(const OnboardingController& c, bool ru) {
    SummaryRowData row{OnboardingIcons::voice, ru ? QStringLiteral("STT движок") : QStringLiteral("STT engine"), QString(),
                       ItemStatus::neutral};
    const auto& engine = c.selectedSttEngine();
    if (!engine) {
        row.value = ru ? QStringLiteral("Не выбран") : QStringLiteral("Not selected");
    } else if (c.isSttModelReady()) {
        row.value = engineName(*engine);
        row.status = ItemStatus::ok;
    } else {
        row.value = engineName(*engine) + (ru ? QStringLiteral(" — модель не скачана") : QStringLiteral(" — model not downloaded"));
        row.status = ItemStatus::warning;
    }
    return row;
}

SummaryRowData llmRow(const OnboardingController& c, bool ru) {
    SummaryRowData row{OnboardingIcons::robot, ru ? QStringLiteral("LLM модель") : QStringLiteral("LLM model"), QString(),
                       ItemStatus::neutral};
    const auto& path = c.selectedLlmPath();
    if (!path) {
        row.value = ru ? QStringLiteral("Не выбрана") : QStringLiteral("Not selected");
    } else {
        // Shows what follows the last slash: "/models/chat/a.gguf" becomes "a.gguf", and a path
        // without a slash is shown whole.
        row.value = path->section(u'/', -1);
        row.status = ItemStatus::ok;
    }
    return row;
}

SummaryRowData modelsRow(const OnboardingController& c, bool ru) {
    SummaryRowData row{OnboardingIcons::specialFolder, ru ? QStringLiteral("Модели") : QStringLiteral("Models"), QString(),
                       ItemStatus::neutral};
    // Skipped and pending keep the neutral status set above. There is no default branch, so a new
    // StepStatus needs a case here or its row stays without a value.
    switch (c.stepStatus(OnboardingStep::engineModels)) {
    case StepStatus::completed:
        row.value = ru ? QStringLiteral("Готовы") : QStringLiteral("Ready");
        row.status = ItemStatus::ok;
        break;
    case StepStatus::failed:
        row.value = ru ? QStringLiteral("Ошибка загрузки") : QStringLiteral("Load error");
        row.status = ItemStatus::warning;
        break;
    case StepStatus::skipped: row.value = ru ? QStringLiteral("Пропущено") : QStringLiteral("Skipped"); break;
    case StepStatus::inProgress:
        row.value = ru ? QStringLiteral("В процессе") : QStringLiteral("In progress");
        row.status = ItemStatus::caution;
        break;
    case StepStatus::pending: row.value = ru ? QStringLiteral("Ожидание") : QStringLiteral("Waiting"); break;
    }
    return row;
}
}  // namespace

// The order here is the order on the page. refresh matches data to widgets by index, so a row must
// keep its position from one call to the next.
QList<SummaryRowData> SummaryStep::rowsFor(const OnboardingController& controller, bool russian) {
    return {systemRow(controller, russian), dependenciesRow(controller, russian), engineRow(controller, russian),
            llmRow(controller, russian), modelsRow(controller, russian)};
}

// The context is moved into context_ first, and entrance_ then reads the clock from the member, so
// context_ must stay declared before entrance_. The clock has to be set, while the controller may
// be null.
SummaryStep::SummaryStep(OnboardingPageContext context, QWidget* parent)
    : QWidget(parent),
      context_(std::move(context)),
      lifetime_(new ControlLifetime(this)),
      entrance_(*context_.clock, kEntranceMs) {
    setObjectName(QStringLiteral("summary-step"));
    const OnboardingColumn placed = OnboardingColumn::make(this, kSummaryColumnWidth);
    QWidget* columnWidget = placed.widget;
    QVBoxLayout* column = placed.layout;

    header_ = new SummaryHeader(columnWidget);
    column->addWidget(header_);
    column->addSpacing(14);

    // The rows take the height that is left and scroll when it is short.
    auto* scroll = new QScrollArea(columnWidget);
    scroll->setObjectName(QStringLiteral("summary-scroll"));
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; }"));
    scroll->viewport()->setAutoFillBackground(false);
    // Made without a parent; the scroll area takes ownership in setWidget.
    auto* listWidget = new QWidget;
    list_ = new QVBoxLayout(listWidget);
    list_->setContentsMargins(0, 4, 0, 4);
    list_->setSpacing(10);
    // The stretch goes in before any row. refresh inserts row j at index j, ahead of it, so spare
    // height gathers below the rows.
    list_->addStretch(1);
    scroll->setWidget(listWidget);
    // setWidget fills the widget's background; the frame's shows through.
    listWidget->setAutoFillBackground(false);
    column->addWidget(scroll, 1);
    column->addSpacing(16);

    // The lambda holds its own copy of the callback and needs no pointer to this page. An empty
    // callback makes the button do nothing.
    const auto next = context_.next;
    actions_ = new SummaryActions(context_.back, [next] {
        if (next) UncaughtErrors::detach(next());
    }, columnWidget);
    column->addWidget(actions_);
    // Focus given to the page lands on the actions.
    setFocusProxy(actions_);

    ticker_ = new OnboardingFrameTicker(*context_.clock, [this] { frame(); }, this);
    if (context_.controller) lifetime_->listen(context_.controller.get(), &OnboardingController::changed, [this] { refresh(); });
    // Comes after header_ and list_ are made, because refresh and the frame call in it use both.
    // The rows get their widgets here, before the page is shown.
    refresh();
}

SummaryStep::~SummaryStep() = default;

// Without a controller nothing happens, so the page has no rows. Otherwise the rows are rebuilt
// from scratch as data and refreshes_ goes up, even if no text changed.
void SummaryStep::refresh() {
    if (!context_.controller) return;
    ++refreshes_;
    const QList<SummaryRowData> data = rowsFor(*context_.controller, KitPainter::isRussian(this));
    QStringList shown;
    for (const SummaryRowData& row : data) shown << row.label + QStringLiteral(": ") + row.value;
    const QString line = QStringLiteral("[summary-screen] rows: ") + shown.join(QStringLiteral(" | "));
    // The controller can report changes that leave these texts alone; comparing with the last line
    // keeps them out of the log.
    if (line != shownLine_) {
        shownLine_ = line;
        AppLog::debugPrint(line);
    }
    // Always five rows: each keeps its widget and takes the new data, so the
    // entrance and the keyboard focus stay where they are.
    for (qsizetype j = 0; j < data.size(); ++j) {
        // The first pass finds rows_ empty and makes the widgets; later passes take this branch.
        if (j < rows_.size()) {
            rows_[j]->setData(data[j]);
            continue;
        }
        auto* row = new SummaryRow(data[j], list_->parentWidget());
        list_->insertWidget(int(j), row);
        rows_ << row;
    }
    // A new SummaryRow starts fully opaque and in place. This sets it to the timeline's current
    // value, so it does not show before its turn.
    frame();
}

// Applies one timeline value to the header and all rows, so they cannot drift apart. It can be
// called at any time, also before the start and after the end.
void SummaryStep::frame() {
    const double t = entrance_.value();
    header_->setEntrance(SummaryRowEntrance::header(t));
    for (qsizetype j = 0; j < rows_.size(); ++j) rows_[j]->setEntrance(SummaryRowEntrance::row(t, int(j)));
    // Checked after the values are applied, so the last frame is drawn before the ticker stops.
    // The isStarted test keeps a timeline that has not begun from counting as finished.
    if (entrance_.isStarted() && !entrance_.isRunning()) ticker_->stop();
}

void SummaryStep::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Pages are made when the onboarding opens; the entrance belongs to the
    // moment the user first reaches this one.
    if (entrance_.isStarted()) return;
    // The result of start is detached rather than waited for. The ticker follows, and the direct
    // frame call sets the first values without waiting for a tick.
    UncaughtErrors::detach(entrance_.start());
    ticker_->start();
    frame();
}

// The texts are chosen when the row data is built, so a new language needs a full refresh, not
// just a repaint.
void SummaryStep::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::LanguageChange || event->type() == QEvent::LocaleChange) refresh();
}

}  // namespace varnel
