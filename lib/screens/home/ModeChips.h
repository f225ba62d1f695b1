#pragma once

#include "core/enums/Enums.h"

#include <QList>
#include <QWidget>
#include <functional>

namespace varnel {

class ModeChip;

// The processing modes of the title bar: dictation, note, message and
// planning, one ModeChip each, in a #1C1C1E box (radius 8, padding 3).
// Nothing at all (zero size) while not visible.
class ModeChips : public QWidget {
    Q_OBJECT
public:
    ModeChips(ProcessingMode current, std::function<void(ProcessingMode)> onSelect, bool visible, QWidget* parent = nullptr);

    void setState(ProcessingMode current, bool visible);
    ProcessingMode current() const { return current_; }
    bool isOffered() const { return visible_; }
    QList<ModeChip*> chips() const { return chips_; }
    static const QList<ProcessingMode>& offeredModes();
    static char32_t iconOf(ProcessingMode mode);

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void retranslate();

    ProcessingMode current_;
    std::function<void(ProcessingMode)> onSelect_;
    bool visible_;
    QList<ModeChip*> chips_;
};

}  // namespace varnel
