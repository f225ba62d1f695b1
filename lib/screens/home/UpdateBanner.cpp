/*
 * Shows the state of an app update in a card that slides open and shut by changing the widget's
 * own height. rebuild copies the service's state into the labels and buttons, then settle works
 * out the target height and either starts the tween or jumps. Each tween step goes through
 * applyHeight, which sets the height and lets placeCard position the card inside it; finish
 * announces the end. The buttons only call the service, and its changed signal leads back to
 * rebuild.
 */
#include "screens/home/UpdateBanner.h"

#include "core/AppLog.h"
#include "core/UncaughtErrors.h"
#include "screens/CubicCurve.h"
#include "screens/home/FlatTextButton.h"
#include "screens/kit/KitColors.h"
#include "screens/kit/KitPainter.h"
#include "screens/kit/MaterialIcons.h"
#include "screens/kit/PrimaryPillButton.h"
#include "screens/settings/ClockTween.h"
#include "updates/UpdateCheckService.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QProgressBar>
#include <QResizeEvent>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

namespace varnel {

namespace {

// Word wrap makes the label's height depend on its width, which is why cardHeight has to ask the
// layout for a height at a given width.
QLabel* bannerLabel(int pointSize, bool bold, const QColor& color, QWidget* parent) {
    auto* label = new QLabel(parent);
    QFont font = label->font();
    font.setPointSize(pointSize);
    font.setBold(bold);
    label->setFont(font);
    label->setWordWrap(true);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, color);
    label->setPalette(palette);
    return label;
}

void setColor(QLabel* label, const QColor& color) {
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, color);
    label->setPalette(palette);
}

}  // namespace

UpdateBanner::UpdateBanner(std::shared_ptr<UpdateCheckService> service, UiClock& clock, QWidget* parent)
    : QWidget(parent), service_(std::move(service)) {
    setObjectName(QStringLiteral("update-banner"));
    // The card's parts sit at their full height in content_; clip_ is the
    // card as far as it has opened.
    clip_ = new QWidget(this);
    // A child is cut to its parent's rectangle, so the texts are uncovered as clip_ grows instead
    // of being squeezed.
    content_ = new QWidget(clip_);
    // Starts closed; from here on the height is set by applyHeight.
    setFixedHeight(0);
    height_ = new ClockTween(clock, [this](double h) { applyHeight(int(std::lround(h))); }, this);
    connect(height_, &ClockTween::finished, this, [this] { finish(true); });
    QWidget* const card = content_;
    auto* row = new QHBoxLayout(card);
    row->setContentsMargins(14, 12, 14, 12);
    row->setSpacing(12);
    auto* icon = bannerLabel(16, false, kit::lightAccent(), card);
    icon->setText(QStringLiteral("⟳"));
    icon->setWordWrap(false);
    icon->setAlignment(Qt::AlignTop);
    row->addWidget(icon, 0, Qt::AlignTop);

    auto* texts = new QVBoxLayout;
    texts->setSpacing(4);
    title_ = bannerLabel(11, true, Qt::white, card);
    status_ = bannerLabel(10, false, kit::secondaryText(), card);
    bar_ = new QProgressBar(card);
    bar_->setTextVisible(false);
    bar_->setFixedHeight(4);
    bar_->setRange(0, 1000);
    bar_->setStyleSheet(QStringLiteral("QProgressBar{background:#3A3A3C;border:none;border-radius:2px}"
                                       "QProgressBar::chunk{background:#5B8DEF;border-radius:2px}"));
    error_ = bannerLabel(10, false, kit::danger(), card);
    error_->setObjectName(QStringLiteral("update-banner-error"));
    notes_ = bannerLabel(10, false, kit::secondaryText(), card);
    notes_->setObjectName(QStringLiteral("update-banner-notes"));
    // At most six lines; the label cuts what does not fit.
    notes_->setMaximumHeight(notes_->fontMetrics().lineSpacing() * 6);
    // Release notes are shown as written; without this the label could take tags in them for rich
    // text.
    notes_->setTextFormat(Qt::PlainText);
    for (QWidget* w : {static_cast<QWidget*>(title_), static_cast<QWidget*>(status_), static_cast<QWidget*>(bar_),
                       static_cast<QWidget*>(error_), static_cast<QWidget*>(notes_)}) {
        texts->addWidget(w);
    }
    texts->addStretch(1);
    row->addLayout(texts, 1);

    auto* buttons = new QVBoxLayout;
    buttons->setSpacing(2);
    buttons->setAlignment(Qt::AlignRight | Qt::AlignTop);
    primary_ = new PrimaryPillButton(QString(), [this] {
        // The release is dereferenced below, so an empty one has to stop here. The choice between
        // installing and opening the page is the same one that names the button in rebuild.
        if (!service_ || !service_->available()) return;
        if (service_->canInstallInApp()) {
            UncaughtErrors::detach(service_->startUpdate());
        } else {
            service_->openReleasePage(*service_->available());
        }
    }, std::nullopt, false, card);
    primary_->setObjectName(QStringLiteral("update-banner-primary"));
    restart_ = new PrimaryPillButton(QString(), [this] {
        // The result is handed to detach, since a click handler cannot wait for the restart.
        if (service_) UncaughtErrors::detach(service_->restartNow());
    }, std::nullopt, false, card);
    restart_->setObjectName(QStringLiteral("update-banner-restart"));
    notNow_ = new FlatTextButton(QString(), [this] {
        if (service_) service_->hideBanner();
    }, std::nullopt, card);
    notNow_->setObjectName(QStringLiteral("update-banner-not-now"));
    skip_ = new FlatTextButton(QString(), [this] {
        if (service_) service_->dismissVersion();
    }, std::nullopt, card);
    skip_->setObjectName(QStringLiteral("update-banner-skip"));
    buttons->addWidget(restart_, 0, Qt::AlignRight);
    buttons->addWidget(primary_, 0, Qt::AlignRight);
    buttons->addWidget(notNow_, 0, Qt::AlignRight);
    buttons->addWidget(skip_, 0, Qt::AlignRight);
    row->addLayout(buttons);

    // With this as the context, Qt drops the connection when the banner is destroyed, even if the
    // shared service lives on.
    if (service_) connect(service_.get(), &UpdateCheckService::changed, this, &UpdateBanner::rebuild);
    rebuild();
    // The first drawing does not slide.
    if (height_->isRunning()) height_->jumpTo(target_);
}

QString UpdateBanner::shortNotes(const QString& notes) {
    const QString trimmed = notes.trimmed();
    // The cut counts UTF-16 units: 250 of them become 200 plus the three dots, while exactly 200
    // stay whole.
    return trimmed.size() > 200 ? trimmed.left(200) + QStringLiteral("...") : trimmed;
}

// Runs at construction, on each change of the service and on a language change, and sets the parts
// afresh from the service. Without a service the banner stays closed.
void UpdateBanner::rebuild() {
    if (!service_) return;
    // Taken before shown_ changes, for comparison once the new state is in place.
    const bool wasOpen = isOpen();
    shown_ = service_->shouldShowBanner();
    if (!shown_ && wasOpen) {
        // Sliding away: the last picture goes with it.
        settle(true);
        // The texts are left as they were while the card closes, and openChanged(false) is left to
        // finish.
        return;
    }
    const auto& release = service_->available();
    const QString version = release ? release->latestVersion : QString();
    const UpdateApplyPhase phase = service_->phase();
    // The language is looked up at each call, so a rebuild is enough to translate the banner.
    const auto t = [this](const char* en, const char* ru) {
        return KitPainter::text(this, QString::fromUtf8(en), QString::fromUtf8(ru));
    };
    title_->setText(t("Update available: v", "Доступно обновление: v") + version);
    const std::optional<double> progress = service_->downloadProgress();
    QString status;
    switch (phase) {
    case UpdateApplyPhase::idle:
        status = t("Current version: ", "Текущая версия: ") + (release ? release->currentVersion : QString());
        break;
    case UpdateApplyPhase::preparing:
        status = t("Preparing...", "Подготовка...");
        break;
    case UpdateApplyPhase::downloading:
        status = t("Downloading...", "Загрузка...");
        // The percentage appears once the service reports progress: 0.426 gives 43 %.
        if (progress) status += u' ' + QString::number(std::lround(*progress * 100)) + u'%';
        break;
    case UpdateApplyPhase::ready:
        status = t("Update ready", "Обновление готово");
        break;
    }
    status_->setText(status);
    setColor(status_, phase == UpdateApplyPhase::idle ? kit::secondaryText() : kit::lightAccent());

    bar_->setVisible(phase == UpdateApplyPhase::downloading);
    if (progress) {
        // The range is restored first, because an earlier pass without progress may have set it to
        // 0..0, where a value of 426 could not be held.
        bar_->setRange(0, 1000);
        bar_->setValue(int(std::lround(std::clamp(*progress, 0.0, 1.0) * 1000)));
    } else {
        bar_->setRange(0, 0);  // running without a value
    }

    const bool idle = phase == UpdateApplyPhase::idle;
    const std::optional<QString>& error = service_->errorText();
    // The error and the notes belong to the idle phase and exclude each other: a failed update
    // shows the error in place of the notes.
    error_->setVisible(idle && error.has_value());
    if (idle && error) error_->setText(t("Update failed: ", "Не удалось обновить: ") + *error);
    const QString notes = release && release->releaseNotes ? shortNotes(*release->releaseNotes) : QString();
    notes_->setVisible(idle && !error && !notes.isEmpty());
    notes_->setText(notes);

    // The ready phase offers the restart alone, idle offers the other three buttons, and the
    // phases between offer none.
    restart_->setVisible(phase == UpdateApplyPhase::ready);
    restart_->setLabel(t("Restart now", "Перезапустить сейчас"));
    primary_->setVisible(idle);
    notNow_->setVisible(idle);
    skip_->setVisible(idle);
    primary_->setLabel(service_->canInstallInApp() ? t("Update", "Обновить") : t("Download", "Скачать"));
    notNow_->setLabel(t("Not now", "Не сейчас"));
    skip_->setLabel(t("Skip this version", "Пропустить эту версию"));

    // The slide starts first: showing the slot lays the banner out at its
    // width, and that new width must slide on rather than jump.
    settle(true);
    // A change to closed has left by the return above, so this reports an opening, and does so
    // when the slide starts rather than when it ends.
    if (isOpen() != wasOpen) Q_EMIT openChanged(isOpen());
}

bool UpdateBanner::isAnimating() const { return height_->isRunning(); }

int UpdateBanner::cardHeight() const {
    const QLayout* layout = content_->layout();
    // The width is at least 1, so a banner not yet laid out still gets a valid question for the
    // wrapped texts.
    return layout->hasHeightForWidth() ? layout->totalHeightForWidth(std::max(width(), 1))
                                       : layout->totalSizeHint().height();
}

// Moves the banner towards the height that shown_ and the present texts call for; shown_ must be
// up to date before the call.
void UpdateBanner::settle(bool animate) {
    // The content sits in no layout of the banner itself, so its minimum width has to be passed on
    // by hand.
    setMinimumWidth(content_->layout()->totalMinimumSize().width());
    const int target = shown_ ? cardHeight() + 2 * kGap : 0;
    placeCard();
    // The same target again leaves a running slide alone. placeCard has run before this, so
    // changed texts are laid out even when the height stays the same.
    if (target == target_) return;
    target_ = target;
    // The slide starts from the present height, so reversing it midway does not jump.
    if (animate && height() != target) {
        // Slow at both ends: the card opens and closes without a jolt.
        height_->start(height(), target, kAnimationMs, CubicCurve::easeInOut);
    } else {
        height_->jumpTo(target);
        // A jump has no slide to wait for, so the end is announced right here, without the log
        // line.
        finish(false);
    }
}

void UpdateBanner::applyHeight(int h) {
    // The height must be set before placeCard, which derives the card's place from it.
    setFixedHeight(std::max(h, 0));
    placeCard();
    update();
}

void UpdateBanner::placeCard() {
    // The gaps open first and close last; the card fills what lies between.
    const int top = std::min(kGap, height() / 2);
    // With a gap of 8, say, a height of 10 gives top 5 and no card yet, while 40 gives top 8 and a
    // card of 24.
    clip_->setGeometry(0, top, width(), std::max(0, height() - 2 * kGap));
    // The content keeps its full height whatever the clip shows, so its texts do not move during
    // the slide.
    content_->setGeometry(0, 0, width(), cardHeight());
}

void UpdateBanner::finish(bool animated) {
    if (animated) {
        AppLog::debugPrint(target_ > 0 ? QStringLiteral("[update-banner] shown: ") + QString::number(height()) +
                                             QStringLiteral(" px")
                                       : QStringLiteral("[update-banner] hidden"));
    }
    // Sent at each settling that finds the banner closed, so a receiver must cope with hearing it
    // again.
    if (!isOpen()) Q_EMIT openChanged(false);
    Q_EMIT settled();
}

void UpdateBanner::resizeEvent(QResizeEvent* event) {
    // Each step of the slide also resizes the widget, but in height alone. The width check below
    // keeps those steps from calling settle again.
    QWidget::resizeEvent(event);
    // A new width wraps the texts anew: the target follows, sliding on
    // when an animation runs, else at once.
    if (event->size().width() != event->oldSize().width()) settle(height_->isRunning());
    placeCard();
}

QString UpdateBanner::title() const { return title_->text(); }
QString UpdateBanner::status() const { return status_->text(); }
// isHidden() gives the label's own state, so a line hidden by rebuild reads as empty even though
// its old text is kept.
QString UpdateBanner::errorLine() const { return error_->isHidden() ? QString() : error_->text(); }
QString UpdateBanner::notes() const { return notes_->isHidden() ? QString() : notes_->text(); }

void UpdateBanner::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // The new wording may wrap differently; rebuild ends in settle, which adjusts the height too.
    if (event->type() == QEvent::LocaleChange || event->type() == QEvent::LanguageChange) rebuild();
}

void UpdateBanner::paintEvent(QPaintEvent*) {
    // While just the gaps are open there is no card to draw.
    if (clip_->height() <= 0) return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The half-pixel inset puts the 1 px outline on whole pixels. The frame follows clip_ and not
    // the content, so its rounded bottom edge moves with the slide.
    const QRectF r = QRectF(clip_->geometry()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath path;
    path.addRoundedRect(r, 20, 20);
    p.fillPath(path, kit::withAlpha(kit::accentStart(), 0.10));
    p.setPen(QPen(kit::withAlpha(kit::accentStart(), 0.35), 1));
    p.drawPath(path);
}

}  // namespace varnel
