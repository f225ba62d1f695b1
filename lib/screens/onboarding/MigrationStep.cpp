/*
 * Shows the state of the data migration and lets the user start it, skip it or move on. The page
 * keeps no migration state of its own: rebuild reads the proposal, the result and the running flag
 * from the controller and makes the whole body again. The buttons call back into the controller,
 * whose changed signal leads to the next rebuild. The same pass fills the fields behind the public
 * getters, so they match the widgets just made.
 */
#include "screens/onboarding/MigrationStep.h"

#include "core/UncaughtErrors.h"
#include "core/text/TextFormat.h"
#include "onboarding/OnboardingController.h"
#include "runtime/MonolithicInstallMigrator.h"
#include "screens/kit/KitPainter.h"
#include "screens/kit/MaterialIcons.h"
#include "screens/kit/PrimaryPillButton.h"
#include "screens/kit/SecondaryPillButton.h"

#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QScrollArea>
#include <QVBoxLayout>

namespace varnel {

using namespace Qt::StringLiterals;

namespace {

// A megabyte here is 1048576 bytes, so 1572864 bytes become 1.5 before formatting.
QString migrationMb(qint64 bytes) { return formatFixed(double(bytes) / 1048576.0, 1) + u" MB"_s; }

QLabel* migrationLabel(const QString& text, const QString& style, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setWordWrap(true);
    label->setStyleSheet(style);
    return label;
}

QFrame* migrationPanel(const QString& border, QWidget* parent) {
    auto* panel = new QFrame(parent);
    panel->setObjectName(u"migration-panel"_s);
    // The object-name selector keeps the background and border on the panel itself; a bare QFrame
    // rule would also match the labels inside, as QLabel derives from QFrame.
    panel->setStyleSheet(u"QFrame#migration-panel { background: rgba(255,255,255,0.04); border: 1px solid "_s + border +
                         u"; border-radius: 14px; }"_s);
    return panel;
}

}  // namespace

// The controller is used at once and without a null check, so it must be valid and must outlive
// the page.
MigrationStep::MigrationStep(OnboardingController* controller, std::function<void()> onNext, std::function<void()> onBack,
                             QWidget* parent)
    : QWidget(parent), controller_(controller), onNext_(std::move(onNext)), onBack_(std::move(onBack)) {
    setObjectName(u"onboarding-migration"_s);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(48, 32, 48, 24);
    connect(controller_, &OnboardingController::changed, this, &MigrationStep::rebuild);
    // Fills the page at once, without waiting for a first change of the controller.
    rebuild();
}

QString MigrationStep::kindLabel(LegacyArtifactKind kind) {
    // With no default branch a compiler can warn about a kind that has no label yet. The ONNX case
    // breaks out to the final return, which also gives the function a value on every path.
    switch (kind) {
    case LegacyArtifactKind::sttModel: return u"STT модель"_s;
    case LegacyArtifactKind::llmModel: return u"LLM модель"_s;
    case LegacyArtifactKind::sttRuntime: return u"Whisper runtime"_s;
    case LegacyArtifactKind::llmRuntime: return u"LLM runtime"_s;
    case LegacyArtifactKind::onnxRuntime: break;
    }
    return u"ONNX runtime"_s;
}

QString MigrationStep::summaryLine(qsizetype files, qint64 bytes, bool russian) {
    return (russian ? u"Найдено "_s + QString::number(files) + u" файлов · "_s
                    : u"Found "_s + QString::number(files) + u" files · "_s) +
           migrationMb(bytes);
}

QString MigrationStep::kindRowLine(LegacyArtifactKind kind, qsizetype files, bool russian) {
    return kindLabel(kind) + u": "_s + QString::number(files) + (russian ? u" файл(ов)"_s : u" file(s)"_s);
}

// The failure count appears only when it is not zero: 5 and 0 give "Moved: 5", 5 and 2 give
// "Moved: 5, failed: 2".
QString MigrationStep::resultLine(qsizetype moved, qsizetype failed, bool russian) {
    if (failed == 0) return (russian ? u"Перенесено: "_s : u"Moved: "_s) + QString::number(moved);
    return russian ? u"Перенесено: "_s + QString::number(moved) + u", ошибок: "_s + QString::number(failed)
                   : u"Moved: "_s + QString::number(moved) + u", failed: "_s + QString::number(failed);
}

void MigrationStep::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::LocaleChange || event->type() == QEvent::LanguageChange) rebuild();
}

void MigrationStep::rebuild() {
    const bool ru = KitPainter::isRussian(this);
    auto pick = [ru](const QString& en, const QString& r) { return ru ? r : en; };
    if (body_) {
        layout()->removeWidget(body_);
        // Deletion is deferred because a rebuild can be triggered by a click on a button inside
        // this very body; deleting it directly would destroy the button while its handler still
        // runs.
        body_->deleteLater();
    }
    body_ = new QWidget(this);
    auto* column = new QVBoxLayout(body_);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(16);
    layout()->addWidget(body_);

    // Header.
    column->addWidget(migrationLabel(pick(u"Data migration"_s, u"Миграция данных"_s),
                                     u"color: #ffffff; font-size: 26px; font-weight: 700;"_s, body_));
    column->addWidget(migrationLabel(
        pick(u"In the previous version, models and app files lived inside the installer package. We'll move them to the new location so you don't have to download them again."_s,
             u"В прежней версии модели и файлы приложения лежали внутри установочного пакета. Перенесём их в новое расположение, чтобы не скачивать заново."_s),
        u"color: rgba(255,255,255,0.6); font-size: 14px;"_s, body_));

    // Content.
    auto* scroll = new QScrollArea(body_);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setStyleSheet(u"background: transparent;"_s);
    auto* content = new QWidget(scroll);
    // The layout is installed before setWidget, as QScrollArea requires; the cards can still be
    // added to it afterwards.
    auto* items = new QVBoxLayout(content);
    items->setContentsMargins(0, 8, 0, 8);
    items->setSpacing(14);
    scroll->setWidget(content);
    column->addWidget(scroll, 1);

    const auto& proposal = controller_->migrationProposal();
    const auto& result = controller_->migrationResult();
    const bool migrating = controller_->isMigrating();
    // Emptied first, since the blocks below fill them only when there is a proposal or a result.
    summary_.clear();
    rows_.clear();
    result_.clear();
    if (proposal) {
        auto* panel = migrationPanel(u"rgba(255,255,255,0.08)"_s, content);
        auto* inner = new QVBoxLayout(panel);
        inner->setContentsMargins(20, 16, 20, 16);
        summary_ = summaryLine(proposal->artifacts.size(), proposal->totalBytes, ru);
        inner->addWidget(migrationLabel(summary_, u"color: #ffffff; font-size: 15px; font-weight: 600; border: none;"_s, panel));
        for (const auto& [kind, artifacts] : MonolithicInstallMigrator::groupByKind(*proposal)) {
            // The summary shows the proposal's own total, while each row adds up the sizes of its
            // kind: files of 1048576 and 524288 bytes make a row of 1.5 MB.
            qint64 bytes = 0;
            for (const LegacyArtifact& a : artifacts) bytes += a.sizeBytes;
            const QString line = kindRowLine(kind, artifacts.size(), ru);
            rows_ << line;
            auto* row = new QHBoxLayout;
            row->addWidget(migrationLabel(u"📁  "_s + line, u"color: rgba(255,255,255,0.85); font-size: 14px; border: none;"_s, panel), 1);
            row->addWidget(migrationLabel(migrationMb(bytes),
                                          u"color: rgba(255,255,255,0.45); font-family: monospace; font-size: 13px; border: none;"_s,
                                          panel));
            inner->addLayout(row);
        }
        items->addWidget(panel);
    }
    // Without a result this is false, so the skip rule below can use it safely in every state.
    const bool failures = result && !result->failed.isEmpty();
    if (result) {
        const QString colour = failures ? u"#FFB74D"_s : u"#81C995"_s;
        auto* panel = migrationPanel(failures ? u"rgba(255,183,77,0.45)"_s : u"rgba(129,201,149,0.45)"_s, content);
        auto* inner = new QHBoxLayout(panel);
        inner->setContentsMargins(20, 14, 20, 14);
        result_ = resultLine(result->migrated.size(), result->failed.size(), ru);
        inner->addWidget(migrationLabel((failures ? u"⚠  "_s : u"✓  "_s) + result_,
                                        u"color: "_s + colour + u"; font-size: 15px; font-weight: 600; border: none;"_s, panel));
        items->addWidget(panel);
    }
    // Before a run both Move and Skip are offered. While files move and no result exists, neither
    // is. A result removes Move for good; with 2 failed files Skip stays until it is used, with 0
    // failed both are gone.
    offersMove_ = !result && !migrating;
    // After failures the user may still go on without them.
    offersSkip_ = offersMove_ || (failures && !controller_->migrationSkipped());
    showsProgress_ = migrating;
    if (migrating) {
        auto* bar = new QProgressBar(content);
        // An equal minimum and maximum of 0 turn the bar into a busy indicator, as no share of the
        // work is known here.
        bar->setRange(0, 0);
        bar->setTextVisible(false);
        bar->setFixedHeight(4);
        items->addWidget(bar);
        items->addWidget(migrationLabel(pick(u"Moving files..."_s, u"Перенос файлов..."_s),
                                        u"color: rgba(255,255,255,0.6); font-size: 13px;"_s, content));
    }
    // The button handlers capture the controller pointer instead of the page, so they need nothing
    // from the body that a rebuild replaces.
    OnboardingController* c = controller_;
    if (offersMove_) {
        items->addWidget(new PrimaryPillButton(pick(u"Move files"_s, u"Перенести файлы"_s),
                                               [c] { UncaughtErrors::detach(c->runMigration()); }, MaterialIcons::folder, false,
                                               content),
                         0, Qt::AlignLeft);
    }
    if (offersSkip_) {
        items->addWidget(new SecondaryPillButton(pick(u"Skip — I'll download again"_s, u"Пропустить — скачаю заново"_s),
                                                 [c] { c->skipMigration(); }, std::nullopt, content),
                         0, Qt::AlignLeft);
    }
    // Takes the spare height, so the items stay together at the top of the scroll area.
    items->addStretch(1);

    // Navigation.
    backEnabled_ = !migrating;
    // Both directions are closed during a move; going forward also needs the controller's consent.
    nextEnabled_ = !migrating && controller_->canProceed();
    auto* nav = new QHBoxLayout;
    auto* back = new SecondaryPillButton(pick(u"Back"_s, u"Назад"_s), [this] {
        if (onBack_) onBack_();
    }, MaterialIcons::chevronLeft, body_);
    back->setEnabled(backEnabled_);
    nav->addWidget(back);
    nav->addStretch(1);
    // Stays empty while Next is not allowed, so the button has nothing to run. Back always has its
    // handler and is switched with setEnabled instead.
    std::function<void()> next;
    if (nextEnabled_) {
        next = [this] {
            if (onNext_) onNext_();
        };
    }
    nav->addWidget(new PrimaryPillButton(pick(u"Next"_s, u"Далее"_s), next, MaterialIcons::arrowForward, false, body_));
    column->addLayout(nav);
}

}  // namespace varnel
