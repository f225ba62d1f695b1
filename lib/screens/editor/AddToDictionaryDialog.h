#pragma once

#include <QFuture>
#include <QVariant>
#include <QWidget>

class QLineEdit;

namespace varnel {

// "Add to dictionary": when speech recognition hears the word, replace it
// with the spelling typed into the field (focused at once, empty at the
// start). Add (or Enter) closes with the field's text trimmed, and does
// nothing while it is blank; Cancel, Escape or a click outside close with
// none.
class AddToDictionaryDialog : public QWidget {
    Q_OBJECT
public:
    AddToDictionaryDialog(const QString& word, std::function<void(const QVariant&)> close, QWidget* parent = nullptr);
    QLineEdit* field() const { return field_; }

    // Shows the dialog over the context's window; completes with the text,
    // or an invalid QVariant for none.
    static QFuture<QVariant> show(QWidget* context, const QString& word);

private:
    void submit();

    std::function<void(const QVariant&)> close_;
    QLineEdit* field_ = nullptr;
};

}  // namespace varnel
