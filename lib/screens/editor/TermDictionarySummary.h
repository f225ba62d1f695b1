#pragma once

#include <QWidget>

class QLabel;

namespace varnel {

// The term count and the estimate of the prompt tokens the dictionary takes
// against the speech engine's budget: "31 terms  ~126 / 90 prompt tokens",
// the estimate amber with a warning icon when it is over the budget, grey
// otherwise.
class TermDictionarySummary : public QWidget {
    Q_OBJECT
public:
    static constexpr int kBudget = 90;
    explicit TermDictionarySummary(QWidget* parent = nullptr);
    void setValues(int count, int tokens);
    QLabel* countLabel() const { return count_; }
    QLabel* tokensLabel() const { return tokens_; }
    QLabel* warningIcon() const { return warning_; }
    bool isOverBudget() const { return tokensValue_ > kBudget; }

protected:
    void changeEvent(QEvent* event) override;

private:
    void refresh();
    QLabel* count_;
    QLabel* tokens_;
    QLabel* warning_;
    int countValue_ = 0;
    int tokensValue_ = 0;
};

}  // namespace varnel
