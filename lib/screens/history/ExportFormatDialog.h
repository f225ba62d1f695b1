#pragma once

#include "core/enums/Enums.h"

#include <QFuture>

#include <optional>

class QWidget;

namespace varnel {

// The modal choice of an export format over the context's window: one tile
// per format, in the order of ExportFormat, and "Cancel". None when the user
// cancels or dismisses it.
class ExportFormatDialog {
public:
    static QFuture<std::optional<ExportFormat>> show(QWidget* context);
    static constexpr int kMaxWidth = 420;
};

}  // namespace varnel
