/*
 * Draws one record as a card and handles its clicks, keys, menu and swipe to delete. The card
 * itself paints the panel behind a swipe; a child face slides over it and calls back into
 * paintFace for the rest. Animations are kept as start times on the clock: handlers set a start
 * time and call startFrames, and frame derives opacity, offset and gap from the time passed, then
 * stops the timer once nothing moves. A completed swipe runs in order through slide, gap closing
 * and the delete action.
 */
#include "screens/history/HistoryEntryCard.h"

#include "core/l10n/AppLocalizations.h"
#include "screens/CubicCurve.h"
#include "screens/UiClock.h"
#include "screens/history/HistoryActionMenu.h"
#include "screens/history/RecordPlayerBar.h"
#include "screens/kit/KitColors.h"
#include "screens/kit/KitControl.h"
#include "screens/kit/KitPainter.h"
#include "screens/kit/MaterialIcons.h"
#include "screens/theme/TextStyle.h"
#include "screens/theme/ThemeTokens.h"

#include <QFontMetricsF>
#include <QGraphicsOpacityEffect>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QRegularExpression>
#include <QTextLayout>
#include <QTimer>
#include <QToolTip>

#include <cmath>

namespace varnel {

namespace {

// heightFor, placeChildren and paintFace share these sizes; the painted rows fit the card's height
// just as long as all three use the same ones.
constexpr int kCardPadding = 20;
constexpr int kCardTopRow = 20;
constexpr int kCardBottomRow = 28;
constexpr double kCardTextSize = 15;
constexpr int kCardLineHeight = 23;  // 15 px at 1.5
constexpr char32_t kCardPushPin = 0xF10D;
constexpr char32_t kCardEditNote = 0xE745;
constexpr char32_t kCardMoreHoriz = 0xE5D3;
constexpr char32_t kCardOpenInNew = 0xE89E;

// One font for measuring and for drawing, so the line count matches what is painted.
QFont historyCardTextFont() {
    QFont f(TextStyle::interfaceFamily());
    f.setPixelSize(static_cast<int>(kCardTextSize));
    return f;
}

// A 14 px icon of the card's bottom row (18 px for the menu) that runs its
// action when pressed; dimmed until the pointer is over the card.
class HistoryCardIcon : public KitControl {
public:
    // The drawing is passed in as a function and called at each paint, so an icon can follow the
    // card's current state. It must not be empty, as paintEvent calls it unchecked; onTap may be.
    HistoryCardIcon(std::function<void(QPainter&, const QRectF&)> painter, const QString& tooltip, std::function<void()> onTap,
                    int box, QWidget* parent)
        : KitControl(parent), painter_(std::move(painter)), onTap_(std::move(onTap)) {
        setToolTip(tooltip);
        setAccessibleName(tooltip);
        setFixedSize(box, box);
    }
    void setTooltipText(const QString& text) {
        setToolTip(text);
        setAccessibleName(text);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        painter_(p, QRectF(rect()));
        paintFocusRing(p, rect(), 6);
    }
    void activate() override {
        KitControl::activate();
        if (onTap_) onTap_();
    }

private:
    std::function<void(QPainter&, const QRectF&)> painter_;
    std::function<void()> onTap_;
};

// The glyph's outline only (the icon font has no outlined pin).
void historyCardStrokedIcon(QPainter& painter, const QRectF& box, char32_t icon, double size, const QColor& color) {
    const std::optional<QString> family = MaterialIcons::family();
    // Without an icon font there is no glyph to trace, and nothing is drawn.
    if (!family) return;
    QFont font(*family);
    // Qt needs a pixel size above zero.
    font.setPixelSize(std::max(1, static_cast<int>(std::lround(size))));
    const QString glyph = QString::fromUcs4(&icon, 1);
    QPainterPath path;
    path.addText(0, 0, font, glyph);
    const QRectF bounds = path.boundingRect();
    // Centres the glyph by its real outline, since the text origin and the font's own margins
    // would put it off centre.
    path.translate(box.center() - bounds.center());
    painter.save();
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(color, 1.3));
    painter.drawPath(path);
    painter.restore();
}

// The face: everything of the card but the swipe background; it moves while
// the card is swiped.
class HistoryCardFace : public QWidget {
public:
    HistoryCardFace(HistoryEntryCard* card) : QWidget(card), card_(card) { setAttribute(Qt::WA_TransparentForMouseEvents, false); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        card_->paintFace(p, rect());
    }
    // An ignored mouse event goes on to the parent, so the card sees presses on its face and
    // handles click and swipe in its own coordinates, which stay put while the face moves.
    void mousePressEvent(QMouseEvent* e) override { e->ignore(); }
    void mouseMoveEvent(QMouseEvent* e) override { e->ignore(); }
    void mouseReleaseEvent(QMouseEvent* e) override { e->ignore(); }

private:
    HistoryEntryCard* card_;
};

}  // namespace

// An unknown mode gives an empty label, which paintFace and topRowIconRect both take to mean that
// there is no tag and no space for one.
QString HistoryEntryCard::categoryLabel(const QString& mode, bool russian) {
    if (mode == QLatin1String("dictation")) return russian ? QStringLiteral("Диктовка") : QStringLiteral("Dictation");
    if (mode == QLatin1String("note")) return russian ? QStringLiteral("Заметка") : QStringLiteral("Note");
    if (mode == QLatin1String("message")) return russian ? QStringLiteral("Сообщение") : QStringLiteral("Message");
    if (mode == QLatin1String("planning")) return russian ? QStringLiteral("Планирование") : QStringLiteral("Planning");
    if (mode == QLatin1String("meeting")) return russian ? QStringLiteral("Встреча") : QStringLiteral("Meeting");
    return QString();
}

QColor HistoryEntryCard::categoryColor(const QString& mode) {
    if (mode == QLatin1String("dictation")) return kit::rgb(0x8AB4F8);
    if (mode == QLatin1String("note")) return kit::rgb(0xD49EFF);
    if (mode == QLatin1String("message")) return kit::rgb(0xFFB340);
    if (mode == QLatin1String("planning")) return kit::rgb(0x30D158);
    if (mode == QLatin1String("meeting")) return kit::rgb(0x5B8DEF);
    return kit::rgb(0x9CA3AF);
}

// Minutes are not split into hours: 3725 s gives 62:05. A negative duration shows as 00:00.
QString HistoryEntryCard::formatRecordDuration(qint64 seconds) {
    seconds = std::max<qint64>(0, seconds);
    return QStringLiteral("%1:%2").arg(seconds / 60, 2, 10, QLatin1Char('0')).arg(seconds % 60, 2, 10, QLatin1Char('0'));
}

// Runs of white space count as one separator, so "  one   two " has 2 words; blank text has 0.
int HistoryEntryCard::wordCount(const QString& text) {
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty()) return 0;
    static const QRegularExpression space(QStringLiteral("\\s+"));
    return static_cast<int>(trimmed.split(space, Qt::SkipEmptyParts).size());
}

// The original text is used when there is no processed text at all; a processed text that is
// present but empty is still the one shown.
QString HistoryEntryCard::shownText(const TranscriptionRecord& record) { return record.processedText.value_or(record.text); }

namespace {
// The lines the card's text takes at a text width: 1 or 2.
int historyCardTextLines(const QString& text, double width) {
    // A line break takes two lines whatever follows it. heightFor and paintFace both ask here, so
    // the reserved height and the painted lines agree.
    if (text.contains(QLatin1Char('\n'))) return 2;
    static const QFontMetricsF metrics(historyCardTextFont());  // main thread only
    return metrics.horizontalAdvance(text) <= width ? 1 : 2;
}
}  // namespace

// Gives the height before any card exists, from the width the card will have. One line takes 20 +
// 20 + 12 + 23 + 16 + 28 + 20 = 139, two take 162, each plus kBottomGap.
int HistoryEntryCard::heightFor(const TranscriptionRecord& record, int width) {
    const int lines = historyCardTextLines(shownText(record), std::max(1, width - 2 * kCardPadding));
    return kCardPadding + kCardTopRow + 12 + lines * kCardLineHeight + 16 + kCardBottomRow + kCardPadding + kBottomGap;
}

// The clock is kept as a pointer and read by the animations, so it must outlive the card. A
// negative entranceIndex shows the card at once; otherwise the index sets how long the entrance
// waits.
HistoryEntryCard::HistoryEntryCard(TranscriptionRecord record, int entranceIndex, Actions actions, UiClock& clock,
                                   std::shared_ptr<RecordPlaybackService> playback, QWidget* parent)
    : QWidget(parent), record_(std::move(record)), entranceIndex_(entranceIndex), actions_(std::move(actions)), clock_(&clock),
      playback_(std::move(playback)), frames_(new QTimer(this)) {
    setObjectName(QStringLiteral("history-entry-card"));
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    setMouseTracking(true);
    // The face comes first because the icons and the player are its children and move with it.
    face_ = new HistoryCardFace(this);
    fade_ = new QGraphicsOpacityEffect(face_);
    fade_->setOpacity(1.0);
    face_->setGraphicsEffect(fade_);
    // An enabled effect makes Qt render the face through an extra pixmap, so it is switched on
    // just for the entrance fade.
    fade_->setEnabled(false);
    frames_->setInterval(16);
    connect(frames_, &QTimer::timeout, this, &HistoryEntryCard::frame);

    // hoverProgress in these painters is the card's, not the icon's, so all the icons brighten as
    // soon as the pointer is over the card.
    copy_ = new HistoryCardIcon(
        [this](QPainter& p, const QRectF& box) {
            MaterialIcons::paint(p, box, MaterialIcons::contentCopy, 14, kit::mix(kit::tertiaryText(), Qt::white, hoverProgress()));
        },
        russian() ? QStringLiteral("Копировать") : QStringLiteral("Copy"), [this] { if (actions_.onCopy) actions_.onCopy(); }, 22,
        face_);
    copy_->setObjectName(QStringLiteral("card-copy"));
    // The pinned flag is read at paint time, so an update is enough after a change. The tooltip
    // starts empty because placeChildren sets it.
    pin_ = new HistoryCardIcon(
        [this](QPainter& p, const QRectF& box) {
            if (record_.pinned) {
                MaterialIcons::paint(p, box, kCardPushPin, 14, kit::lightAccent());
            } else {
                historyCardStrokedIcon(p, box, kCardPushPin, 14, kit::mix(kit::tertiaryText(), Qt::white, hoverProgress()));
            }
        },
        QString(), [this] { if (actions_.onTogglePin) actions_.onTogglePin(); }, 22, face_);
    pin_->setObjectName(QStringLiteral("card-pin"));
    menuButton_ = new HistoryCardIcon(
        [this](QPainter& p, const QRectF& box) {
            MaterialIcons::paint(p, box, kCardMoreHoriz, 18, kit::mix(kit::tertiaryText(), Qt::white, hoverProgress()));
        },
        russian() ? QStringLiteral("Ещё") : QStringLiteral("More"), [this] { openMenu(); }, 26, face_);
    menuButton_->setObjectName(QStringLiteral("card-menu"));
    // Must follow the creation of the three icons, since it ends in placeChildren, which moves
    // them.
    rebuildBottomRow();

    if (entranceIndex_ < 0) {
        entranceDone_ = true;
    } else {
        fade_->setEnabled(true);
        fade_->setOpacity(0.0);
        std::weak_ptr<bool> alive = alive_;
        // Cards start one after another: index 3 waits three times kEntranceStaggerMs. The card is
        // the continuation's context and the weak pointer is checked as well, so a card deleted
        // during the wait is not touched.
        clock_->after(entranceIndex_ * kEntranceStaggerMs).then(this, [this, alive] {
            if (alive.expired()) return;
            // Time counts from the end of the wait. Until then the start is negative and the card
            // stays fully transparent.
            entranceStartMs_ = clock_->nowMs();
            startFrames();
            frame();
        });
    }
}

HistoryEntryCard::~HistoryEntryCard() { *alive_ = false; }

bool HistoryEntryCard::russian() const { return KitPainter::isRussian(this); }

// Paths are compared before the record is replaced. The player is rebuilt just when one of them
// changed, so pinning a record does not tear down a player in use.
void HistoryEntryCard::setRecord(const TranscriptionRecord& record) {
    const bool pathsChanged = record.audioPath != record_.audioPath || record.sourceFilePath != record_.sourceFilePath;
    record_ = record;
    if (pathsChanged) rebuildBottomRow();
    // Also needed without new paths: the pin's tooltip and the width of the duration text depend
    // on the record.
    placeChildren();
    update();
    face_->update();
    pin_->update();
}

// Replaces the player to match the record. The audio path has priority and the source file's path
// is used when it is absent; without a path, or with an empty one, there is no player and
// paintFace draws the duration in its place.
void HistoryEntryCard::rebuildBottomRow() {
    delete player_;
    player_ = nullptr;
    const std::optional<QString> path = record_.audioPath ? record_.audioPath : record_.sourceFilePath;
    if (path && !path->isEmpty()) {
        player_ = new RecordPlayerBar(*path, true, record_.audioPath.has_value(), playback_, face_);
        // Seconds are passed on as thousandths: 12 becomes 12000.
        player_->setRecordedDuration(record_.durationSeconds * 1000);
        // A child added to a widget that is already visible stays hidden until it is shown.
        player_->setVisible(true);
    }
    placeChildren();
}

// Finished gives 1, still waiting gives 0, and between them the elapsed share of kEntranceMs is
// eased.
double HistoryEntryCard::entranceProgress() const {
    if (entranceDone_) return 1.0;
    if (entranceStartMs_ < 0) return 0.0;
    const double t = std::clamp(double(clock_->nowMs() - entranceStartMs_) / kEntranceMs, 0.0, 1.0);
    return CubicCurve::emphasizedEaseOut.transform(t);
}

// Moves from the value held when the hover last changed towards its target: from 0.4 to 1 at an
// eased time of 0.5 it is 0.7. After kHoverMs the clamp keeps it at the target.
double HistoryEntryCard::hoverProgress() const {
    const double t = std::clamp(double(clock_->nowMs() - hoverChangedMs_) / kHoverMs, 0.0, 1.0);
    return hoverFrom_ + (hoverTo_ - hoverFrom_) * CubicCurve::emphasizedEaseOut.transform(t);
}

void HistoryEntryCard::startFrames() {
    // Starting a running timer again would restart its interval and delay the next frame.
    if (!frames_->isActive()) frames_->start();
}

// One step of all running animations. Each block sets busy while it still needs frames; progress
// comes from the clock and not from counting ticks, so late or dropped ticks do not slow an
// animation down.
void HistoryEntryCard::frame() {
    bool busy = false;
    if (!entranceDone_ && entranceStartMs_ >= 0) {
        const double e = entranceProgress();
        fade_->setOpacity(e);
        if (clock_->nowMs() - entranceStartMs_ >= kEntranceMs) {
            entranceDone_ = true;
            fade_->setOpacity(1.0);
            fade_->setEnabled(false);
        } else {
            busy = true;
        }
    }
    // Hover needs no state here, as hoverProgress works it out when painting; the timer just has
    // to keep repainting.
    if (clock_->nowMs() - hoverChangedMs_ < kHoverMs) busy = true;
    if (swipeOutStartMs_ >= 0) {
        const double t = std::clamp(double(clock_->nowMs() - swipeOutStartMs_) / kSwipeOutMs, 0.0, 1.0);
        // Slides evenly from the release point to one full width left: with a width of 600 and a
        // start at -240, halfway is -420.
        swipeOffset_ = swipeOutFrom_ + (-width() - swipeOutFrom_) * t;
        // The gap starts closing at the slide's planned end, not at the time of this frame, so a
        // late frame does not lengthen the whole removal.
        if (t >= 1.0) {
            // Slid out: the gap it leaves closes next.
            gapCloseStartMs_ = swipeOutStartMs_ + kSwipeOutMs;
            swipeOutStartMs_ = -1;
        }
        busy = true;
    }
    if (gapCloseStartMs_ >= 0) {
        const double t = std::clamp(double(clock_->nowMs() - gapCloseStartMs_) / kGapCloseMs, 0.0, 1.0);
        gapFactor_ = 1.0 - CubicCurve::easeOut.transform(t);
        // Sent on each frame of the closing, with gapFactor_ going from 1 to 0. A receiver must
        // not delete the card directly, because this method goes on using its members.
        Q_EMIT gapChanged();
        if (t >= 1.0) {
            // Cleared before the action is queued, so a later frame cannot run the deletion a
            // second time.
            gapCloseStartMs_ = -1;
            gapFactor_ = 0.0;
            frames_->stop();
            placeChildren();
            update();
            if (actions_.onDelete) {
                // The list may delete this card; run the action after this frame.
                auto action = actions_.onDelete;
                // The copied action is queued without the card as context, so it still runs if the
                // card is gone by then.
                QTimer::singleShot(0, action);
            }
            return;
        }
        busy = true;
    }
    placeChildren();
    update();
    face_->update();
    copy_->update();
    pin_->update();
    menuButton_->update();
    if (!busy) frames_->stop();
}

// Places the face and its controls from the current offsets, and is called after a change of size,
// record, language or animation state.
void HistoryEntryCard::placeChildren() {
    // The card enters from a tenth of its height below its place: at half progress, 160 high, it
    // is 8 px down.
    const double slide = entranceDone_ ? 0.0 : (1.0 - entranceProgress()) * 0.1 * height();
    face_->setGeometry(QRect(static_cast<int>(std::lround(swipeOffset_)), static_cast<int>(std::lround(slide)), width(),
                             std::max(0, height() - kBottomGap)));
    const int rowY = face_->height() - kCardPadding - kCardBottomRow;
    int x = kCardPadding;
    if (player_) {
        const QSize hint = player_->sizeHint();
        player_->setGeometry(x, rowY + (kCardBottomRow - hint.height()) / 2, hint.width(), hint.height());
        x += hint.width();
    } else {
        QFont f(TextStyle::interfaceFamily());
        f.setPixelSize(12);
        // Reserves the width of the duration that paintFace draws, so text and font size must
        // match the ones there.
        x += static_cast<int>(std::ceil(QFontMetricsF(f).horizontalAdvance(QStringLiteral("▶ ") + formatRecordDuration(record_.durationSeconds))));
    }
    // A 14 px glyph in a 22 px box has 4 px of empty border, so moving the box 4 px left makes the
    // visible gap 8.
    x += 8 - 4;
    copy_->move(x, rowY + (kCardBottomRow - copy_->height()) / 2);
    // The boxes touch: the two empty borders of 4 px already make a visible gap of 8.
    x += copy_->width() + 8 - 8;
    pin_->move(x, rowY + (kCardBottomRow - pin_->height()) / 2);
    static_cast<HistoryCardIcon*>(pin_)->setTooltipText(
        record_.pinned ? (russian() ? QStringLiteral("Открепить") : QStringLiteral("Unpin"))
                       : (russian() ? QStringLiteral("Закрепить") : QStringLiteral("Pin")));
    // The 18 px glyph in its 26 px box also has a 4 px border; the added 4 lines the glyph up with
    // the padding.
    menuButton_->move(face_->width() - kCardPadding - menuButton_->width() + 4, rowY + (kCardBottomRow - menuButton_->height()) / 2);
}

void HistoryEntryCard::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    placeChildren();
}

// The top row's icons are painted, not widgets, so event needs their places for tooltips. The
// steps must mirror those in paintFace: with a file icon and a tag text 50 wide, x goes 20, 42,
// 116. A missing icon gives a null rectangle, which contains no point.
QRect HistoryEntryCard::topRowIconRect(int which) const {
    // 0: the file icon, 1: the self-correction icon (its place after the tag).
    int x = kCardPadding;
    const bool file = record_.sourceKind != TranscriptionSourceKind::live;
    if (which == 0) return file ? QRect(x, kCardPadding + 3, 14, 14) : QRect();
    if (file) x += 14 + 8;
    const QString tag = categoryLabel(record_.mode, russian());
    if (!tag.isEmpty()) {
        x += static_cast<int>(std::ceil(KitPainter::textSize(tag, TextStyle::of(11, 500, Qt::white)).width())) + 16 + 8;
    }
    return record_.hadSelfCorrection ? QRect(x, kCardPadding + 2, 16, 16) : QRect();
}

void HistoryEntryCard::paintEvent(QPaintEvent*) {
    // Below half a pixel of offset the face covers the panel.
    if (swipeOffset_ >= -0.5) return;
    // Revealed behind a swiped card: a red-tinted panel with a delete icon.
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF box(0, 0, width(), std::max(0, height() - kBottomGap));
    // A card no higher than its bottom gap has no panel to draw.
    if (box.height() < 1) return;
    p.setPen(Qt::NoPen);
    p.setBrush(kit::withAlpha(kit::danger(), 0.22));
    p.drawRoundedRect(box, 16, 16);
    MaterialIcons::paint(p, QRectF(box.right() - 56, box.top(), 40, box.height()), MaterialIcons::deleteIcon, 22, Qt::white);
}

// Paints the face in its own coordinates. The menu button's position is used below, so
// placeChildren must have run before.
void HistoryEntryCard::paintFace(QPainter& p, const QRect& faceRect) {
    p.setRenderHint(QPainter::Antialiasing);
    const double h = hoverProgress();
    const bool ru = russian();
    // The card grows by 2 % under the pointer.
    // At rest the card sits 1 % inside its slot on every side, so that the
    // grown card (1.02 times) just fills it.
    QRectF box = QRectF(faceRect).adjusted(1, 1, -1, -1);
    // At a width of 600 the resting card is inset by about 5.9 on each side and is 588.2 wide;
    // 1.02 times that is 600. Fully hovered, the inset is 0.
    const double inset = 0.01 * (1.0 - h) / 1.02;
    box.adjust(box.width() * inset, box.height() * inset, -box.width() * inset, -box.height() * inset);
    if (h > 0.01) {
        p.setPen(Qt::NoPen);
        // The shadow fades in with the hover and is painted first, 4 px lower, so the card covers
        // all but its lower edge.
        p.setBrush(QColor(0, 0, 0, static_cast<int>(60 * h)));
        p.drawRoundedRect(box.translated(0, 4), 16, 16);
    }
    p.setBrush(kit::white(0.04 + 0.03 * h));
    p.setPen(QPen(hasFocus() ? kit::lightAccent() : kit::white(0.08 + 0.07 * h), hasFocus() ? 1.5 : 1.0));
    p.drawRoundedRect(box, 16, 16);

    // Top row.
    int x = kCardPadding;
    const int topY = kCardPadding;
    if (record_.sourceKind != TranscriptionSourceKind::live) {
        const char32_t icon = record_.sourceKind == TranscriptionSourceKind::videoFile ? MaterialIcons::movie : MaterialIcons::audioFile;
        MaterialIcons::paint(p, QRectF(x, topY + 3, 14, 14), icon, 14, kit::secondaryText());
        x += 14 + 8;
    }
    const QString tag = categoryLabel(record_.mode, ru);
    if (!tag.isEmpty()) {
        const QColor color = categoryColor(record_.mode);
        const TextStyle style = TextStyle::of(11, 500, color);
        const double w = std::ceil(KitPainter::textSize(tag, style).width()) + 16;
        const QRectF tagBox(x, topY, w, 20);
        p.setBrush(kit::withAlpha(color, 0.10));
        p.setPen(QPen(kit::withAlpha(color, 0.20), 1));
        // Half a pixel inwards puts the 1 px border wholly inside the tag's box.
        p.drawRoundedRect(tagBox.adjusted(0.5, 0.5, -0.5, -0.5), 6, 6);
        KitPainter::drawText(p, tagBox, Qt::AlignCenter, tag, style);
        x += static_cast<int>(w) + 8;
    }
    if (record_.hadSelfCorrection) MaterialIcons::paint(p, QRectF(x, topY + 2, 16, 16), kCardEditNote, 16, kit::lightAccent());
    {
        QFont mono(TextStyle::monospaceFamily());
        mono.setPixelSize(12);
        p.setFont(mono);
        p.setPen(kit::white(0.45));
        p.drawText(QRectF(faceRect.width() - kCardPadding - 80, topY, 80, 20), Qt::AlignRight | Qt::AlignVCenter,
                   record_.createdAt.toDateTime().toString(QStringLiteral("HH:mm")));
    }

    // Text: two lines at most, the second cut with an ellipsis. Audio that
    // could not be recognised has none: the card says so, dimmed.
    const QString text = shownText(record_);
    // There is no return afterwards: the text block then has only empty strings to draw, and the
    // bottom row is still needed.
    if (text.isEmpty() && record_.isUnrecognised()) {
        KitPainter::drawText(p, QRectF(kCardPadding, topY + kCardTopRow + 12, faceRect.width() - 2 * kCardPadding, kCardLineHeight),
                             Qt::AlignLeft | Qt::AlignVCenter,
                             ru ? QStringLiteral("Не удалось распознать — запись сохранена")
                                : QStringLiteral("Could not be recognised — the recording is kept"),
                             TextStyle::of(14, 400, kit::white(0.45)));
    }
    const double textWidth = faceRect.width() - 2 * kCardPadding;
    const int lines = historyCardTextLines(text, textWidth);
    const QRectF textBox(kCardPadding, topY + kCardTopRow + 12, textWidth, lines * kCardLineHeight);
    {
        const QFont font = historyCardTextFont();
        QFontMetricsF metrics(font);
        p.setFont(font);
        p.setPen(kit::white(0.92));
        QString rest = text;
        // One character replaces one character, so a position in rest is the same position in
        // text; the check for a line break below relies on this.
        rest.replace(QLatin1Char('\n'), QLatin1Char(' '));
        QTextLayout layout(rest, font);
        layout.beginLayout();
        // Just the first line is laid out, to find where it wraps; the remainder becomes the
        // second line and is cut to the width.
        QTextLine first = layout.createLine();
        QString firstText = rest;
        QString secondText;
        if (first.isValid()) {
            first.setLineWidth(textWidth);
            firstText = rest.mid(first.textStart(), first.textLength());
            secondText = rest.mid(first.textStart() + first.textLength());
        }
        layout.endLayout();
        // A line break inside the wrapped first line ends it early: "Hi\nthere all" would fit on
        // one line but is shown as "Hi" and "there all". Later breaks in the second part become
        // spaces.
        if (text.contains(QLatin1Char('\n')) && text.indexOf(QLatin1Char('\n')) < firstText.size()) {
            const qsizetype nl = text.indexOf(QLatin1Char('\n'));
            firstText = text.left(nl);
            secondText = text.mid(nl + 1).simplified();
        }
        // Centres the font's height in the 23 px line: a height of 18 and an ascent of 14 put the
        // baseline at 2.5 + 14 = 16.5.
        const double baselineOffset = (kCardLineHeight - metrics.height()) / 2 + metrics.ascent();
        // Eliding matters on this line too when a single word is wider than the card.
        p.drawText(QPointF(textBox.left(), textBox.top() + baselineOffset), metrics.elidedText(firstText.trimmed(), Qt::ElideRight, textWidth));
        if (lines > 1 && !secondText.trimmed().isEmpty()) {
            p.drawText(QPointF(textBox.left(), textBox.top() + kCardLineHeight + baselineOffset),
                       metrics.elidedText(secondText.trimmed(), Qt::ElideRight, textWidth));
        }
    }

    // Bottom row: the duration when there is nothing to play, the word count.
    const int rowY = faceRect.height() - kCardPadding - kCardBottomRow;
    if (!player_) {
        KitPainter::drawText(p, QRectF(kCardPadding, rowY, 120, kCardBottomRow), Qt::AlignLeft | Qt::AlignVCenter,
                             QStringLiteral("▶ ") + formatRecordDuration(record_.durationSeconds),
                             TextStyle::of(12, 400, kit::secondaryText()));
    }
    // Counts the words of the text shown, so a processed text changes the number.
    const int words = wordCount(text);
    const QString countText = AppLocalizations::forLocale(ru ? QStringLiteral("ru") : QStringLiteral("en")).wordCount(words);
    // The box ends 8 px left of the menu button, and the count is aligned to that end.
    KitPainter::drawText(p, QRectF(menuButton_->x() - 8 - 140, rowY, 140, kCardBottomRow), Qt::AlignRight | Qt::AlignVCenter,
                         countText, TextStyle::of(11, 400, kit::white(0.40)));
}

void HistoryEntryCard::setHovered(bool hovered) {
    if (hovered == hovered_) return;
    // The current progress must be read before the target and the time change. A pointer that
    // leaves halfway then fades back from that point without a jump.
    hoverFrom_ = hoverProgress();
    hoverTo_ = hovered ? 1.0 : 0.0;
    hoverChangedMs_ = clock_->nowMs();
    hovered_ = hovered;
    startFrames();
}

void HistoryEntryCard::enterEvent(QEnterEvent* event) {
    QWidget::enterEvent(event);
    setHovered(true);
}

void HistoryEntryCard::leaveEvent(QEvent* event) {
    QWidget::leaveEvent(event);
    setHovered(false);
}

void HistoryEntryCard::mousePressEvent(QMouseEvent* event) {
    // A card already being removed takes no new press, so its slide cannot be interrupted or its
    // record opened.
    if (event->button() != Qt::LeftButton || removing_) return QWidget::mousePressEvent(event);
    pressed_ = true;
    swiping_ = false;
    pressPos_ = event->position();
    lastMoveX_ = pressPos_.x();
    lastMoveMs_ = clock_->nowMs();
    velocity_ = 0;
    event->accept();
}

void HistoryEntryCard::mouseMoveEvent(QMouseEvent* event) {
    if (!pressed_) return QWidget::mouseMoveEvent(event);
    const double dx = event->position().x() - pressPos_.x();
    // A swipe starts after more than 8 px to the left and when the movement is more horizontal
    // than vertical: 10 left and 4 down starts one, 10 left and 12 down does not. Once started it
    // lasts until the release.
    if (!swiping_ && dx < -8 && std::abs(dx) > std::abs(event->position().y() - pressPos_.y())) swiping_ = true;
    if (swiping_) {
        const qint64 now = clock_->nowMs();
        const double x = event->position().x();
        // Speed in pixels per second from the last two moves: 12 px left in 16 ms is -750. Two
        // moves in the same millisecond keep the old value, which avoids a division by zero.
        if (now > lastMoveMs_) velocity_ = (x - lastMoveX_) * 1000.0 / double(now - lastMoveMs_);
        lastMoveX_ = x;
        lastMoveMs_ = now;
        // The card follows the pointer to the left but never goes right of its place.
        swipeOffset_ = std::min(0.0, dx);
        placeChildren();
        update();
    }
}

void HistoryEntryCard::mouseReleaseEvent(QMouseEvent* event) {
    if (!pressed_) return QWidget::mouseReleaseEvent(event);
    pressed_ = false;
    if (swiping_) {
        swiping_ = false;
        // A pointer that rested for 100 ms or more before the release is no fling, however fast it
        // moved earlier.
        const bool fling = velocity_ < -kFlingPxPerSecond && clock_->nowMs() - lastMoveMs_ < 100;
        // Either enough distance or enough speed removes the card.
        finishSwipe(-swipeOffset_ > kSwipeFraction * width() || fling);
        return;
    }
    // A release outside the card opens nothing, so a press can be called off by moving away. A
    // swipe has returned above and never opens the record.
    if (rect().contains(event->position().toPoint()) && actions_.onOpen) actions_.onOpen();
}

// Without removal the card is put back at once, with no animation. With it, the slide starts from
// where the pointer let go and frame does the rest, including the delete action.
void HistoryEntryCard::finishSwipe(bool remove) {
    if (!remove) {
        swipeOffset_ = 0;
        placeChildren();
        update();
        return;
    }
    removing_ = true;
    swipeOutFrom_ = swipeOffset_;
    swipeOutStartMs_ = clock_->nowMs();
    startFrames();
}

// The handled keys are consumed even when their action is empty; other keys go to the base class.
// Delete runs the action directly, without the slide of a swipe.
void HistoryEntryCard::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        if (actions_.onOpen) actions_.onOpen();
        return;
    case Qt::Key_Delete:
        if (actions_.onDelete) actions_.onDelete();
        return;
    case Qt::Key_Up:
        // The step is relative: -1 for the card before, 1 for the one after; moving there is left
        // to the callback.
        if (actions_.onStep) actions_.onStep(-1);
        return;
    case Qt::Key_Down:
        if (actions_.onStep) actions_.onStep(1);
        return;
    default:
        QWidget::keyPressEvent(event);
    }
}

void HistoryEntryCard::focusInEvent(QFocusEvent* event) {
    QWidget::focusInEvent(event);
    // The focus border is painted by the face, so the face has to be repainted.
    face_->update();
}

void HistoryEntryCard::focusOutEvent(QFocusEvent* event) {
    QWidget::focusOutEvent(event);
    face_->update();
}

bool HistoryEntryCard::event(QEvent* event) {
    if (event->type() == QEvent::ToolTip) {
        auto* help = static_cast<QHelpEvent*>(event);
        // The icon rectangles are in the face's coordinates and the event's position is in the
        // card's, so the face's offset is taken off.
        const QPoint at = help->pos() - face_->pos();
        QString tip;
        if (topRowIconRect(0).contains(at)) tip = record_.sourceFileName.value_or(QString());
        else if (topRowIconRect(1).contains(at))
            tip = russian() ? QStringLiteral("Модель поправила самокоррекцию во время диктовки")
                            : QStringLiteral("The model fixed a self-correction during dictation");
        // Away from both icons any open tooltip is hidden. Over a file icon without a file name
        // the empty text goes to showText, which hides it as well.
        if (tip.isEmpty() && !topRowIconRect(0).contains(at)) {
            QToolTip::hideText();
            event->ignore();
        } else {
            QToolTip::showText(help->globalPos(), tip, this);
        }
        return true;
    }
    return QWidget::event(event);
}

// Renews the texts stored in the copy and menu icons; placeChildren does the same for the pin, and
// the repaint covers the painted texts.
void HistoryEntryCard::changeEvent(QEvent* event) {
    if (event->type() == QEvent::LocaleChange || event->type() == QEvent::LanguageChange) {
        static_cast<HistoryCardIcon*>(copy_)->setTooltipText(russian() ? QStringLiteral("Копировать") : QStringLiteral("Copy"));
        static_cast<HistoryCardIcon*>(menuButton_)->setTooltipText(russian() ? QStringLiteral("Ещё") : QStringLiteral("More"));
        placeChildren();
        face_->update();
    }
    QWidget::changeEvent(event);
}

// Builds a new menu each time, so its labels and colours fit the current language and theme. The
// returned menu deletes itself on closing and must not be kept beyond that.
QMenu* HistoryEntryCard::openMenu() {
    // deleteLater leaves the previous menu alive until control is back in the event loop.
    if (menu_) menu_->deleteLater();
    const bool ru = russian();
    // The entries' icons in the text colour of the theme the menu stands on.
    const QColor ink = ThemeTokens::of(this).palette.textPrimary;
    auto* menu = new HistoryActionMenu(this);
    menu->setObjectName(QStringLiteral("history-card-menu"));
    menu->setAttribute(Qt::WA_DeleteOnClose);
    struct Entry {
        const char* value;
        char32_t icon;
        QString label;
        QColor color;
        bool danger;
    };
    const Entry entries[] = {
        {"open", kCardOpenInNew, ru ? QStringLiteral("Открыть") : QStringLiteral("Open"), ink, false},
        {"copy", MaterialIcons::contentCopy, ru ? QStringLiteral("Копировать") : QStringLiteral("Copy"), ink, false},
        {"delete", MaterialIcons::deleteIcon, ru ? QStringLiteral("Удалить") : QStringLiteral("Delete"), kit::danger(), true},
    };
    for (const Entry& e : entries) {
        const QIcon icon(MaterialIcons::pixmap(e.icon, 16, e.color, devicePixelRatioF()));
        QAction* action = e.danger ? menu->addDangerAction(icon, e.label) : menu->addAction(icon, e.label);
        // This string is what runMenuEntry compares, so each value in the table needs a branch
        // there.
        action->setData(QString::fromLatin1(e.value));
        action->setObjectName(QStringLiteral("menu-") + QString::fromLatin1(e.value));
    }
    connect(menu, &QMenu::triggered, this, [this](QAction* action) { runMenuEntry(action->data().toString()); });
    menu_ = menu;
    // popup returns at once; the choice arrives later through the triggered signal.
    menu->popup(menuButton_->mapToGlobal(QPoint(0, menuButton_->height())));
    return menu;
}

// Runs the same actions as the card's clicks, icons and keys; an unknown value does nothing.
void HistoryEntryCard::runMenuEntry(const QString& value) {
    if (value == QLatin1String("open")) {
        if (actions_.onOpen) actions_.onOpen();
    } else if (value == QLatin1String("copy")) {
        if (actions_.onCopy) actions_.onCopy();
    } else if (value == QLatin1String("delete")) {
        if (actions_.onDelete) actions_.onDelete();
    }
}

}  // namespace varnel
