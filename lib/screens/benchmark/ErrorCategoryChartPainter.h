#pragma once

#include "benchmark/ErrorAnalysis.h"

#include <QSizeF>

class QPainter;

namespace varnel {

// The pie of an analysis's error categories: centred, radius half the
// smaller side less 2, sectors from the top clockwise in category order
// (empty ones skipped), each filled in its colour and outlined 1.5 px in
// #1A1A2E. Nothing without errors.
class ErrorCategoryChartPainter {
public:
    explicit ErrorCategoryChartPainter(ErrorAnalysis analysis) : analysis_(std::move(analysis)) {}

    void paint(QPainter& painter, const QSizeF& size) const;
    // The total or a category's count differs.
    bool shouldRepaint(const ErrorCategoryChartPainter& previous) const;

private:
    ErrorAnalysis analysis_;
};

}  // namespace varnel
