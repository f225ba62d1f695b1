#pragma once

#include "core/enums/Enums.h"
#include "screens/kit/KitControl.h"

#include <functional>

namespace varnel {

// One tile of the export format dialog: the format's icon, its label and its
// extension; white 5 % when hovered. Up and Down move to the next tile.
class ExportFormatOption : public KitControl {
    Q_OBJECT
public:
    ExportFormatOption(ExportFormat format, std::function<void(ExportFormat)> onChosen, QWidget* parent = nullptr);
    ExportFormat format() const { return format_; }
    QString label() const;
    QSize sizeHint() const override;

    // The label in the dialog, English or Russian.
    static QString labelOf(ExportFormat format, bool russian);
    static char32_t iconOf(ExportFormat format);

protected:
    void paintEvent(QPaintEvent* event) override;
    void activate() override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    ExportFormat format_;
    std::function<void(ExportFormat)> onChosen_;
};

}  // namespace varnel
