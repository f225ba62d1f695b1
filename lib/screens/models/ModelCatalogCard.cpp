/*
 * Builds a catalogue card for one model from a set of inputs and paints its frame. The constructor
 * creates the child widgets once, from top to bottom: title and description beside the score bars,
 * the chips, then a bottom row that depends on whether the model is downloading, downloaded or
 * neither. Nothing here updates those children afterwards, so a changed state needs a new card,
 * and sameLook tells whether two sets of inputs would look alike. Small private widgets draw the
 * texts, icons and progress bar, while hover and focus come from KitControl.
 */
#include "screens/models/ModelCatalogCard.h"

#include "core/text/TextFormat.h"
#include "screens/CubicCurve.h"
#include "screens/kit/DsTag.h"
#include "screens/kit/ElidedLines.h"
#include "screens/kit/HeavyModelBadge.h"
#include "screens/kit/KitColors.h"
#include "screens/kit/KitPainter.h"
#include "screens/kit/MaterialIcons.h"
#include "screens/kit/MiniIconButton.h"
#include "screens/kit/RecommendedBadge.h"
#include "screens/kit/ScoreBar.h"
#include "screens/theme/TextStyle.h"

#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace varnel {

using namespace Qt::StringLiterals;

namespace {

constexpr qint64 kGiB = 1073741824;
constexpr qint64 kMiB = 1048576;

// Text painted in at most the given number of lines, the last one elided.
class CardText : public QWidget {
public:
    // Always as tall as its most lines, so that cards in a row line up.
    CardText(const QString& text, const TextStyle& style, int maxLines, QWidget* parent, bool top = false)
        : QWidget(parent), text_(text), style_(style), maxLines_(maxLines), top_(top) {
        // The ignored width keeps a long text from widening the card; it is elided to whatever
        // width the layout gives.
        setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
        setFixedHeight(lineHeight() * maxLines_);
    }
    QSize sizeHint() const override {
        // The full text on a single line, rounded up with a pixel to spare, so that a label given
        // this width is not elided by a rounding error.
        const QFontMetricsF m(style_.font());
        return {int(std::ceil(m.horizontalAdvance(text_))) + 1, lineHeight() * maxLines_};
    }
    QSize minimumSizeHint() const override { return {0, lineHeight() * maxLines_}; }
    QStringList lines(int width) const { return elidedLines(text_, style_.font(), width, maxLines_); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::TextAntialiasing);
        const QStringList shown = lines(width());
        // Fewer lines than room: at the top, or centred in the height.
        int y = top_ ? 0 : (height() - lineHeight() * int(shown.size())) / 2;
        // For example, a 12 px text at 1.35 has lines of 17, so one line in a two-line widget 34
        // high starts at y = 8.
        for (const QString& line : shown) {
            KitPainter::drawText(p, QRectF(0, y, width(), lineHeight()), Qt::AlignLeft | Qt::AlignVCenter, line, style_);
            y += lineHeight();
        }
    }

private:
    // Rounded up to whole pixels: 13 * 1.35 = 17.55 becomes 18, so a two-line description is 36
    // high. A style without a line height uses 1.35.
    int lineHeight() const { return int(std::ceil(style_.size * style_.lineHeight.value_or(1.35))); }
    QString text_;
    TextStyle style_;
    int maxLines_;
    bool top_;
};

// A glyph of the icon font at a fixed size.
class CardIcon : public QWidget {
public:
    CardIcon(char32_t icon, int size, const QColor& color, QWidget* parent)
        : QWidget(parent), icon_(icon), size_(size), color_(color) {
        // The widget leaves 2 px more than the glyph size in each direction.
        setFixedSize(size + 2, size + 2);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        MaterialIcons::paint(p, QRectF(rect()), icon_, size_, color_);
    }

private:
    char32_t icon_;
    int size_;
    QColor color_;
};

// The thin bar of a download's fraction.
class CardProgressBar : public QWidget {
public:
    // Clamped here so that paintEvent can multiply by the width without drawing past the track.
    CardProgressBar(double fraction, QWidget* parent) : QWidget(parent), fraction_(std::clamp(fraction, 0.0, 1.0)) {
        setFixedHeight(3);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(kit::barTrack());
        p.drawRoundedRect(QRectF(rect()), 1.5, 1.5);
        p.setBrush(kit::lightAccent());
        p.drawRoundedRect(QRectF(0, 0, width() * fraction_, height()), 1.5, 1.5);
    }

private:
    double fraction_;
};

}  // namespace

QString ModelCatalogCard::sizeText(qint64 bytes, bool russian) {
    // The divisors are powers of 1024: 536870912 bytes give 512 MB, and 1610612736 bytes give 1.5
    // GB. The switch to GB comes at exactly 1 GiB.
    if (bytes < kGiB) return formatFixed(double(bytes) / double(kMiB), 0) + (russian ? u" МБ"_s : u" MB"_s);
    return formatFixed(double(bytes) / double(kGiB), 1) + (russian ? u" ГБ"_s : u" GB"_s);
}

double ModelCatalogCard::accuracyValue(double wer) {
    // Stretches the range 0.6 to 1.0 over the whole bar, so that close models can be told apart. A
    // wer of 0.1 gives (0.9 - 0.6) / 0.4 = 0.75, and 0.4 or more leaves the bar empty.
    return std::clamp((std::clamp(1.0 - wer, 0.0, 1.0) - 0.6) / 0.4, 0.0, 1.0);
}

double ModelCatalogCard::speedValue(SpeedClass speed) {
    switch (speed) {
    case SpeedClass::slow: return 0.3;
    case SpeedClass::medium: return 0.55;
    case SpeedClass::fast: return 0.8;
    // realtime leaves the switch for the full bar below, as would a value outside the enumeration.
    case SpeedClass::realtime: break;
    }
    return 1.0;
}

QString ModelCatalogCard::languageLabel(const QString& code, bool russian) {
    if (code == u"ru"_s) return russian ? u"Русский"_s : u"Russian"_s;
    if (code == u"en"_s) return russian ? u"Английский"_s : u"English"_s;
    if (code == u"multi"_s) return russian ? u"Мультиязык"_s : u"Multilingual"_s;
    // An unlisted code is shown in capitals, so "de" becomes "DE".
    return code.toUpper();
}

// The inputs are moved into inputs_, so the body has to read the member and not the emptied
// parameter. The language is fixed here too, and the card does not follow a later change of it.
ModelCatalogCard::ModelCatalogCard(Inputs inputs, QWidget* parent) : KitControl(parent), inputs_(std::move(inputs)) {
    setObjectName(u"model-catalog-card"_s);
    setAccessibleName(inputs_.name);
    // The curve rises steeply at first and then eases out, so the hover answers at once and
    // settles slowly.
    setHoverAnimation(kFrameMs, CubicCurve(0.16, 1.0, 0.3, 1.0));
    // Without a tap handler the card is only a display, though its delete and cancel buttons are
    // separate widgets with handlers of their own.
    setInteractive(static_cast<bool>(inputs_.onTap));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    const bool ru = KitPainter::isRussian(parent ? parent : this);
    auto pick = [ru](const QString& en, const QString& r) { return ru ? r : en; };
    const TextStyle mono = TextStyle::of(12, 500, kit::secondaryText()).mono();

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(16, 14, 16, 12);
    column->setSpacing(8);

    // Title and description, with the score column at their right.
    auto* top = new QHBoxLayout;
    top->setSpacing(16);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(4);
    auto* titleRow = new QHBoxLayout;
    titleRow->setSpacing(6);
    if (inputs_.icon) titleRow->addWidget(new CardIcon(*inputs_.icon, 16, kit::secondaryText(), this));
    auto* title = new CardText(inputs_.name, TextStyle::of(15, 600, Qt::white), 1, this);
    title->setObjectName(u"card-title"_s);
    title_ = title;
    titleRow->addWidget(title, 1);
    if (inputs_.active) {
        auto* check = new CardIcon(MaterialIcons::checkCircle, 16, kit::lightAccent(), this);
        check->setObjectName(u"card-active-check"_s);
        titleRow->addWidget(check);
    }
    // One badge at most: a model that is both recommended and heavy shows only the recommendation.
    if (inputs_.recommended) {
        titleRow->addWidget(new RecommendedBadge(this));
    } else if (inputs_.heavy) {
        titleRow->addWidget(new HeavyModelBadge(this));
    }
    texts->addLayout(titleRow);
    auto* description = new CardText(inputs_.description, TextStyle::of(13, 400, kit::secondaryText(), 1.35), 2, this, true);
    description->setObjectName(u"card-description"_s);
    // The description is cut after two lines, so the tooltip carries the full text.
    description->setToolTip(inputs_.description);
    texts->addWidget(description);
    top->addLayout(texts, 1);
    // Either score may be missing. With neither, the column is left out and the texts take the
    // whole width.
    if (inputs_.wer || inputs_.speed) {
        auto* scores = new QWidget(this);
        scores->setObjectName(u"card-scores"_s);
        scores->setFixedWidth(92);
        auto* bars = new QVBoxLayout(scores);
        bars->setContentsMargins(0, 0, 0, 0);
        bars->setSpacing(6);
        if (inputs_.wer) {
            accuracy_ = accuracyValue(*inputs_.wer);
            bars->addWidget(new ScoreBar(pick(u"accuracy"_s, u"точность"_s), *accuracy_, scores));
        }
        if (inputs_.speed) {
            speedShown_ = speedValue(*inputs_.speed);
            bars->addWidget(new ScoreBar(pick(u"speed"_s, u"скорость"_s), *speedShown_, scores));
        }
        bars->addStretch(1);
        scores_ = scores;
        top->addWidget(scores, 0, Qt::AlignTop);
    }
    column->addLayout(top);

    // Chips: a fixed height, so that cards in one row line up.
    auto* chipArea = new QWidget(this);
    chipArea->setObjectName(u"card-chips"_s);
    chipArea->setFixedHeight(kChipAreaHeight);
    auto* chips = new QHBoxLayout(chipArea);
    chips->setContentsMargins(0, 0, 0, 0);
    chips->setSpacing(6);
    // With no chips the area still keeps its height.
    for (const Chip& chip : inputs_.chips) chips->addWidget(new DsTag(chip.label, chip.tone, chip.icon, {}, {}, chipArea), 0, Qt::AlignTop);
    chips->addStretch(1);
    column->addWidget(chipArea);

    // The bottom row.
    auto* bottom = new QHBoxLayout;
    bottom->setSpacing(6);
    // While a download runs, its text and cancel button take the whole row in place of the
    // languages, the size and the delete button.
    if (!inputs_.downloading) {
        for (const QString& code : inputs_.languages) {
            const QString label = languageLabel(code, ru);
            // tags_ and trailing_ collect the texts of the bottom row as they are shown.
            tags_ << label;
            std::optional<char32_t> icon;
            if (code == u"multi"_s) icon = MaterialIcons::globe;
            bottom->addWidget(new DsTag(label, DsTagTone::blue, icon, {}, {}, this));
        }
        bottom->addStretch(1);
        // A reason for being unavailable takes the place of the download icon and size. For a
        // model already downloaded it is not shown.
        if (!inputs_.downloaded && inputs_.unavailableReason) {
            trailing_ << *inputs_.unavailableReason;
            bottom->addWidget(new CardIcon(MaterialIcons::info, 14, kit::tertiaryText(), this));
            auto* reason = new CardText(*inputs_.unavailableReason, TextStyle::of(12, 500, kit::secondaryText()), 1, this);
            reason->setObjectName(u"card-unavailable"_s);
            // CardText ignores its width hint by default, and beside the stretch it could shrink
            // to nothing. Preferred makes the layout ask for the text's full width, as for the
            // size and active labels below.
            reason->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
            bottom->addWidget(reason);
        } else if (!inputs_.downloaded) {
            bottom->addWidget(new CardIcon(MaterialIcons::download, 14, kit::secondaryText(), this));
            // An unknown or zero size leaves the download icon alone in the row, without a "0 MB".
            if (inputs_.sizeBytes && *inputs_.sizeBytes >= 1) {
                const QString size = sizeText(*inputs_.sizeBytes, ru);
                trailing_ << size;
                auto* sizeLabel = new CardText(size, mono, 1, this);
                sizeLabel->setObjectName(u"card-size"_s);
                sizeLabel->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
                bottom->addWidget(sizeLabel);
            }
        } else {
            if (inputs_.active) {
                const QString active = pick(u"Active"_s, u"Активна"_s);
                trailing_ << active;
                auto* label = new CardText(active, TextStyle::of(12, 600, kit::lightAccent()).mono(), 1, this);
                label->setObjectName(u"card-active"_s);
                label->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
                bottom->addWidget(label);
            }
            // The delete button exists only when there is a handler, and an active model can have
            // it as well.
            if (inputs_.onDelete) {
                auto* del = new MiniIconButton(MaterialIcons::deleteIcon, pick(u"Delete model"_s, u"Удалить модель"_s),
                                               inputs_.onDelete, this);
                del->setObjectName(u"card-delete"_s);
                deleteButton_ = del;
                bottom->addWidget(del);
            }
        }
    } else {
        // Without a progress text from the caller a general one is shown.
        const QString text = inputs_.progressText.value_or(pick(u"Downloading…"_s, u"Загрузка…"_s));
        trailing_ << text;
        auto* progress = new CardText(text, TextStyle::of(12, 500, kit::secondaryText(), 1.35).mono(), 2, this);
        progress->setObjectName(u"card-progress-text"_s);
        bottom->addWidget(progress, 1);
        if (inputs_.onCancel) {
            auto* cancel = new MiniIconButton(MaterialIcons::close, pick(u"Cancel download"_s, u"Отменить загрузку"_s),
                                              inputs_.onCancel, this);
            cancel->setObjectName(u"card-cancel"_s);
            cancelButton_ = cancel;
            bottom->addWidget(cancel);
        }
    }
    column->addLayout(bottom);
    // A download whose fraction is unknown shows its text but no bar, and the card is then shorter
    // by the bar and the column's spacing.
    if (inputs_.downloading && inputs_.progressFraction) {
        auto* bar = new CardProgressBar(*inputs_.progressFraction, this);
        bar->setObjectName(u"card-progress-bar"_s);
        bar_ = bar;
        column->addWidget(bar);
    }
}

// Compares what the constructor and paintEvent draw. The handlers are std::function objects, which
// cannot be compared with each other, so only their presence counts: two inputs with different
// delete handlers are still the same look, while gaining or losing one is a change.
bool ModelCatalogCard::sameLook(const Inputs& a, const Inputs& b) {
    auto chips = [](const QList<Chip>& x, const QList<Chip>& y) {
        // The sizes are compared first, so that the index below stays valid in both lists.
        if (x.size() != y.size()) return false;
        for (qsizetype i = 0; i < x.size(); ++i) {
            if (x[i].label != y[i].label || x[i].tone != y[i].tone || x[i].icon != y[i].icon) return false;
        }
        return true;
    };
    return a.name == b.name && a.description == b.description && a.wer == b.wer && a.speed == b.speed &&
           a.languages == b.languages && a.recommended == b.recommended && a.heavy == b.heavy && a.active == b.active &&
           a.downloaded == b.downloaded && a.downloading == b.downloading && a.sizeBytes == b.sizeBytes &&
           a.unavailableReason == b.unavailableReason &&
           a.progressText == b.progressText && a.progressFraction == b.progressFraction && a.icon == b.icon &&
           chips(a.chips, b.chips) && bool(a.onTap) == bool(b.onTap) && bool(a.onCancel) == bool(b.onCancel) &&
           bool(a.onDelete) == bool(b.onDelete);
}

void ModelCatalogCard::activate() {
    KitControl::activate();
    if (inputs_.onTap) inputs_.onTap();
}

void ModelCatalogCard::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF shape = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    const double h = hoverProgress();
    QColor fill;
    QColor border;
    if (inputs_.active) {
        // Hovering raises an active card's fill from 8 % to 10 % and leaves its border alone; on
        // other cards both brighten with the hover.
        fill = kit::withAlpha(kit::lightAccent(), 0.08 + 0.02 * h);
        border = kit::withAlpha(kit::lightAccent(), 0.70);
    } else {
        fill = kit::mix(kit::white(0.035), kit::white(0.07), h);
        border = kit::mix(kit::white(0.08), kit::white(0.16), h);
    }
    p.setPen(QPen(border, inputs_.active ? 1.5 : 1.0));
    p.setBrush(fill);
    p.drawRoundedRect(shape, 14, 14);
    // Drawn last, so that the ring lies over the card's own fill and border.
    paintFocusRing(p, shape, 14);
}

}  // namespace varnel
