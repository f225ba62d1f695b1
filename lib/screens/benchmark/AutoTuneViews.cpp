/*
 * Turns the outcome of an auto-tuning session into widgets: best run, table of runs, trade-off
 * chart, recommendations and regression verdicts. Each builder reads its result object while it
 * builds, writes the figures into labels and returns the finished tree, so a changed result needs
 * a newly built view. Nothing is kept between calls; the widgets belong to the given parent, or to
 * the caller if that is null. The helpers in the unnamed namespace give the views one set of
 * verdict colours, glyphs, chips and tinted panels.
 */
#include "screens/benchmark/AutoTuneViews.h"

#include "benchmark/AutoTuneReport.h"
#include "core/Json.h"
#include "screens/benchmark/BenchmarkPalette.h"
#include "screens/benchmark/BenchmarkViews.h"
#include "screens/benchmark/LatencyWerChartPainter.h"
#include "screens/benchmark/WrapLayout.h"
#include "screens/kit/MaterialIcons.h"
#include "screens/theme/TextStyle.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

namespace varnel {

namespace {

using P = BenchmarkPalette;
using V = BenchmarkViews;
using R = AutoTuneReport;

// The switch has no default, so a compiler with enum warnings can point out a verdict added later.
// Until a case is written for it, such a value comes out grey.
QColor tuneVerdictColour(RegressionVerdict verdict) {
    switch (verdict) {
    case RegressionVerdict::pass: return P::green();
    case RegressionVerdict::warn: return P::amber();
    case RegressionVerdict::fail: return P::red();
    }
    return P::grey();
}

// Covers the same verdicts as tuneVerdictColour(). Extend both together, or a new verdict gets the
// info glyph beside a colour of its own.
char32_t tuneVerdictIcon(RegressionVerdict verdict) {
    switch (verdict) {
    case RegressionVerdict::pass: return MaterialIcons::checkCircle;
    case RegressionVerdict::warn: return MaterialIcons::warning;
    case RegressionVerdict::fail: return 0xE888;  // cross in a circle
    }
    return MaterialIcons::info;
}

// The parent must not be null, because its device pixel ratio decides how finely the glyph is
// drawn. The ratio is read once, when the label is made.
QLabel* tuneIcon(char32_t glyph, int size, const QColor& colour, QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setPixmap(MaterialIcons::pixmap(glyph, size, colour, parent->devicePixelRatioF()));
    label->setStyleSheet(QStringLiteral("background: transparent;"));
    return label;
}

// Label and value become one string, such as "RTF 0.25". The object name set here is a default
// that callers overwrite when one particular chip has to be found.
QLabel* tuneChip(const QString& label, const QString& value, QWidget* parent) {
    auto* c = V::text(label + QLatin1Char(' ') + value, 11, 400, P::grey(), parent);
    c->setObjectName(QStringLiteral("tune-chip"));
    // setStyleSheet() replaces the whole sheet of the label, so the text colour is named again
    // along with the background.
    c->setStyleSheet(QStringLiteral("QLabel { color: %1; background: rgba(255,255,255,0.06); border-radius: 6px; padding: 2px 6px; }")
                         .arg(P::css(P::grey())));
    return c;
}

// Hands back two things: the panel as the return value and its layout through column, which must
// not be null. Callers add their rows to that layout.
QWidget* tuneTinted(const QString& name, const QColor& colour, QWidget* parent, QVBoxLayout** column) {
    auto* panel = new QWidget(parent);
    panel->setObjectName(name);
    panel->setAttribute(Qt::WA_StyledBackground);
    // The selector uses the object name, so the border and tint apply to the panel and do not
    // spread to the labels inside it. Renaming the panel later would drop its look.
    panel->setStyleSheet(QStringLiteral("#%1 { background: %2; border: 1px solid %3; border-radius: 10px; }")
                             .arg(name, P::css(colour, 0.08), P::css(colour, 0.25)));
    *column = new QVBoxLayout(panel);
    (*column)->setContentsMargins(12, 10, 12, 10);
    (*column)->setSpacing(6);
    return panel;
}

}  // namespace

QString AutoTuneViews::configJson(const TuningRun& run) { return fromStd(run.config.toMap().dump(2)); }

// The word follows enumName(), so another enumerator name changes the titles of both regression
// views.
QString AutoTuneViews::verdictWord(RegressionVerdict verdict) { return enumName(verdict).toUpper(); }

// Expects a value already in percent; callers multiply fractions by 100 first. Only the plus is
// added here, since a negative number brings its own minus: 1.5 with one digit gives "+1.5%".
QString AutoTuneViews::signedPercent(double value, int digits) {
    return (value >= 0 ? QStringLiteral("+") : QString()) + R::fixed(value, digits) + QLatin1Char('%');
}

// best is read only while the card is built, so it may go away afterwards. An empty onCopy is
// allowed and leaves the copy button without effect.
QWidget* AutoTuneViews::bestRunCard(const TuningRun& best, std::function<void()> onCopy, QWidget* parent) {
    auto* card = new QWidget(parent);
    card->setObjectName(QStringLiteral("tune-best-card"));
    auto* column = new QVBoxLayout(card);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    column->addWidget(V::text(QStringLiteral("Лучший результат"), 14, 600, V::primaryText(), card));
    const BenchmarkAggregate& a = best.result.aggregate;
    // The score pill takes its colour from the word error rate, not from the score it shows.
    const QColor colour = P::tuneColour(a.wer);
    auto* pills = new QWidget(card);
    auto* flow = new WrapLayout(pills, 6);
    auto* score = V::text(QStringLiteral("Score ") + R::fixed(best.score, 4), 12, 700, colour, pills);
    score->setObjectName(QStringLiteral("tune-best-score"));
    // Keeps the plain hex colour readable as a property, so that nobody has to parse it out of the
    // style sheet.
    score->setProperty("colour", colour.name(QColor::HexRgb));
    score->setStyleSheet(QStringLiteral("QLabel { color: %1; background: %2; border: 1px solid %3; border-radius: 8px; padding: 2px 8px; }")
                             .arg(P::css(colour), P::css(colour, 0.12), P::css(colour, 0.40)));
    flow->addWidget(score);
    // WER and CER are stored as fractions and shown as percentages, so 0.125 reads "12.5%". RTF is
    // a plain ratio and is not scaled.
    flow->addWidget(tuneChip(QStringLiteral("WER"), R::fixed(a.wer * 100, 1) + QLatin1Char('%'), pills));
    flow->addWidget(tuneChip(QStringLiteral("CER"), R::fixed(a.cer * 100, 1) + QLatin1Char('%'), pills));
    flow->addWidget(tuneChip(QStringLiteral("RTF"), R::fixed(a.rtf, 2), pills));
    flow->addWidget(tuneChip(QStringLiteral("Latency"), R::whole(a.avgLatencyMs) + QStringLiteral("ms"), pills));
    column->addWidget(pills);
    auto* row = new QHBoxLayout;
    row->addWidget(V::text(QStringLiteral("Конфигурация:"), 12, 600, P::grey(), card));
    row->addStretch(1);
    auto* copy = new QPushButton(QStringLiteral("Копировать конфигурацию"), card);
    copy->setObjectName(QStringLiteral("tune-copy-config"));
    copy->setIcon(QIcon(MaterialIcons::pixmap(MaterialIcons::contentCopy, 16, P::blue(), card->devicePixelRatioF())));
    copy->setCursor(Qt::PointingHandCursor);
    copy->setStyleSheet(QStringLiteral("QPushButton { color: #8AB4F8; background: transparent; border: none; padding: 4px; }"));
    // The card is the context object, so the connection ends with it. The callback is moved into
    // the lambda, which leaves the onCopy parameter unusable below this line.
    QObject::connect(copy, &QPushButton::clicked, card, [onCopy = std::move(onCopy)] { if (onCopy) onCopy(); });
    row->addWidget(copy);
    column->addLayout(row);
    auto* json = new QLabel(configJson(best), card);
    json->setObjectName(QStringLiteral("tune-config-json"));
    // Without this Qt guesses the format from the content, and text taken for rich text would lose
    // the line breaks and indentation of the JSON.
    json->setTextFormat(Qt::PlainText);
    json->setTextInteractionFlags(Qt::TextSelectableByMouse);
    QFont mono(TextStyle::monospaceFamily());
    mono.setPixelSize(12);
    json->setFont(mono);
    json->setStyleSheet(QStringLiteral("QLabel { color: #E5E5EA; background: #0E0E12; border-radius: 8px; padding: 8px; }"));
    column->addWidget(json);
    return card;
}

// All rows are built at once and then hidden. The toggle changes only visibility and arrow, so
// opening the table computes nothing.
QWidget* AutoTuneViews::runsTable(const AutoTuneResult& result, QWidget* parent) {
    auto* section = new QWidget(parent);
    section->setObjectName(QStringLiteral("tune-runs"));
    auto* column = new QVBoxLayout(section);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    auto* toggle = new QToolButton(section);
    toggle->setObjectName(QStringLiteral("tune-runs-toggle"));
    toggle->setText(QStringLiteral("Все прогоны (") + QString::number(result.runs.size()) + QLatin1Char(')'));
    toggle->setCheckable(true);
    toggle->setChecked(false);
    toggle->setArrowType(Qt::RightArrow);
    toggle->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    toggle->setStyleSheet(QStringLiteral("QToolButton { color: #F2F2F7; background: transparent; border: none; }"));
    column->addWidget(toggle);
    auto* scroll = new QScrollArea(section);
    scroll->setObjectName(QStringLiteral("tune-runs-table"));
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; }"));
    // Made without a parent because setWidget() below hands it to the scroll area.
    auto* table = new QWidget;
    auto* grid = new QGridLayout(table);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setHorizontalSpacing(18);
    grid->setVerticalSpacing(4);
    const QStringList heads{QStringLiteral("#"), QStringLiteral("Score"), QStringLiteral("WER"), QStringLiteral("CER"),
                            QStringLiteral("RTF"), QStringLiteral("Latency")};
    for (int c = 0; c < heads.size(); ++c) grid->addWidget(V::text(heads[c], 11, 600, P::grey(), table), 0, c);
    // Lets only the first match count. If runs 2 and 5 both have the configuration and score of
    // the best run, row 2 alone is highlighted.
    bool marked = false;
    for (qsizetype i = 0; i < result.runs.size(); ++i) {
        const TuningRun& run = result.runs[i];
        const BenchmarkAggregate& a = run.result.aggregate;
        // The best run comes without a row number, so it is found again by comparing configuration
        // and score.
        const bool best = !marked && result.best && result.best->config == run.config && result.best->score == run.score;
        marked = marked || best;
        // The cells must keep the order of heads, as both are placed by column index. The first
        // one counts runs from 1 in the order they are stored.
        const QStringList cells{QString::number(i + 1), R::fixed(run.score, 4), R::fixed(a.wer * 100, 1) + QLatin1Char('%'),
                                R::fixed(a.cer * 100, 1) + QLatin1Char('%'), R::fixed(a.rtf, 2),
                                R::whole(a.avgLatencyMs) + QStringLiteral("ms")};
        for (int c = 0; c < cells.size(); ++c) {
            auto* cell = V::text(cells[c], 12, best && c == 0 ? 700 : 400, best && c == 0 ? P::green() : V::primaryText(), table);
            cell->setObjectName(best ? QStringLiteral("tune-run-best-cell") : QStringLiteral("tune-run-cell"));
            // Appended rather than set, so that the sheet the label already has stays in force
            // beneath the green tint.
            if (best) cell->setStyleSheet(cell->styleSheet() + QStringLiteral("QLabel { background: %1; }").arg(P::css(P::green(), 0.10)));
            // Grid row 0 holds the headings, which moves run i down to row i + 1.
            grid->addWidget(cell, static_cast<int>(i + 1), c);
        }
    }
    scroll->setWidget(table);
    // Has to follow setWidget(), which switches automatic background filling on for the widget it
    // receives.
    table->setAutoFillBackground(false);
    scroll->viewport()->setAutoFillBackground(false);
    // Counts 22 pixels for each row and the heading, plus 8, up to 240. Five runs give 22 * 6 + 8
    // = 140; nine give 228, and from ten on the cap applies.
    scroll->setMinimumHeight(std::min<int>(240, 22 * static_cast<int>(result.runs.size() + 1) + 8));
    scroll->setVisible(false);
    // toggled fires only on a change, so the closed state is set by hand above: unchecked, right
    // arrow, table hidden.
    QObject::connect(toggle, &QToolButton::toggled, section, [toggle, scroll](bool open) {
        scroll->setVisible(open);
        toggle->setArrowType(open ? Qt::DownArrow : Qt::RightArrow);
    });
    column->addWidget(scroll);
    return section;
}

QWidget* AutoTuneViews::paretoBlock(const AutoTuneResult& result, QWidget* parent) {
    auto* block = new QWidget(parent);
    block->setObjectName(QStringLiteral("tune-pareto"));
    auto* column = new QVBoxLayout(block);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    column->addWidget(V::text(QStringLiteral("Pareto Frontier"), 14, 600, V::primaryText(), block));
    column->addWidget(V::text(QStringLiteral("WER vs Latency — оптимальный компромисс"), 11, 400, P::grey(), block));
    const LatencyWerChartPainter painter(result.runs, result.pareto);
    // The painter is captured by value, because the local object is gone by the time the view
    // paints.
    auto* chart = V::painterView([painter](QPainter& p, const QSizeF& size) { painter.paint(p, size); }, 180, -1, block);
    chart->setObjectName(QStringLiteral("tune-pareto-chart"));
    column->addWidget(chart);
    return block;
}

// Recommendations keep the order they have in the diagnosis. With none, the heading still appears
// with a count of 0.
QWidget* AutoTuneViews::diagnosisList(const Diagnosis& diagnosis, QWidget* parent) {
    auto* list = new QWidget(parent);
    list->setObjectName(QStringLiteral("tune-diagnosis"));
    auto* column = new QVBoxLayout(list);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    column->addWidget(V::text(QStringLiteral("Диагностика (") + QString::number(diagnosis.recommendations.size()) + QLatin1Char(')'),
                              14, 600, V::primaryText(), list));
    for (const Recommendation& r : diagnosis.recommendations) {
        // Starts with the information look; warning and critical replace colour and glyph
        // together, and any other severity stays blue.
        QColor colour = P::blue();
        char32_t glyph = MaterialIcons::info;
        if (r.severity == Severity::warning) {
            colour = P::amber();
            glyph = MaterialIcons::warning;
        } else if (r.severity == Severity::critical) {
            colour = P::red();
            glyph = MaterialIcons::error;
        }
        auto* row = new QWidget(list);
        row->setObjectName(QStringLiteral("tune-recommendation"));
        auto* h = new QHBoxLayout(row);
        h->setContentsMargins(0, 0, 0, 0);
        h->setSpacing(8);
        // Keeps the icon beside the first line when the wrapped text grows taller than it.
        h->addWidget(tuneIcon(glyph, 18, colour, row), 0, Qt::AlignTop);
        auto* texts = new QVBoxLayout;
        texts->setSpacing(2);
        auto* issue = V::text(r.issue, 13, 600, colour, row);
        issue->setWordWrap(true);
        texts->addWidget(issue);
        auto* suggestion = V::text(r.suggestion, 11, 400, P::grey(), row);
        suggestion->setWordWrap(true);
        texts->addWidget(suggestion);
        // Without changes no chip row is made, since an empty one would still take part in the
        // spacing of the column.
        if (!r.parameterChanges.isEmpty()) {
            auto* chips = new QWidget(row);
            chips->setObjectName(QStringLiteral("tune-change-chips"));
            auto* flow = new WrapLayout(chips, 4);
            for (const ParameterChange& c : r.parameterChanges) {
                // Reads as group, dot, name, space, direction: "a", "b" and "up" give "a.b up".
                auto* change = new QLabel(c.group + QLatin1Char('.') + c.name + QLatin1Char(' ') + c.direction, chips);
                QFont mono(TextStyle::monospaceFamily());
                mono.setPixelSize(11);
                change->setFont(mono);
                change->setStyleSheet(QStringLiteral("QLabel { color: #C7C7CC; background: rgba(255,255,255,0.06); border-radius: 4px; padding: 1px 5px; }"));
                flow->addWidget(change);
            }
            texts->addWidget(chips);
        }
        h->addLayout(texts, 1);
        column->addWidget(row);
    }
    return list;
}

// The tier is optional. With it, the title adds a dot and the tier's id after the verdict; without
// it, the title ends at the verdict.
QWidget* AutoTuneViews::regressionView(const RegressionCheckResult& check, QWidget* parent) {
    const QColor colour = tuneVerdictColour(check.verdict);
    QVBoxLayout* column = nullptr;
    QWidget* panel = tuneTinted(QStringLiteral("tune-regression"), colour, parent, &column);
    auto* title = new QHBoxLayout;
    title->addWidget(tuneIcon(tuneVerdictIcon(check.verdict), 18, colour, panel));
    auto* words = V::text(QStringLiteral("Regression: ") + verdictWord(check.verdict) +
                              (check.tier ? QStringLiteral(" · ") + enumId(*check.tier) : QString()),
                          14, 600, colour, panel);
    words->setObjectName(QStringLiteral("tune-regression-title"));
    title->addWidget(words);
    title->addStretch(1);
    column->addLayout(title);
    auto* chips = new QWidget(panel);
    auto* flow = new WrapLayout(chips, 6);
    // The delta is a difference of two fractions, so the figure means percentage points: 0.015
    // shows as "+1.50%". The latency change below arrives in percent and is not multiplied.
    auto* wer = tuneChip(QStringLiteral("WER Δ"), signedPercent(check.werDelta * 100, 2), chips);
    wer->setObjectName(QStringLiteral("tune-regression-wer"));
    flow->addWidget(wer);
    auto* latency = tuneChip(QStringLiteral("Latency Δ"), signedPercent(check.latencyChangePercent, 1), chips);
    latency->setObjectName(QStringLiteral("tune-regression-latency"));
    flow->addWidget(latency);
    column->addWidget(chips);
    for (const QString& detail : check.details) {
        auto* line = V::text(detail, 11, 400, P::grey(), panel);
        line->setWordWrap(true);
        column->addWidget(line);
    }
    return panel;
}

// The overall verdict colours the frame, icon and title, while each tier row takes the colour of
// its own verdict.
QWidget* AutoTuneViews::tierRegressionView(const MultiTierRegressionResult& result, QWidget* parent) {
    const QColor colour = tuneVerdictColour(result.verdict);
    QVBoxLayout* column = nullptr;
    QWidget* panel = tuneTinted(QStringLiteral("tune-tiers"), colour, parent, &column);
    auto* title = new QHBoxLayout;
    title->addWidget(tuneIcon(0xE53B, 18, colour, panel));  // layers
    auto* words = V::text(QStringLiteral("3-tier regression: ") + verdictWord(result.verdict), 14, 600, colour, panel);
    words->setObjectName(QStringLiteral("tune-tiers-title"));
    title->addWidget(words);
    title->addStretch(1);
    column->addLayout(title);
    // Walks the enum rather than the map of results, so a tier that did not run still gets a row
    // and the order does not depend on the results.
    for (BenchmarkTier tier : enumValues<BenchmarkTier>()) {
        auto* row = new QWidget(panel);
        row->setObjectName(QStringLiteral("tune-tier-row"));
        auto* h = new QHBoxLayout(row);
        h->setContentsMargins(0, 0, 0, 0);
        h->setSpacing(8);
        // Absence from the map is what marks a tier as skipped; no verdict exists for it.
        const auto it = result.tiers.find(tier);
        if (it == result.tiers.end()) {
            h->addWidget(tuneIcon(0xE15D, 14, P::grey(), row));  // minus in a circle
            auto* skipped = V::text(enumId(tier) + QStringLiteral(": SKIPPED"), 12, 600, P::grey(), row);
            skipped->setObjectName(QStringLiteral("tune-tier-word"));
            h->addWidget(skipped);
        } else {
            const QColor c = tuneVerdictColour(it->second.verdict);
            h->addWidget(V::painterView([c](QPainter& p, const QSizeF& size) {
                p.setRenderHint(QPainter::Antialiasing);
                p.setPen(Qt::NoPen);
                p.setBrush(c);
                p.drawEllipse(QRectF(QPointF(0, 0), size));
            }, 8, 8, row));
            auto* word = V::text(enumId(tier) + QStringLiteral(": ") + verdictWord(it->second.verdict), 12, 600, c, row);
            word->setObjectName(QStringLiteral("tune-tier-word"));
            h->addWidget(word);
            // A current rate of 0.125 with a delta of 0.01 reads "WER 12.5% (Δ+1.00%)".
            auto* figures = V::text(QStringLiteral("WER ") + R::fixed(it->second.currentWer * 100, 1) + QStringLiteral("% (Δ") +
                                        signedPercent(it->second.werDelta * 100, 2) + QLatin1Char(')'),
                                    11, 400, P::grey(), row);
            figures->setObjectName(QStringLiteral("tune-tier-figures"));
            h->addWidget(figures);
        }
        h->addStretch(1);
        column->addWidget(row);
    }
    // The reasons are listed below all rows as plain lines, because they carry no tier to attach
    // them to.
    for (const QString& reason : result.skippedReasons) {
        auto* line = V::text(QStringLiteral("• ") + reason, 11, 400, P::grey(), panel);
        line->setWordWrap(true);
        column->addWidget(line);
    }
    return panel;
}

}  // namespace varnel
