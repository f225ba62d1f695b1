#pragma once

#include "storage/TermReplacement.h"

#include <QWidget>
#include <functional>

class QToolButton;

namespace varnel {

// One term of the dictionary: the pattern, an arrow, the replacement and a
// compact delete button ("Delete"), which deletes at once.
class TermRow : public QWidget {
    Q_OBJECT
public:
    TermRow(const TermReplacement& entry, std::function<void()> onDelete, QWidget* parent = nullptr);
    QToolButton* deleteButton() const { return delete_; }
    const TermReplacement& entry() const { return entry_; }

private:
    TermReplacement entry_;
    QToolButton* delete_;
};

// A Material icon as an icon of the given size and colour.
QIcon materialIcon(char32_t icon, int size, const QColor& color);

}  // namespace varnel
