#pragma once

#include "benchmark/BenchmarkResult.h"
#include "benchmark/EngineComparisonEntry.h"
#include "benchmark/ErrorAnalysis.h"
#include "benchmark/TranscriptMetrics.h"

#include <QColor>
#include <QList>
#include <QString>

#include <functional>

class QLabel;
class QPainter;
class QWidget;

namespace varnel {

// The read-only views of the benchmark page, each a widget named after the
// view (objectName). None changes data; the history row reports its tap and
// its delete button to the owner.
class BenchmarkViews {
public:
    static QColor primaryText() { return QColor(0xF2, 0xF2, 0xF7); }

    // A label in the page's type: size in px, weight, colour.
    static QLabel* text(const QString& text, double size, int weight, const QColor& colour, QWidget* parent = nullptr);
    // A thin rule.
    static QWidget* divider(QWidget* parent = nullptr);

    static QWidget* metricTile(double fraction, const QString& label, QWidget* parent = nullptr);
    static QWidget* streamingMetricChip(const QString& label, const QString& value, bool flagged,
                                        QWidget* parent = nullptr);
    static QWidget* metricPill(const QString& label, const QString& value, const QColor& colour,
                               QWidget* parent = nullptr);
    static QWidget* alignmentView(const QList<AlignmentEntry>& alignment, QWidget* parent = nullptr);
    static QWidget* alignmentToken(const AlignmentEntry& entry, QWidget* parent = nullptr);
    static QWidget* evaluationMetricsCard(const TranscriptMetrics& metrics, const BenchmarkResult& row,
                                          QWidget* parent = nullptr);
    static QWidget* errorAnalysisCard(const ErrorAnalysis& analysis, QWidget* parent = nullptr);
    static QWidget* engineComparisonRow(const EngineComparisonEntry& entry, bool best, QWidget* parent = nullptr);
    static QWidget* benchmarkHistoryRow(const BenchmarkResult& row, bool expanded, std::function<void()> onTap,
                                        std::function<void()> onDelete, QWidget* parent = nullptr);
    // A widget of a fixed height (and width when given) that paints itself
    // with the function.
    static QWidget* painterView(std::function<void(QPainter&, const QSizeF&)> paint, int height, int width = -1,
                                QWidget* parent = nullptr);

    // Word information preserved and lost: C²/(N·H); 0 % and 100 % when N
    // or H is 0.
    static QString wipPercent(const TranscriptMetrics& metrics);
    static QString wilPercent(const TranscriptMetrics& metrics);
    // "S=1  D=0  I=0  C=7 / N=8\nWIL=…  WIP=…"
    static QString countsText(const TranscriptMetrics& metrics);
    // "dd.MM HH:mm", two spaces, "· engine" when named, " · calibrated".
    static QString historyMetaLine(const BenchmarkResult& row);
    // The first n characters and "..." when longer.
    static QString cut(const QString& text, int n);
};

}  // namespace varnel
