#pragma once

#include <QWidget>

#include <functional>

class QLabel;
class QLineEdit;

namespace varnel {

class InfoTooltipIcon;

// The external paste script's path: a label line with its help and a
// single-line field that starts from the stored path. Only Enter hands the
// text on; typing and leaving the field store nothing. Later changes of the
// stored path do not replace the text being edited.
class ScriptPathField : public QWidget {
    Q_OBJECT
public:
    ScriptPathField(const QString& storedPath, std::function<void(const QString&)> onSubmit, QWidget* parent = nullptr);
    QLineEdit* field() const { return field_; }

protected:
    void changeEvent(QEvent* event) override;

private:
    void retranslate();

    QLabel* title_;
    InfoTooltipIcon* info_;
    QLineEdit* field_;
};

}  // namespace varnel
