#pragma once

#include <QWidget>
#include <functional>

class QLineEdit;
class QToolButton;
class QTimer;

namespace varnel {

// The add row of the term dictionary: the pattern as heard, an arrow, the
// correct spelling and an add button. Enter in either field or the button
// submits. While busy both fields and the button are disabled and the
// button shows a 16 px spinner (stroke 2).
class AddTermForm : public QWidget {
    Q_OBJECT
public:
    explicit AddTermForm(std::function<void()> onSubmit, QWidget* parent = nullptr);
    void setBusy(bool busy);
    bool isBusy() const { return busy_; }
    QLineEdit* patternField() const { return pattern_; }
    QLineEdit* replacementField() const { return replacement_; }
    QToolButton* addButton() const { return add_; }
    QWidget* spinner() const { return spinner_; }

protected:
    void changeEvent(QEvent* event) override;

private:
    void retranslate();

    std::function<void()> onSubmit_;
    QLineEdit* pattern_;
    QLineEdit* replacement_;
    QToolButton* add_;
    QWidget* spinner_;
    bool busy_ = false;
};

}  // namespace varnel
