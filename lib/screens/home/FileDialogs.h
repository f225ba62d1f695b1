#pragma once

#include <QFuture>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

class QFileDialog;
class QWidget;

namespace varnel {

// The desktop's file-open dialog for one file over the context's window
// (the platform's own where the desktop has one), restricted to the given
// extensions; gives the chosen path, or none when cancelled.
class FileDialogs {
public:
    struct Request {
        QString title;
        QStringList extensions;  // without the dot
    };
    using Script = std::function<QFuture<std::optional<QString>>(const Request& request)>;

    static QFuture<std::optional<QString>> openFile(QWidget* context, const Request& request);
    // Answers every later call instead of the dialog (tests); empty: the dialog.
    static void setScript(Script script);
    // Opens the dialog (window-modal) and gives the selected path, or none
    // when it goes without one; the dialog deletes itself on close.
    static QFuture<std::optional<QString>> resultOf(QFileDialog* dialog);
    // "Media (*.mp3 *.wav)".
    static QString nameFilter(const QString& label, const QStringList& extensions);
};

}  // namespace varnel
