/*
 * Builds the permissions page once, then rewrites its texts, cards and Next button in refresh,
 * which runs at the end of the constructor, on a change of the controller or of InputRoads, and on
 * a language switch. A tap on a card starts work in the controller, and the cards show the outcome
 * at a later refresh; only a failure to open the sound settings is reported directly. Without a
 * controller the page still works, with unknown statuses and no action on Next. wasReady_ and
 * shownLine_ remember the last pass, so that focus moves and log lines happen on a change and not
 * at each refresh.
 */
#include "screens/onboarding/PermissionsStep.h"

#include "screens/onboarding/PermissionGapText.h"

#include "core/AppLog.h"
#include "core/UncaughtErrors.h"
#include "core/startup/CoTask.h"
#include "onboarding/OnboardingController.h"
#include "platform/InputRoads.h"
#include "screens/home/FlatTextButton.h"
#include "screens/kit/ControlLifetime.h"
#include "screens/kit/KitColors.h"
#include "screens/kit/KitPainter.h"
#include "screens/kit/PrimaryPillButton.h"
#include "screens/kit/SnackBarHost.h"
#include "screens/onboarding/AccessibilityStepCard.h"
#include "screens/onboarding/MicrophoneStepCard.h"
#include "screens/onboarding/OnboardingColumn.h"
#include "screens/onboarding/OnboardingNavigationRow.h"
#include "screens/onboarding/PermissionStateBadge.h"
#include "screens/theme/TextStyle.h"

#include <QApplication>
#include <QEvent>
#include <QLabel>
#include <QPointer>
#include <QScrollArea>
#include <QVBoxLayout>

namespace varnel {

namespace {
constexpr int kPermissionsColumnWidth = 640;

// Makes a wrapping label without text; refresh fills it in the current language.
QLabel* permissionsLabel(const TextStyle& style, QWidget* parent, const char* name) {
    auto* label = new QLabel(parent);
    label->setObjectName(QString::fromLatin1(name));
    label->setWordWrap(true);
    label->setStyleSheet(style.css());
    return label;
}
}  // namespace

// The context is moved into the member, so the body has to read context_ and not the emptied
// parameter.
PermissionsStep::PermissionsStep(OnboardingPageContext context, QWidget* parent)
    : QWidget(parent), context_(std::move(context)), lifetime_(new ControlLifetime(this)) {
    setObjectName(QStringLiteral("permissions-step"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("permissions-scroll"));
    scroll->setFrameShape(QFrame::NoFrame);
    // Lets the content follow the viewport's size, which gives the stretches at both ends of the
    // column the spare height to centre it. When the window is too low, the page scrolls instead.
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; }"));
    scroll->viewport()->setAutoFillBackground(false);
    outer->addWidget(scroll);

    // Has no parent yet; the scroll area takes ownership in setWidget below.
    auto* content = new QWidget;
    content->setAutoFillBackground(false);
    const OnboardingColumn placed = OnboardingColumn::make(content, kPermissionsColumnWidth);
    QWidget* columnWidget = placed.widget;
    QVBoxLayout* column = placed.layout;

    column->addStretch(1);
    title_ = permissionsLabel(TextStyle::of(30, 600, Qt::white, 1.2), columnWidget, "permissions-title");
    column->addWidget(title_);
    column->addSpacing(10);
    subtitle_ = permissionsLabel(TextStyle::of(15, 400, kit::secondaryText(), 1.4), columnWidget, "permissions-subtitle");
    column->addWidget(subtitle_);
    column->addSpacing(24);

    auto controller = context_.controller;
    // Both cards are given callbacks that hold this page's pointer, and they are built with a
    // parent inside the page.
    microphone_ = new MicrophoneStepCard(
        *context_.clock, [this] { requestMicrophone(); }, [this] { openMicrophoneSettings(); }, columnWidget);
    column->addWidget(microphone_);
    column->addSpacing(12);
    accessibility_ = new AccessibilityStepCard(*context_.clock, [this] { requestAccessibility(); }, columnWidget);
    column->addWidget(accessibility_);
    column->addSpacing(16);
    hint_ = permissionsLabel(TextStyle::of(13, 400, kit::tertiaryText(), 1.4), columnWidget, "permissions-hint");
    column->addWidget(hint_);
    column->addSpacing(8);
    roads_ = permissionsLabel(TextStyle::of(13, 400, kit::tertiaryText(), 1.4), columnWidget, "permissions-roads");
    column->addWidget(roads_);
    column->addSpacing(28);

    const OnboardingNavigationRow buttons = OnboardingNavigationRow::make(context_.back, columnWidget);
    back_ = buttons.back;
    back_->setObjectName(QStringLiteral("permissions-back"));
    next_ = buttons.next;
    next_->setObjectName(QStringLiteral("permissions-next"));
    column->addLayout(buttons.layout);
    column->addStretch(1);
    scroll->setWidget(content);
    // Focus given to the page as a whole lands on Next.
    setFocusProxy(next_);
    // QScrollArea::setWidget switches autoFillBackground on, so it has to be turned off again
    // after that call; the same line further up does not outlast it.
    content->setAutoFillBackground(false);

    if (controller) lifetime_->listen(controller.get(), &OnboardingController::changed, [this] { refresh(); });
    lifetime_->listen(&InputRoads::instance(), &InputRoads::changed, [this] { refresh(); });
    // Has to come last, since refresh uses the labels, cards and buttons without null checks.
    refresh();
}

// Recomputes the whole page from current state, so it may be called at any time and any number of
// times. The order matters in two places: the ordinary hint is set before the toggle command may
// replace it, and the cards get their statuses before the log line reads their badges.
void PermissionsStep::refresh() {
    const bool ru = KitPainter::isRussian(this);
    title_->setText(ru ? QStringLiteral("Разрешите Varnel\nслушать речь и вставлять текст")
                       : QStringLiteral("Allow Varnel\nto hear your voice and paste text"));
    subtitle_->setText(ru ? QStringLiteral("После этого можно диктовать в документы, чаты и заметки.")
                          : QStringLiteral("After that you can dictate into documents, chats and notes."));
    hint_->setText(ru ? QStringLiteral("Уже готово? Вернитесь в Varnel — экран обновится сам.")
                      : QStringLiteral("Already done? Switch back to Varnel — the screen will update itself."));
    back_->setLabel(ru ? QStringLiteral("Назад") : QStringLiteral("Back"));
    next_->setLabel(ru ? QStringLiteral("Далее") : QStringLiteral("Next"));
    const auto& c = context_.controller;
    // A missing controller counts as unknown status with no gap, and further down as not ready.
    const PermissionStatus mic = c ? c->microphoneStatus() : PermissionStatus::unknown;
    const PermissionStatus axs = c ? c->accessibilityStatus() : PermissionStatus::unknown;
    microphone_->showStatus(mic, c ? c->microphoneGap() : PermissionGap::none);
    accessibility_->showStatus(axs, c ? c->accessibilityGap() : PermissionGap::none);
    // Without the keyboard devices of a Wayland session, the toggle command
    // bound to a desktop shortcut still serves: the user may go on, told
    // what they give up.
    if (c && c->toggleCommandOnly()) hint_->setText(PermissionGapText::toggleCommandFallback(ru));
    // What this session's paste and hotkey go through, and what that lacks.
    const QString roads = InputRoads::instance().text(ru);
    roads_->setText(roads);
    // An empty text hides the label, so it takes up no line of its own.
    roads_->setVisible(!roads.isEmpty());
    const bool ready = c && c->permissionsReady();
    if (ready) {
        // Captures a copy of the callback and not the page, so the press does not depend on the
        // page's members. The work it starts is handed to detach rather than awaited here.
        next_->setOnPressed([next = context_.next] {
            if (next) UncaughtErrors::detach(next());
        });
        // Next takes the keyboard once it can be pressed, unless the user
        // has moved it to another control of this page.
        const QWidget* focused = QApplication::focusWidget();
        // Moves focus only on the step from not ready to ready. Later refreshes with ready still
        // true leave it alone, or each notification would pull the keyboard back to Next. During
        // construction the page is not visible yet, so a page that starts out ready relies on its
        // focus proxy instead.
        if (!wasReady_ && isVisible() && !(focused && isAncestorOf(focused))) next_->setFocus(Qt::OtherFocusReason);
    } else {
        next_->setOnPressed(nullptr);
    }
    wasReady_ = ready;
    const QString line = QStringLiteral("[permissions-screen] cards: mic=") + microphone_->badge()->label() +
                         QStringLiteral(", axs=") + accessibility_->badge()->label();
    // Refresh can run many times with nothing new, so the line is logged only when it differs from
    // the last one, for example when "mic=Needed" turns into "mic=Ready". The words come from the
    // badges, so a language switch logs a line too.
    if (line != shownLine_) {
        shownLine_ = line;
        AppLog::debugPrint(line);
    }
}

// The tap is logged before the controller is checked, so it leaves a trace even when there is
// nothing to ask.
void PermissionsStep::requestMicrophone() {
    AppLog::debugPrint(QStringLiteral("[permissions-screen] tap requestMicrophone (notDetermined path)"));
    if (context_.controller) UncaughtErrors::detach(context_.controller->requestMicrophone());
}

void PermissionsStep::openMicrophoneSettings() {
    AppLog::debugPrint(QStringLiteral("[permissions-screen] tap openMicrophoneSettings (denied path)"));
    if (!context_.controller) return;
    QFuture<bool> opened = context_.controller->openMicrophoneSettings();
    // The future yields whether the settings program could be opened. Success stays silent, while
    // false shows a notice for kNoticeMs, 4 seconds, provided a snack bar host is found for this
    // page.
    lifetime_->whenDone(opened, [this](bool ok) {
        if (ok) return;
        // The language is read when the result arrives, not at the tap, so the notice matches what
        // the page shows by then.
        const bool ru = KitPainter::isRussian(this);
        if (SnackBarHost* host = SnackBarHost::of(this)) {
            host->showMessage(ru ? QStringLiteral("Не найдена программа настроек звука (pavucontrol).")
                                 : QStringLiteral("No sound settings program was found (pavucontrol)."),
                              kNoticeMs);
        }
    });
    UncaughtErrors::detach(opened);
}

void PermissionsStep::requestAccessibility() {
    AppLog::debugPrint(QStringLiteral("[permissions-screen] tap requestAccessibility"));
    if (!context_.controller) return;
    // The coroutine lambda captures nothing and takes the controller as a parameter. The lambda
    // object is a temporary that is gone once this statement ends, so a capture would dangle after
    // the first co_await, whereas a by-value parameter lives in the coroutine's own frame. The
    // shared pointer there also keeps the controller alive across both waits, even if the page is
    // closed meanwhile.
    UncaughtErrors::detach(QFuture<void>([](std::shared_ptr<OnboardingController> controller) -> CoTask {
        QFuture<void> requested = controller->requestAccessibility();
        co_await requested;
        // Polls only after the request has finished, so the statuses are read with its effect and
        // not from before it.
        QFuture<void> polled = controller->pollPermissions();
        co_await polled;
    }(context_.controller)));
}

void PermissionsStep::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // The base class handles the event first; refresh then rewrites the texts and the labels of
    // both buttons.
    if (event->type() == QEvent::LanguageChange || event->type() == QEvent::LocaleChange) refresh();
}

}  // namespace varnel
