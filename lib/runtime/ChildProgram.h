#pragma once

#include <QByteArray>
#include <QFuture>
#include <QString>
#include <QStringList>
#include <functional>

namespace varnel {

// Child programs of the runtime services, started through QProcess on the
// calling thread's event loop (the main loop), never through a shell, with
// standard input closed. A program that cannot be started fails the future
// with a StateError carrying the reason; one that crashed ends with exit
// code -1.
class ChildProgram {
public:
    struct Outcome {
        int exitCode = -1;
        QByteArray standardOutput;
    };
    enum class Channel { output, error };
    // One line of one channel, UTF-8 decoded, without its line end.
    using LineHandler = std::function<void(Channel channel, const QString& line)>;

    // Runs to the end and gives the exit code and the standard output.
    static QFuture<Outcome> run(const QString& program, const QStringList& arguments);
    // Hands every line of both channels to onLine as it arrives (lines end
    // at LF, CRLF or CR; a last line without an end counts too) and
    // completes with the exit code once the program ended and both channels
    // were read out.
    static QFuture<int> stream(const QString& program, const QStringList& arguments, LineHandler onLine);
};

}  // namespace varnel
