#pragma once

#include <QFuture>
#include <QString>

#include <functional>
#include <optional>

class QWidget;

namespace varnel {

// The desktop's file-save dialog over the context's window: a title, a
// suggested file name (in the user's documents folder, else home) and the one allowed
// extension (".md"); gives the chosen path, or none when cancelled.
class SaveFileDialog {
public:
    struct Request {
        QString title;
        QString suggestedName;
        QString extension;
    };
    using Script = std::function<QFuture<std::optional<QString>>(const Request& request)>;

    static QFuture<std::optional<QString>> ask(QWidget* context, const Request& request);
    // Answers every later ask instead of the dialog (tests); empty: the dialog.
    static void setScript(Script script);
};

}  // namespace varnel
