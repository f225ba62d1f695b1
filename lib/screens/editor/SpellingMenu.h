#pragma once

#include "storage/SpellError.h"

#include <QMenu>
#include <functional>

class QLineEdit;

namespace varnel {

// The menu of one marked word: the word as a disabled header («word» in
// red), up to five suggestions, "Ignore", and a row holding a field for a
// spelling of one's own ("Add to dictionary..."). Enter in a field that is
// not blank closes it with that text; choosing the row itself does too.
// Arrow keys move through the rows, the field included. The menu reports
// one choice when it closes (none when dismissed) and deletes itself.
class SpellingMenu : public QMenu {
    Q_OBJECT
public:
    enum class Kind { dismissed, suggestion, ignore, custom };
    struct Choice {
        Kind kind = Kind::dismissed;
        QString text;  // the suggestion, or the field's text trimmed
    };
    static constexpr int kMaxSuggestions = 5;

    SpellingMenu(const SpellError& error, std::function<void(const Choice&)> onChoice, QWidget* parent);

    QLineEdit* field() const { return field_; }
    QList<QAction*> suggestionActions() const { return suggestions_; }
    QAction* ignoreAction() const { return ignore_; }
    QAction* customAction() const { return custom_; }

private:
    void choose(Choice choice);

    std::function<void(const Choice&)> onChoice_;
    QList<QAction*> suggestions_;
    QAction* ignore_ = nullptr;
    QAction* custom_ = nullptr;
    QLineEdit* field_ = nullptr;
    bool chosen_ = false;
};

}  // namespace varnel
