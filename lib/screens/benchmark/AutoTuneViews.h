#pragma once

#include "benchmark/AutoTuneResult.h"
#include "benchmark/Diagnosis.h"
#include "benchmark/MultiTierRegressionResult.h"
#include "benchmark/RegressionCheckResult.h"

#include <QString>

#include <functional>

class QWidget;

namespace varnel {

// The read-only result views of the auto-tuning card, each a widget named
// after the view; the best-run card's copy button calls onCopy.
class AutoTuneViews {
public:
    static QWidget* bestRunCard(const TuningRun& best, std::function<void()> onCopy, QWidget* parent = nullptr);
    static QWidget* runsTable(const AutoTuneResult& result, QWidget* parent = nullptr);
    static QWidget* paretoBlock(const AutoTuneResult& result, QWidget* parent = nullptr);
    static QWidget* diagnosisList(const Diagnosis& diagnosis, QWidget* parent = nullptr);
    static QWidget* regressionView(const RegressionCheckResult& check, QWidget* parent = nullptr);
    static QWidget* tierRegressionView(const MultiTierRegressionResult& result, QWidget* parent = nullptr);

    // The configuration as JSON with two-space indentation.
    static QString configJson(const TuningRun& run);
    static QString verdictWord(RegressionVerdict verdict);
    // "+0.00%": the value with its sign ("+" from 0 up) and digits.
    static QString signedPercent(double value, int digits);
};

}  // namespace varnel
