/*
 * Builds a widget over a service that holds the update's state and turns its buttons into one
 * closing result, the string "skip", "later" or "update". The constructor lays out the controls
 * without data; refresh() then fills in versions, size, bar and button states, and runs again each
 * time the service signals a change. Skipping and updating are asynchronous and close through
 * closeAfter(), while postponing closes at once. Both ways share closed_, which must be set before
 * close_ is called so that the dialog reports a single result.
 */
#include "screens/RuntimeUpdateDialog.h"

#include "core/AppLog.h"
#include "core/Errors.h"
#include "core/text/TextFormat.h"
#include "runtime/RuntimeUpdateCheckService.h"
#include "screens/ReportDialogParts.h"
#include "screens/home/FlatTextButton.h"
#include "screens/kit/KitColors.h"
#include "screens/kit/KitPainter.h"
#include "screens/kit/PrimaryPillButton.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QVBoxLayout>

namespace varnel {

namespace {

// The colour goes into the WindowText role because that is the role a QLabel draws its text with.
// Wrapping is on by default here, so callers that need a single line turn it off again.
QLabel* dialogLabel(const QString& text, const QString& name, const QColor& color, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setObjectName(name);
    label->setWordWrap(true);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, color);
    label->setPalette(palette);
    return label;
}

QString versionOrUnknown(const QString& version) { return version.isEmpty() ? QStringLiteral("?") : version; }

}  // namespace

RuntimeUpdateDialog::RuntimeUpdateDialog(std::shared_ptr<RuntimeUpdateCheckService> service, bool russian,
                                         DsDialogClose close, QWidget* parent)
    : QWidget(parent), service_(std::move(service)), russian_(russian), close_(std::move(close)) {
    setObjectName(QStringLiteral("runtime-update-dialog"));
    // Child widgets inherit this locale, so it is set before any of them is made.
    setLocale(QLocale(russian_ ? QLocale::Russian : QLocale::English));
    const auto t = [this](const char* en, const char* ru) { return QString::fromUtf8(russian_ ? ru : en); };
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(24, 24, 24, 20);
    column->setSpacing(12);

    auto* head = new QHBoxLayout;
    head->setSpacing(10);
    auto* icon = dialogLabel(QStringLiteral("⟳"), QStringLiteral("runtime-update-icon"), kit::lightAccent(), this);
    QFont iconFont = icon->font();
    iconFont.setPointSize(16);
    icon->setFont(iconFont);
    icon->setWordWrap(false);
    head->addWidget(icon, 0, Qt::AlignVCenter);
    head->addWidget(ReportDialogParts::title(t("Update available", "Доступно обновление"),
                                             QStringLiteral("runtime-update-title"), this),
                    1);
    column->addLayout(head);

    auto* versionRow = new QHBoxLayout;
    versions_ = dialogLabel(QString(), QStringLiteral("runtime-update-versions"), Qt::white, this);
    // The format is fixed to rich text because refresh() writes the offered version inside bold
    // tags.
    versions_->setTextFormat(Qt::RichText);
    versionRow->addWidget(versions_, 1);
    size_ = dialogLabel(QString(), QStringLiteral("runtime-update-size"), kit::secondaryText(), this);
    // The size stays on one line; the version label beside it has the stretch and takes the
    // remaining width.
    size_->setWordWrap(false);
    versionRow->addWidget(size_, 0, Qt::AlignRight);
    column->addLayout(versionRow);

    column->addWidget(dialogLabel(t("Changed files will be downloaded automatically. Your history and settings stay "
                                    "untouched.",
                                    "Изменившиеся файлы будут докачаны автоматически. История и настройки не "
                                    "затрагиваются."),
                                  QStringLiteral("runtime-update-note"), kit::secondaryText(), this));

    bar_ = new QProgressBar(this);
    bar_->setObjectName(QStringLiteral("runtime-update-progress"));
    bar_->setTextVisible(false);
    bar_->setFixedHeight(4);
    bar_->setRange(0, 0);  // running without a value
    bar_->setStyleSheet(QStringLiteral("QProgressBar{background:#3A3A3C;border:none;border-radius:2px}"
                                       "QProgressBar::chunk{background:#5B8DEF;border-radius:2px}"));
    column->addWidget(bar_);

    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    buttons->addStretch(1);
    skip_ = new FlatTextButton(t("Skip", "Пропустить"), [this] { skip(); }, std::nullopt, this);
    skip_->setObjectName(QStringLiteral("runtime-update-skip"));
    later_ = new FlatTextButton(t("Later", "Позже"), [this] { later(); }, std::nullopt, this);
    later_->setObjectName(QStringLiteral("runtime-update-later"));
    update_ = new PrimaryPillButton(t("Update", "Обновить"), [this] { update(); }, std::nullopt, false, this);
    update_->setObjectName(QStringLiteral("runtime-update-update"));
    buttons->addWidget(skip_, 0, Qt::AlignVCenter);
    buttons->addWidget(later_, 0, Qt::AlignVCenter);
    buttons->addLayout(ReportDialogParts::besidePrimary(update_));
    column->addLayout(buttons);

    // With this dialog as the receiver, the connection ends when the dialog is destroyed, even if
    // the shared service lives on.
    if (service_) connect(service_.get(), &RuntimeUpdateCheckService::changed, this, &RuntimeUpdateDialog::refresh);
    // The first call is needed because the signal reports only later changes; without it the
    // labels would stay empty and the bar visible.
    refresh();
}

QString RuntimeUpdateDialog::sizeText(qint64 bytes) {
    // One MB is counted as 1048576 bytes here. 524288 bytes give 0.5 and keep one decimal, while
    // 5242880 bytes give 5 and are shown without decimals.
    const double mb = double(bytes) / 1048576.0;
    return formatFixed(mb, bytes < 1048576 ? 1 : 0);
}

void RuntimeUpdateDialog::refresh() {
    // A missing service counts as empty versions, zero bytes and not applying, so both versions
    // show as "?" and the size and bar are hidden.
    const QString cached = service_ ? service_->cachedVersion() : QString();
    const QString offered = service_ ? service_->offeredVersion() : QString();
    // The version strings are escaped because the label renders rich text; a "<" in one of them
    // would otherwise be read as markup.
    versions_->setText(QStringLiteral("v") + versionOrUnknown(cached).toHtmlEscaped() + QStringLiteral("  →  <b>v") +
                       versionOrUnknown(offered).toHtmlEscaped() + QStringLiteral("</b>"));
    const qint64 bytes = service_ ? service_->pendingBytes() : 0;
    size_->setText(bytes > 0 ? QStringLiteral("~") + sizeText(bytes) + (russian_ ? QStringLiteral(" МБ") : QStringLiteral(" MB"))
                             : QString());
    size_->setVisible(bytes > 0);
    const bool applying = service_ && service_->isApplying();
    bar_->setVisible(applying);
    skip_->setEnabled(!applying);
    later_->setEnabled(!applying);
    update_->setEnabled(!applying);
    // While the update is applied the button also loses its handler, not just its enabled state.
    // The handler is put back by the first refresh after applying ends, so this depends on the
    // service signalling that change.
    update_->setOnPressed(applying ? std::function<void()>() : [this] { update(); });
}

void RuntimeUpdateDialog::closeAfter(QFuture<void> step, const char* what) {
    // The step can outlive the dialog, so both continuations check this guarded pointer before
    // they touch a member. They also check closed_: if later() runs while a skip is still pending,
    // the dialog closes with "later" and the finished skip does nothing more.
    QPointer<RuntimeUpdateDialog> self(this);
    // The name is copied into a QString that the continuations own, so they don't depend on the
    // caller's pointer.
    const QString name = QString::fromLatin1(what);
    step.then(this, [self, name] {
            if (self && !self->closed_) {
                self->closed_ = true;
                self->close_(name);
            }
        })
        .onFailed(this, [self, name](const std::exception& e) {
            // A failed step is logged and then closes the dialog with the same name as a
            // successful one, so the result tells which action was chosen, not whether it worked.
            AppLog::debugPrint(QStringLiteral("[RuntimeUpdateDialog] ") + name + QStringLiteral(" failed: ") + errorText(e));
            if (self && !self->closed_) {
                self->closed_ = true;
                self->close_(name);
            }
        });
}

void RuntimeUpdateDialog::skip() {
    if (!service_ || closed_) return;
    closeAfter(service_->dismissCurrentVersion(), "skip");
}

void RuntimeUpdateDialog::later() {
    if (!service_ || closed_) return;
    // Postponing returns no future to wait for, so the dialog closes directly instead of going
    // through closeAfter().
    service_->postpone();
    closed_ = true;
    close_(QStringLiteral("later"));
}

void RuntimeUpdateDialog::update() {
    // The isApplying() test keeps a second call from starting the update again while the first is
    // running.
    if (!service_ || closed_ || service_->isApplying()) return;
    closeAfter(service_->applyUpdate(), "update");
}

QFuture<QVariant> RuntimeUpdateDialog::show(QWidget* context, std::shared_ptr<RuntimeUpdateCheckService> service) {
    // Without a context widget there is no language to read, and the dialog falls back to English.
    const bool russian = context && KitPainter::isRussian(context);
    // The builder captures the service and the language by value, so it doesn't rely on this
    // function's locals still being there when it is called.
    return showDsDialog(
        context, [=](const DsDialogClose& close) { return new RuntimeUpdateDialog(service, russian, close); },
        kMaxWidth, false);
}

}  // namespace varnel
