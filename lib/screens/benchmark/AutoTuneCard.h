#pragma once

#include "benchmark/AutoTuneResult.h"
#include "benchmark/Diagnosis.h"
#include "benchmark/MultiTierRegressionResult.h"
#include "benchmark/RegressionCheckResult.h"
#include "core/enums/Enums.h"

#include <QString>
#include <QWidget>

#include <memory>
#include <optional>

class QPushButton;
class QVBoxLayout;

namespace varnel {

class AutoTuningScreen;
struct AutoTuneSession;

// The "Auto-Tuning STT" card of the benchmark page: searches one engine's
// tuning parameters on the datasets under the working directory (the
// project root), diagnoses and checks the best run, narrows the search by
// the diagnosis (guided search), and runs the three-tier regression. Every
// session writes a report in the logs folder. A session runs on when the
// page closes; only its state updates are skipped then.
class AutoTuneCard : public QWidget {
    Q_OBJECT
public:
    explicit AutoTuneCard(AutoTuningScreen* page);
    ~AutoTuneCard() override;

    void runAutoTune();
    void runGuidedSearch();
    void runTierRegression();
    void cancelAutoTune();
    void copyBestConfig(const TuningRun& best);
    void setTuneEngine(SttEngineType type);
    void setTuneCategory(std::optional<AudioCategory> category);
    void setTuneIterations(int iterations);

    // The page is shown (not closed).
    bool isShown() const;
    // The enabling rules that follow the orchestrator.
    void refreshControls();

    SttEngineType tuneEngine() const { return tuneEngine_; }
    std::optional<AudioCategory> tuneCategory() const { return tuneCategory_; }
    int tuneIterations() const { return tuneIterations_; }
    bool tuning() const { return tuning_; }
    bool cancelRequested() const;
    int tuneDone() const { return tuneDone_; }
    int tuneTotal() const { return tuneTotal_; }
    std::optional<double> bestScore() const { return bestScore_; }
    const std::optional<AutoTuneResult>& tuneResult() const { return tuneResult_; }
    const std::optional<Diagnosis>& tuneDiagnosis() const { return tuneDiagnosis_; }
    const std::optional<RegressionCheckResult>& tuneRegression() const { return tuneRegression_; }
    const std::optional<MultiTierRegressionResult>& tierRegression() const { return tierRegression_; }
    bool tierRegressionRunning() const { return tierRegressionRunning_; }
    const QString& tuneStatus() const { return tuneStatus_; }
    // The report of the running (or last) session.
    QString reportPath() const;

Q_SIGNALS:
    // A session, guided search or three-tier regression has ended.
    void sessionEnded();

private:
    friend struct AutoTuneSession;
    void rebuild();
    void onTuneProgress(int iteration, int total, std::optional<double> score, bool guided);

    AutoTuningScreen* page_;
    SttEngineType tuneEngine_ = SttEngineType::gigaamRnnt;
    std::optional<AudioCategory> tuneCategory_;
    int tuneIterations_ = 20;
    bool tuning_ = false;
    int tuneDone_ = 0;
    int tuneTotal_ = 0;
    std::optional<double> bestScore_;
    std::optional<AutoTuneResult> tuneResult_;
    std::optional<Diagnosis> tuneDiagnosis_;
    std::optional<RegressionCheckResult> tuneRegression_;
    std::optional<MultiTierRegressionResult> tierRegression_;
    bool tierRegressionRunning_ = false;
    QString tuneStatus_;
    std::shared_ptr<AutoTuneSession> session_;

    QVBoxLayout* column_ = nullptr;
    QPushButton* run_ = nullptr;
    QPushButton* guided_ = nullptr;
};

}  // namespace varnel
