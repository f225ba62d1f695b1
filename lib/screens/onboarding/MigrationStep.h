#pragma once

#include "core/enums/Enums.h"

#include <QString>
#include <QStringList>
#include <QWidget>
#include <functional>

class QVBoxLayout;

namespace varnel {

class OnboardingController;

// The onboarding's data-migration page: what an earlier install left in the
// asset folder (a summary and one row per kind), Move or Skip, the move's
// progress and its result, and Back / Next. Rebuilt on every change of the
// controller and on a language switch. With failures the result still
// offers Skip (the failed files stay where they are), which enables Next.
class MigrationStep : public QWidget {
    Q_OBJECT
public:
    MigrationStep(OnboardingController* controller, std::function<void()> onNext, std::function<void()> onBack,
                  QWidget* parent = nullptr);

    // The texts, by language (the same kind labels in both).
    static QString kindLabel(LegacyArtifactKind kind);
    static QString summaryLine(qsizetype files, qint64 bytes, bool russian);
    static QString kindRowLine(LegacyArtifactKind kind, qsizetype files, bool russian);
    static QString resultLine(qsizetype moved, qsizetype failed, bool russian);

    // What the page shows now (for tests and accessibility).
    QString summaryText() const { return summary_; }
    QStringList kindRows() const { return rows_; }
    QString resultText() const { return result_; }
    bool offersMove() const { return offersMove_; }
    bool offersSkip() const { return offersSkip_; }
    bool showsProgress() const { return showsProgress_; }
    bool isNextEnabled() const { return nextEnabled_; }
    bool isBackEnabled() const { return backEnabled_; }

protected:
    void changeEvent(QEvent* event) override;

private:
    void rebuild();

    OnboardingController* controller_;
    std::function<void()> onNext_;
    std::function<void()> onBack_;
    QWidget* body_ = nullptr;
    QString summary_;
    QStringList rows_;
    QString result_;
    bool offersMove_ = false;
    bool offersSkip_ = false;
    bool showsProgress_ = false;
    bool nextEnabled_ = false;
    bool backEnabled_ = false;
};

}  // namespace varnel
