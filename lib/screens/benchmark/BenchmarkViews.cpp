/*
 * Builds the widgets that show benchmark results, from single labels and tinted pills up to whole
 * cards and history rows. The small builders set font, colour and text format, and the card and
 * row builders put them together in layouts. No state is kept between calls: data is turned into
 * text and colours once, so changed data calls for a new widget. Ownership goes to the parent
 * passed in; with a null parent the caller has to take the widget over. Two style sheets select by
 * object name, so those names and their selectors must change together.
 */
#include "screens/benchmark/BenchmarkViews.h"

#include "screens/benchmark/BenchmarkPalette.h"
#include "screens/benchmark/ErrorCategoryChartPainter.h"
#include "screens/benchmark/WrapLayout.h"
#include "screens/kit/MaterialIcons.h"
#include "screens/theme/TextStyle.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

namespace varnel {

namespace {

using P = BenchmarkPalette;

// Paints with a function; fixed height.
class BenchmarkPainterWidget : public QWidget {
public:
    // The function is stored and runs long after the builder has returned, so whatever it captures
    // must live as long as the widget. It must not be empty, since paintEvent calls it without a
    // test.
    BenchmarkPainterWidget(std::function<void(QPainter&, const QSizeF&)> paint, QWidget* parent)
        : QWidget(parent), paint_(std::move(paint)) {}

protected:
    // The painter exists for this one event and must not be kept by the function. The size handed
    // over is the widget's current one, so the drawing follows a resize.
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        paint_(p, QSizeF(size()));
    }

private:
    std::function<void(QPainter&, const QSizeF&)> paint_;
};

// A row that reports a click anywhere on it.
class BenchmarkTapRow : public QWidget {
public:
    // An empty onTap is allowed and makes clicks do nothing. The class has no Q_OBJECT and so no
    // signal of its own; the tap goes out through the stored function.
    BenchmarkTapRow(std::function<void()> onTap, QWidget* parent) : QWidget(parent), onTap_(std::move(onTap)) {
        setCursor(Qt::PointingHandCursor);
        // Lets a style sheet draw a background on this QWidget subclass.
        setAttribute(Qt::WA_StyledBackground);
    }

protected:
    // A click counts on release, and only if the left button comes up inside the row, so dragging
    // off the row before letting go cancels it. Plain labels ignore mouse events and Qt passes
    // those up to here, while a QPushButton accepts its own, so pressing the delete button is not
    // also a tap.
    void mouseReleaseEvent(QMouseEvent* event) override {
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && onTap_) onTap_();
    }

private:
    std::function<void()> onTap_;
};

QLabel* benchmarkIconLabel(char32_t icon, int size, const QColor& colour, QWidget* parent) {
    auto* label = new QLabel(parent);
    // The device pixel ratio comes from the parent, as the new label is not on a screen yet;
    // without a parent it is 1.0.
    label->setPixmap(MaterialIcons::pixmap(icon, size, colour, parent ? parent->devicePixelRatioF() : 1.0));
    label->setStyleSheet(QStringLiteral("background: transparent;"));
    return label;
}

// For values placed in rich-text labels. Without it an angle bracket or ampersand in a transcript
// would be read as markup.
QString benchmarkEscaped(const QString& text) { return text.toHtmlEscaped(); }

// "<ratio>" of C²/(N·H), or none when N or H is 0.
std::optional<double> benchmarkInformationPreserved(const TranscriptMetrics& m) {
    // A side without words would make the divisor 0. The two callers each choose their own value
    // for this case.
    if (m.refWords == 0 || m.hypWords == 0) return std::nullopt;
    // The casts come first, so both products and the division are done in double. With C=7, N=8
    // and H=8 the result is 49/64, about 0.766.
    return double(m.correct) * m.correct / (double(m.refWords) * m.hypWords);
}

}  // namespace

// Size and weight go into the font, the colour into a style sheet. A caller that sets another
// style sheet on the label replaces this one and has to repeat the colour, as the calibration
// badge does.
QLabel* BenchmarkViews::text(const QString& value, double size, int weight, const QColor& colour, QWidget* parent) {
    auto* label = new QLabel(value, parent);
    label->setFont(TextStyle::of(size, weight, colour).font());
    label->setStyleSheet(QStringLiteral("color: %1; background: transparent;").arg(P::css(colour)));
    // Values can be transcripts, so the format is fixed to plain text; by default QLabel guesses
    // and might treat some of them as rich text.
    label->setTextFormat(Qt::PlainText);
    return label;
}

QWidget* BenchmarkViews::divider(QWidget* parent) {
    auto* line = new QWidget(parent);
    line->setFixedHeight(1);
    // The line has no content of its own; what is seen is the style sheet background of a widget
    // one pixel high.
    line->setAttribute(Qt::WA_StyledBackground);
    line->setStyleSheet(QStringLiteral("background: rgba(255,255,255,0.08);"));
    return line;
}

// The WER thresholds colour whatever fraction is passed, be it WER, CER or MER: 0.04 is green,
// 0.12 amber and 0.15 already red. The argument is a fraction, so 0.12 shows as 12.0%.
QWidget* BenchmarkViews::metricTile(double fraction, const QString& label, QWidget* parent) {
    auto* tile = new QWidget(parent);
    tile->setObjectName(QStringLiteral("MetricTile"));
    auto* column = new QVBoxLayout(tile);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(2);
    auto* value = text(P::percent(fraction), 24, 700, P::werColour(fraction), tile);
    value->setObjectName(QStringLiteral("metric-tile-value"));
    value->setAlignment(Qt::AlignHCenter);
    column->addWidget(value);
    auto* caption = text(label, 11, 400, P::grey(), tile);
    caption->setAlignment(Qt::AlignHCenter);
    column->addWidget(caption);
    return tile;
}

// The caller decides what is out of bounds; the chip just turns flagged into red or green. That
// colour is used for the value and, at 10 % opacity, for the background, while the label stays
// grey.
QWidget* BenchmarkViews::streamingMetricChip(const QString& label, const QString& value, bool flagged,
                                             QWidget* parent) {
    const QColor colour = flagged ? P::red() : P::green();
    auto* chip = new QLabel(parent);
    chip->setObjectName(QStringLiteral("StreamingMetricChip"));
    chip->setProperty("flagged", flagged);
    chip->setTextFormat(Qt::RichText);
    // One arg call with four texts fills all places in a single pass. With chained calls a place
    // marker that came in with the label or value would be replaced as well.
    chip->setText(QStringLiteral("<span style='color:%1'>%2: </span><b style='color:%3'>%4</b>")
                      .arg(P::css(P::grey()), benchmarkEscaped(label), P::css(colour), benchmarkEscaped(value)));
    chip->setFont(TextStyle::of(12, 400, P::grey()).font());
    chip->setStyleSheet(QStringLiteral("QLabel { background: %1; border-radius: 6px; padding: 3px 8px; }")
                            .arg(P::css(colour, 0.10)));
    return chip;
}

// Differs from the streaming chip in that the caller picks the colour and it is used throughout:
// the label at 70 % opacity, the value in full, the background at 10 %.
QWidget* BenchmarkViews::metricPill(const QString& label, const QString& value, const QColor& colour,
                                    QWidget* parent) {
    auto* pill = new QLabel(parent);
    pill->setObjectName(QStringLiteral("MetricPill"));
    pill->setTextFormat(Qt::RichText);
    pill->setText(QStringLiteral("<span style='color:%1'>%2 </span><b style='color:%3'>%4</b>")
                      .arg(P::css(colour, 0.70), benchmarkEscaped(label), P::css(colour), benchmarkEscaped(value)));
    pill->setFont(TextStyle::of(12, 400, colour).font());
    pill->setStyleSheet(QStringLiteral("QLabel { background: %1; border-radius: 8px; padding: 2px 8px; }")
                            .arg(P::css(colour, 0.10)));
    return pill;
}

// Shows one step of the alignment. A correct or deleted word is read from the reference, an
// inserted one from the hypothesis, and a substitution needs both. A side that is not set becomes
// an empty string.
QWidget* BenchmarkViews::alignmentToken(const AlignmentEntry& entry, QWidget* parent) {
    const QString ref = entry.reference.value_or(QString());
    const QString hyp = entry.hypothesis.value_or(QString());
    QString value;
    // These start values are what most cases build on: each case below changes only what differs
    // from them.
    QColor colour = primaryText();
    bool tinted = true;
    bool struck = false;
    switch (entry.type) {
    case EditType::correct:
        value = ref;
        tinted = false;
        break;
    case EditType::substitution:
        // The recognised word stands on top and the reference below it in brackets: cat heard as
        // hat gives hat over (cat).
        value = hyp + QStringLiteral("\n(") + ref + QLatin1Char(')');
        colour = P::amber();
        break;
    case EditType::deletion:
        value = ref;
        colour = P::red();
        struck = true;
        break;
    case EditType::insertion:
        value = hyp;
        colour = P::blue();
        break;
    }
    auto* token = new QLabel(value, parent);
    token->setObjectName(QStringLiteral("AlignmentToken"));
    // Stores the edit type by name, so a token can be told apart without looking at its colours.
    token->setProperty("editType", enumName(entry.type));
    token->setTextFormat(Qt::PlainText);
    token->setAlignment(Qt::AlignCenter);
    QFont font = TextStyle::of(13, 400, colour).font();
    font.setStrikeOut(struck);
    token->setFont(font);
    // A correct word gets the same padding but neither tint nor border, which makes the errors
    // stand out in the running text.
    token->setStyleSheet(
        tinted ? QStringLiteral("QLabel { color: %1; background: %2; border: 1px solid %3; border-radius: 6px; "
                                "padding: 2px 6px; }")
                     .arg(P::css(colour), P::css(colour, 0.10), P::css(colour, 0.30))
               : QStringLiteral("QLabel { color: %1; background: transparent; border-radius: 6px; padding: 2px 6px; }")
                     .arg(P::css(colour)));
    return token;
}

// Both outcomes carry the same object name, so a search by name finds the view with or without an
// alignment. Tokens are added in the order of the list and belong to the view.
QWidget* BenchmarkViews::alignmentView(const QList<AlignmentEntry>& alignment, QWidget* parent) {
    if (alignment.isEmpty()) {
        auto* none = text(QStringLiteral("Нет данных для выравнивания"), 13, 400, P::grey(), parent);
        none->setObjectName(QStringLiteral("AlignmentView"));
        return none;
    }
    auto* view = new QWidget(parent);
    view->setObjectName(QStringLiteral("AlignmentView"));
    auto* flow = new WrapLayout(view, 4);
    for (const AlignmentEntry& entry : alignment) flow->addWidget(alignmentToken(entry, view));
    return view;
}

// A missing value becomes 0.0 here and 1.0 in wilPercent, so the two still add up to 100 % when
// one side has no words.
QString BenchmarkViews::wipPercent(const TranscriptMetrics& metrics) {
    return P::percent(benchmarkInformationPreserved(metrics).value_or(0.0));
}

// The difference is taken before rounding: with 49/64 preserved, this gives 23.4% and wipPercent
// 76.6%.
QString BenchmarkViews::wilPercent(const TranscriptMetrics& metrics) {
    const auto wip = benchmarkInformationPreserved(metrics);
    return P::percent(wip ? 1.0 - *wip : 1.0);
}

// Each chained arg fills the lowest place left, so the calls must stay in the order of %1 to %5.
// The two percent texts then fill %6 and %7 in one pass.
QString BenchmarkViews::countsText(const TranscriptMetrics& m) {
    return QStringLiteral("S=%1  D=%2  I=%3  C=%4 / N=%5\nWIL=%6  WIP=%7")
        .arg(m.substitutions)
        .arg(m.deletions)
        .arg(m.insertions)
        .arg(m.correct)
        .arg(m.refWords)
        .arg(wilPercent(m), wipPercent(m));
}

// Scores, counts and alignment come from metrics, the calibration mark and the streaming values
// from row. The two are not checked against each other, so the caller must pass a pair that
// belongs together.
QWidget* BenchmarkViews::evaluationMetricsCard(const TranscriptMetrics& metrics, const BenchmarkResult& row,
                                               QWidget* parent) {
    auto* card = new QWidget(parent);
    card->setObjectName(QStringLiteral("EvaluationMetricsCard"));
    auto* column = new QVBoxLayout(card);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);

    // This layout has no parent until the column takes it below. The tiles are created as children
    // of the card, so their ownership does not depend on that step.
    auto* tiles = new QHBoxLayout;
    tiles->setSpacing(24);
    tiles->addWidget(metricTile(metrics.wer, QStringLiteral("WER"), card));
    tiles->addWidget(metricTile(metrics.cer, QStringLiteral("CER"), card));
    tiles->addWidget(metricTile(metrics.mer(), QStringLiteral("MER"), card));
    // The stretch stands before the badge, so the tiles stay on the left and the badge goes to the
    // right edge.
    tiles->addStretch(1);
    if (row.melCalibrated) {
        auto* badge = text(QStringLiteral("Калибровка"), 11, 600, P::green(), card);
        badge->setObjectName(QStringLiteral("calibration-badge"));
        // Replaces the style sheet set by text(), which is why the text colour is given again.
        badge->setStyleSheet(QStringLiteral("QLabel { color: %1; background: %2; border-radius: 6px; padding: 2px 8px; }")
                                 .arg(P::css(P::green()), P::css(P::green(), 0.12)));
        tiles->addWidget(badge, 0, Qt::AlignTop);
    }
    column->addLayout(tiles);
    auto* counts = text(countsText(metrics), 12, 400, P::grey(), card);
    counts->setObjectName(QStringLiteral("metrics-counts"));
    column->addWidget(counts);

    // wordDropRate opens the whole section: without it the other streaming values stay hidden even
    // if they are set. Inside, each further chip depends on its own value.
    if (row.wordDropRate) {
        column->addWidget(divider(card));
        column->addWidget(text(QStringLiteral("Потоковое качество"), 13, 600, primaryText(), card));
        auto* chips = new QWidget(card);
        chips->setObjectName(QStringLiteral("streaming-chips"));
        auto* flow = new WrapLayout(chips, 6);
        // The limits in this section are strict: a rate of exactly 0.02 is still green, 0.021 is
        // red.
        flow->addWidget(streamingMetricChip(QStringLiteral("Word-drop"), P::percent(*row.wordDropRate),
                                            *row.wordDropRate > 0.02, chips));
        // The p50 decides whether the chip appears, the p95 whether it is flagged. Values of 350
        // and 1200 read 350/1200ms in red; a p95 that is not set counts as 0.
        if (row.ttftP50Ms) {
            const int p95 = row.ttftP95Ms.value_or(0);
            flow->addWidget(streamingMetricChip(QStringLiteral("TTFT p50/p95"),
                                                QString::number(*row.ttftP50Ms) + QLatin1Char('/') +
                                                    QString::number(p95) + QStringLiteral("ms"),
                                                p95 > 1000, chips));
        }
        if (row.stabilityCorrPerMin)
            flow->addWidget(streamingMetricChip(QStringLiteral("Stability"),
                                                QString::number(*row.stabilityCorrPerMin, 'f', 1) + QStringLiteral("/мин"),
                                                *row.stabilityCorrPerMin > 5.0, chips));
        if (row.duplicationRate)
            flow->addWidget(streamingMetricChip(QStringLiteral("Dup"), P::percent(*row.duplicationRate),
                                                *row.duplicationRate > 0.03, chips));
        column->addWidget(chips);
    }

    column->addWidget(divider(card));
    column->addWidget(text(QStringLiteral("Пословное выравнивание"), 13, 600, primaryText(), card));
    column->addWidget(alignmentView(metrics.alignment, card));
    return card;
}

// Puts the pie beside its legend, then adds the substitutions and the advice if the analysis has
// them. Without errors the pie paints nothing but still takes up its 100 by 100 pixels.
QWidget* BenchmarkViews::errorAnalysisCard(const ErrorAnalysis& analysis, QWidget* parent) {
    auto* card = new QWidget(parent);
    card->setObjectName(QStringLiteral("ErrorAnalysisCard"));
    auto* column = new QVBoxLayout(card);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);
    column->addWidget(text(QStringLiteral("Анализ ошибок"), 15, 600, primaryText(), card));

    auto* row = new QHBoxLayout;
    row->setSpacing(16);
    // The lambda copies this painter and with it the analysis, so the pie can repaint after the
    // argument and this local are gone.
    const ErrorCategoryChartPainter painter(analysis);
    auto* pie = painterView([painter](QPainter& p, const QSizeF& size) { painter.paint(p, size); }, 100, 100, card);
    pie->setObjectName(QStringLiteral("error-category-chart"));
    row->addWidget(pie, 0, Qt::AlignTop);
    auto* legend = new QVBoxLayout;
    legend->setSpacing(4);
    // Walks the categories in the same order as ErrorCategoryChartPainter::paint, so the legend
    // from top to bottom matches the sectors clockwise. Both take their colours from
    // categoryColour, and both must change together.
    for (ErrorCategory category : enumValues<ErrorCategory>()) {
        const auto it = analysis.categories.find(category);
        // A category may be absent from the map or present with an empty list; either way it gets
        // no line.
        if (it == analysis.categories.end() || it->second.isEmpty()) continue;
        const QColor colour = P::categoryColour(category);
        auto* line = new QWidget(card);
        line->setObjectName(QStringLiteral("legend-") + enumName(category));
        auto* h = new QHBoxLayout(line);
        h->setContentsMargins(0, 0, 0, 0);
        h->setSpacing(8);
        // The colour is captured by value, since the local ends with this pass of the loop while
        // the dot goes on repainting.
        auto* dot = painterView([colour](QPainter& p, const QSizeF& size) {
            p.setRenderHint(QPainter::Antialiasing);
            p.setPen(Qt::NoPen);
            p.setBrush(colour);
            p.drawEllipse(QRectF(QPointF(0, 0), size));
        }, 10, 10, line);
        h->addWidget(dot);
        h->addWidget(text(P::categoryLabel(category), 13, 400, primaryText(), line));
        h->addStretch(1);
        h->addWidget(text(QString::number(it->second.size()), 13, 700, colour, line));
        legend->addWidget(line);
    }
    legend->addStretch(1);
    row->addLayout(legend, 1);
    column->addLayout(row);

    if (!analysis.substitutionPairs.isEmpty()) {
        column->addWidget(divider(card));
        column->addWidget(text(QStringLiteral("Подстановки"), 13, 600, primaryText(), card));
        auto* list = new QWidget(card);
        list->setObjectName(QStringLiteral("substitution-list"));
        auto* lines = new QVBoxLayout(list);
        lines->setContentsMargins(0, 0, 0, 0);
        lines->setSpacing(2);
        // Lists the first ten pairs at most: 14 pairs give ten lines, 3 give three. The type is
        // spelled out because std::min needs both arguments to be of one type and the literal is
        // an int.
        for (qsizetype i = 0; i < std::min<qsizetype>(10, analysis.substitutionPairs.size()); ++i) {
            const auto& [ref, hyp] = analysis.substitutionPairs[i];
            auto* pair = new QLabel(list);
            pair->setObjectName(QStringLiteral("substitution-pair"));
            pair->setTextFormat(Qt::RichText);
            // The reference word is struck out in red and the recognised one follows in green.
            // Both come from transcripts and are escaped, as the label reads rich text.
            pair->setText(QStringLiteral("<s style='color:%1'>%2</s><span style='color:%3'> → </span>"
                                         "<span style='color:%4'>%5</span>")
                              .arg(P::css(P::red()), benchmarkEscaped(ref), P::css(P::grey()), P::css(P::green()), benchmarkEscaped(hyp)));
            pair->setFont(TextStyle::of(13, 400, primaryText()).font());
            pair->setStyleSheet(QStringLiteral("background: transparent;"));
            lines->addWidget(pair);
        }
        column->addWidget(list);
    }

    // mainProblem() can return none, and the card then ends without advice.
    if (const auto main = analysis.mainProblem()) {
        const QColor colour = P::categoryColour(*main);
        auto* advice = new QWidget(card);
        advice->setObjectName(QStringLiteral("error-advice"));
        advice->setAttribute(Qt::WA_StyledBackground);
        // The selector keeps the sheet on this widget. Without it the background and rounding
        // would also apply to the icon and text inside.
        advice->setStyleSheet(QStringLiteral("#error-advice { background: %1; border-radius: 10px; }").arg(P::css(colour, 0.08)));
        auto* h = new QHBoxLayout(advice);
        h->setContentsMargins(12, 10, 12, 10);
        h->setSpacing(10);
        h->addWidget(benchmarkIconLabel(0xE0F0, 18, colour, advice), 0, Qt::AlignTop);  // light bulb
        auto* words = text(P::categoryAdvice(*main), 13, 400, primaryText(), advice);
        words->setObjectName(QStringLiteral("error-advice-text"));
        // Wrapping, together with the stretch factor below, lets longer advice fill the width
        // beside the icon and grow downwards.
        words->setWordWrap(true);
        h->addWidget(words, 1);
        column->addWidget(advice);
    }
    return card;
}

// The row compares nothing itself; the caller says which entry is best. That adds the tinted
// background and the trophy and turns the name green.
QWidget* BenchmarkViews::engineComparisonRow(const EngineComparisonEntry& entry, bool best, QWidget* parent) {
    auto* row = new QWidget(parent);
    row->setObjectName(QStringLiteral("EngineComparisonRow"));
    row->setProperty("best", best);
    row->setAttribute(Qt::WA_StyledBackground);
    // Limited by object name, so the tint is not repeated behind the labels and pills. Other rows
    // get no style sheet.
    if (best) row->setStyleSheet(QStringLiteral("#EngineComparisonRow { background: %1; border-radius: 8px; }").arg(P::css(P::green(), 0.05)));
    auto* column = new QVBoxLayout(row);
    column->setContentsMargins(8, 8, 8, 8);
    column->setSpacing(6);
    auto* first = new QHBoxLayout;
    first->setSpacing(6);
    if (best) first->addWidget(benchmarkIconLabel(0xEA23, 16, P::green(), row));  // trophy
    auto* name = text(entry.engineName, 14, 700, best ? P::green() : primaryText(), row);
    name->setObjectName(QStringLiteral("comparison-engine-name"));
    first->addWidget(name);
    first->addStretch(1);
    // Dividing by 1000.0 keeps the fraction: 2400 ms reads 2.4 seconds.
    first->addWidget(text(QString::number(entry.elapsedMs / 1000.0, 'f', 1) + QStringLiteral("с"), 12, 400, P::grey(), row));
    column->addLayout(first);
    auto* second = new QHBoxLayout;
    second->setSpacing(6);
    // WER alone is coloured by its thresholds; CER and MER stay grey whatever their value.
    second->addWidget(metricPill(QStringLiteral("WER"), entry.metrics.werPercent(), P::werColour(entry.metrics.wer), row));
    second->addWidget(metricPill(QStringLiteral("CER"), entry.metrics.cerPercent(), P::grey(), row));
    second->addWidget(metricPill(QStringLiteral("MER"), entry.metrics.merPercent(), P::grey(), row));
    second->addStretch(1);
    column->addLayout(second);
    // An entry without errors gets no summary line, so its row is shorter.
    if (entry.analysis.total() > 0) {
        auto* summary = text(entry.analysis.summary(), 11, 400, P::grey(), row);
        summary->setWordWrap(true);
        column->addWidget(summary);
    }
    return row;
}

// The dots are added on top of n: with n = 60 a text of 61 characters comes back 63 long, and one
// of exactly 60 is unchanged. The length is counted in UTF-16 units, as QString does.
QString BenchmarkViews::cut(const QString& value, int n) { return value.size() > n ? value.left(n) + QStringLiteral("...") : value; }

// The two spaces after the time are added in every case, so they remain when no engine is named.
QString BenchmarkViews::historyMetaLine(const BenchmarkResult& row) {
    QString line = row.createdAt.toDateTime().toString(QStringLiteral("dd.MM HH:mm")) + QStringLiteral("  ");
    if (!row.sttEngine.isEmpty()) line += QStringLiteral("· ") + row.sttEngine;
    if (row.melCalibrated) line += QStringLiteral(" · calibrated");
    return line;
}

// Both callbacks are moved in and may be empty: onTap goes to the row, onDelete to the button's
// connection. The row does not open or close itself; expanded is fixed when it is built, so the
// owner answers a tap by building the row anew.
QWidget* BenchmarkViews::benchmarkHistoryRow(const BenchmarkResult& result, bool expanded, std::function<void()> onTap,
                                             std::function<void()> onDelete, QWidget* parent) {
    auto* row = new BenchmarkTapRow(std::move(onTap), parent);
    row->setObjectName(QStringLiteral("BenchmarkHistoryRow"));
    // A result without an id gives an invalid QVariant, which cannot be mistaken for an id.
    row->setProperty("rowId", result.id ? QVariant(*result.id) : QVariant());
    row->setProperty("expanded", expanded);
    auto* column = new QVBoxLayout(row);
    column->setContentsMargins(4, 8, 4, 8);
    column->setSpacing(6);
    auto* line = new QHBoxLayout;
    line->setSpacing(12);
    auto* left = new QVBoxLayout;
    left->setSpacing(0);
    auto* wer = text(result.werPercent(), 15, 700, P::werColour(result.wer), row);
    wer->setObjectName(QStringLiteral("history-wer"));
    wer->setAlignment(Qt::AlignHCenter);
    left->addWidget(wer);
    auto* cer = text(P::percent(result.cer), 11, 400, P::grey(), row);
    cer->setAlignment(Qt::AlignHCenter);
    left->addWidget(cer);
    auto* leftBox = new QWidget(row);
    leftBox->setFixedWidth(64);
    // Setting the layout makes leftBox the parent of both labels, which were created under the
    // row. The fixed width lets the texts beside it start at the same place in every row.
    leftBox->setLayout(left);
    left->setContentsMargins(0, 0, 0, 0);
    line->addWidget(leftBox, 0, Qt::AlignVCenter);
    auto* middle = new QVBoxLayout;
    middle->setSpacing(2);
    // Makes a preview label that cannot force the row wider: the text is cut to 60 characters and
    // clipped further if space is short. The tooltip holds the uncut text.
    auto elided = [row](const QString& value, const QColor& colour, bool italic) {
        auto* label = text(cut(value, 60), 13, 400, colour, row);
        // Starts from the font that text() has set, so size and weight survive the change to
        // italic.
        QFont font = label->font();
        font.setItalic(italic);
        label->setFont(font);
        label->setMinimumWidth(1);
        // Ignored drops the label's claim to its full text width; with the minimum of 1 above, the
        // layout is free to shrink it.
        label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        label->setToolTip(value);
        return label;
    };
    auto* reference = elided(result.referenceText, primaryText(), false);
    reference->setObjectName(QStringLiteral("history-reference"));
    middle->addWidget(reference);
    auto* hypothesis = elided(result.hypothesisText, P::grey(), true);
    hypothesis->setObjectName(QStringLiteral("history-hypothesis"));
    middle->addWidget(hypothesis);
    auto* meta = text(historyMetaLine(result), 11, 400, P::grey(), row);
    meta->setObjectName(QStringLiteral("history-meta"));
    middle->addWidget(meta);
    line->addLayout(middle, 1);
    auto* remove = new QPushButton(row);
    remove->setObjectName(QStringLiteral("history-delete"));
    remove->setIcon(QIcon(MaterialIcons::pixmap(MaterialIcons::deleteIcon, 18, P::grey(), row->devicePixelRatioF())));
    remove->setFlat(true);
    remove->setCursor(Qt::PointingHandCursor);
    remove->setStyleSheet(QStringLiteral("QPushButton { background: transparent; border: none; padding: 4px; }"));
    // With the row as context object the connection ends when the row does. The callback lives
    // inside the connection and is tested first, since it may be empty.
    QObject::connect(remove, &QPushButton::clicked, row, [onDelete = std::move(onDelete)] { if (onDelete) onDelete(); });
    line->addWidget(remove, 0, Qt::AlignVCenter);
    column->addLayout(line);
    // Repeats both texts in full and wrapped, where the previews above cut them.
    if (expanded) {
        auto* details = new QWidget(row);
        details->setObjectName(QStringLiteral("history-details"));
        auto* d = new QVBoxLayout(details);
        d->setContentsMargins(0, 0, 0, 0);
        d->setSpacing(4);
        d->addWidget(divider(details));
        d->addWidget(text(QStringLiteral("Эталон:"), 12, 600, P::grey(), details));
        auto* full = text(result.referenceText, 13, 400, primaryText(), details);
        full->setWordWrap(true);
        d->addWidget(full);
        d->addWidget(text(QStringLiteral("Распознано:"), 12, 600, P::grey(), details));
        auto* recognised = text(result.hypothesisText, 13, 400, primaryText(), details);
        recognised->setWordWrap(true);
        d->addWidget(recognised);
        // Shorter than countsText: it uses the counts stored in the result and leaves out C, WIL
        // and WIP.
        d->addWidget(text(QStringLiteral("S=%1 D=%2 I=%3 / N=%4")
                              .arg(result.substitutions)
                              .arg(result.deletions)
                              .arg(result.insertions)
                              .arg(result.refWordCount),
                          12, 400, P::grey(), details));
        column->addWidget(details);
    }
    return row;
}

QWidget* BenchmarkViews::painterView(std::function<void(QPainter&, const QSizeF&)> paint, int height, int width,
                                     QWidget* parent) {
    auto* view = new BenchmarkPainterWidget(std::move(paint), parent);
    view->setFixedHeight(height);
    // Zero or a negative width, such as the default -1, leaves the width to the layout.
    if (width > 0) view->setFixedWidth(width);
    return view;
}

}  // namespace varnel
