#pragma once

#include <QFuture>
#include <QString>
#include <optional>

class QWidget;

namespace varnel {

// The dialog around VideoDropZone: a file the zone delivers (dropped or
// chosen) closes it with its path; the zone's close button, Escape or a
// click outside close it with none.
class VideoFileDialog {
public:
    static constexpr int kMaxWidth = 408;
    static QFuture<std::optional<QString>> ask(QWidget* context);
};

}  // namespace varnel
