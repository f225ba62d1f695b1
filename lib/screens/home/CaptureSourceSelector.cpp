/*
 * A dock button that shows the current capture source and opens a menu of sources above itself on
 * hover. Entering the button opens the menu at once, and leaving the button or the menu schedules
 * a delayed close. closeGeneration_ links the two: entering, leaving and closing raise it, and a
 * scheduled close acts if the number is still its own. Picking a source closes the menu and
 * reports the choice but leaves source_ as it is, so the owner has to answer with setState() for
 * the button to change.
 */
#include "screens/home/CaptureSourceSelector.h"

#include "screens/UiClock.h"
#include "screens/home/SourceOptionButton.h"
#include "screens/kit/KitColors.h"
#include "screens/kit/KitPainter.h"

#include <QEvent>
#include <QPainter>
#include <QVBoxLayout>

namespace varnel {

namespace {

constexpr char32_t kSelectorMicIcon = 0xE029;      // mic
constexpr char32_t kSelectorSystemIcon = 0xE050;   // volume_up
constexpr char32_t kSelectorFileIcon = 0xEB82;     // audio_file
constexpr char32_t kSelectorMeetingIcon = 0xE7FB;  // people

// The menu's frame: a dark rounded column with a hairline border.
class SourceMenuFrame : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(kit::hairline(), 1));
        p.setBrush(kit::surface());
        p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 24, 24);
    }
};

}  // namespace

CaptureSourceSelector::CaptureSourceSelector(CaptureSource source, bool systemAudioAvailable, Callbacks callbacks,
                                             QWidget* parent)
    : DockButton(iconOf(source), QString(), [this] {
          // callbacks_ is read at the moment of the tap, so it doesn't matter that the member is
          // set up after the base class, and callbacks given later through setCallbacks() take
          // effect.
          if (callbacks_.onTap) callbacks_.onTap();
      }, parent), source_(source), systemAudio_(systemAudioAvailable),
      callbacks_(std::move(callbacks)) {
    setObjectName(QStringLiteral("capture-source-selector"));
    // The label depends on this widget's language, so the base class starts with an empty one and
    // gets the real one here.
    retranslate();
}

// The menu is a child of the window and not of this button, so it would outlive the button without
// this. If the window has already deleted it, the QPointer is null and the delete does nothing.
CaptureSourceSelector::~CaptureSourceSelector() { delete menu_.data(); }

char32_t CaptureSourceSelector::iconOf(CaptureSource source) {
    switch (source) {
    case CaptureSource::mic: return kSelectorMicIcon;
    case CaptureSource::systemAudio: return kSelectorSystemIcon;
    case CaptureSource::file: return kSelectorFileIcon;
    }
    return kSelectorMicIcon;
}

QString CaptureSourceSelector::nameOf(CaptureSource source) const {
    switch (source) {
    case CaptureSource::mic: return KitPainter::text(this, QStringLiteral("Microphone"), QStringLiteral("Микрофон"));
    case CaptureSource::systemAudio:
        return KitPainter::text(this, QStringLiteral("System audio"), QStringLiteral("Звук компьютера"));
    case CaptureSource::file: return KitPainter::text(this, QStringLiteral("File"), QStringLiteral("Файл"));
    }
    return QString();
}

void CaptureSourceSelector::setState(CaptureSource source, bool systemAudioAvailable) {
    if (source == source_ && systemAudioAvailable == systemAudio_) return;
    source_ = source;
    systemAudio_ = systemAudioAvailable;
    retranslate();
    // The options take their selected and disabled looks when they are created, so an open menu is
    // rebuilt to show the new state.
    if (isMenuOpen()) {
        closeMenu();
        openMenu();
    }
}

void CaptureSourceSelector::retranslate() {
    setIcon(iconOf(source_));
    setLabel(KitPainter::text(this, QStringLiteral("Source: "), QStringLiteral("Источник: ")) + nameOf(source_));
}

void CaptureSourceSelector::changeEvent(QEvent* event) {
    if (event->type() == QEvent::LocaleChange || event->type() == QEvent::LanguageChange) retranslate();
    DockButton::changeEvent(event);
}

void CaptureSourceSelector::enterEvent(QEnterEvent* event) {
    DockButton::enterEvent(event);
    // Coming back from the menu to the button calls off the close that leaving the menu scheduled.
    ++closeGeneration_;
    openMenu();
}

void CaptureSourceSelector::leaveEvent(QEvent* event) {
    DockButton::leaveEvent(event);
    scheduleClose();
}

bool CaptureSourceSelector::eventFilter(QObject* watched, QEvent* event) {
    // The menu is a separate widget in the window, so its enter and leave events reach this class
    // through the filter.
    if (watched == menu_) {
        if (event->type() == QEvent::Enter) ++closeGeneration_;
        else if (event->type() == QEvent::Leave) scheduleClose();
    }
    return DockButton::eventFilter(watched, event);
}

void CaptureSourceSelector::scheduleClose() {
    // If leaving the button makes this 5 and the pointer reaches the menu within the delay, the
    // number becomes 6 and the callback holding 5 returns without closing.
    const quint64 generation = ++closeGeneration_;
    QPointer<CaptureSourceSelector> self(this);
    clock().after(kCloseDelayMs).then(this, [self, generation] {
        if (!self || generation != self->closeGeneration_) return;
        // Still under the pointer (a leave into a child): stay open.
        if (self->underMouse() || (self->menu_ && self->menu_->underMouse())) return;
        self->closeMenu();
    });
}

bool CaptureSourceSelector::isMenuOpen() const { return menu_ && menu_->isVisible(); }

QList<SourceOptionButton*> CaptureSourceSelector::menuOptions() const { return isMenuOpen() ? options_ : QList<SourceOptionButton*>{}; }

void CaptureSourceSelector::openMenu() {
    // A hover while the menu is open must not create a second one. A button that is itself the
    // window has no surrounding widget to put the menu in.
    if (isMenuOpen() || !window() || window() == this) return;
    // Child widgets are clipped to their parent, so the menu belongs to the window to be able to
    // reach above the dock.
    auto* frame = new SourceMenuFrame(window());
    frame->setObjectName(QStringLiteral("capture-source-menu"));
    frame->installEventFilter(this);
    auto* column = new QVBoxLayout(frame);
    column->setContentsMargins(4, 4, 4, 4);
    column->setSpacing(4);
    options_.clear();
    const QString unavailable =
        KitPainter::text(this, QStringLiteral(" — unavailable on this system"), QStringLiteral(" — недоступно на этой системе"));
    for (CaptureSource s : {CaptureSource::mic, CaptureSource::systemAudio, CaptureSource::file}) {
        const bool disabled = s == CaptureSource::systemAudio && !systemAudio_;
        auto* option = new SourceOptionButton(iconOf(s), disabled ? kit::white(0.3) : kit::white(1.0), s == source_, disabled,
                                              [this, s] { choose(s); }, frame);
        option->setObjectName(QStringLiteral("source-option-") + enumId(s));
        option->setToolTip(nameOf(s) + (disabled ? unavailable : QString()));
        option->setAccessibleName(option->toolTip());
        column->addWidget(option);
        options_ << option;
    }
    // The meeting is not a CaptureSource, so its option is not marked as selected and skips
    // choose() for a callback of its own.
    auto* meeting = new SourceOptionButton(kSelectorMeetingIcon, kit::lightAccent(), false, false, [this] {
        closeMenu();
        if (callbacks_.onMeeting) callbacks_.onMeeting();
    }, frame);
    meeting->setObjectName(QStringLiteral("source-option-meeting"));
    meeting->setToolTip(KitPainter::text(this, QStringLiteral("Meeting"), QStringLiteral("Встреча")));
    meeting->setAccessibleName(meeting->toolTip());
    column->addWidget(meeting);
    options_ << meeting;
    // The position below is worked out from the frame's width and height, so its size has to be
    // settled first.
    frame->adjustSize();
    // The menu is centred over the button, 8 px above it: a top centre at (300, 500) and a 56 by
    // 200 frame put its corner at (272, 292).
    const QPoint top = mapTo(window(), QPoint(width() / 2, 0));
    frame->move(top.x() - frame->width() / 2, top.y() - frame->height() - 8);
    frame->raise();
    frame->show();
    menu_ = frame;
}

void CaptureSourceSelector::closeMenu() {
    // This voids a scheduled close, which could otherwise shut a menu opened after this one.
    ++closeGeneration_;
    // The list holds plain pointers to the frame's children, so it is emptied before the frame
    // goes.
    options_.clear();
    if (menu_) {
        menu_->hide();
        // The call may come from a click on one of the menu's own options, so the frame is deleted
        // later, once that handler has returned.
        menu_->deleteLater();
        menu_ = nullptr;
    }
}

void CaptureSourceSelector::choose(CaptureSource source) {
    // The menu is closed before the callback, so a setState() made from it finds no open menu to
    // rebuild.
    closeMenu();
    if (callbacks_.onSourceChanged) callbacks_.onSourceChanged(source);
}

}  // namespace varnel
