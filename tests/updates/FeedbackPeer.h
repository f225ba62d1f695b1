/*
 * Runs a scripted HTTP server as a Python child process for the lifetime of one object. The script
 * goes in through a file, the port comes back on the child's first output line, and requests are
 * read from a record file that the child is given.
 */
#pragma once

#include "support/TestSupport.h"

#include "core/Json.h"

#include <QFile>
#include <QProcess>
#include <QString>
#include <stdexcept>
#include <vector>

namespace varnel::test {

// The feedback server on loopback (feedback_peer.py), answering per attempt as scripted; the requests it saw.
class FeedbackPeer {
public:
    FeedbackPeer(const QString& dir, const QString& keyFile, const Json& script) : record_(dir + QStringLiteral("/record.jsonl")) {
        const QString scriptPath = dir + QStringLiteral("/script.json");
        writeFile(scriptPath, QByteArray::fromStdString(script.dump()));
        process_.start(QStringLiteral("python3"), {sourcePath("tests/updates/feedback_peer.py"), scriptPath, record_, keyFile});
        // The first output doubles as the sign of readiness, so url() is usable once the
        // constructor returns.
        if (!process_.waitForReadyRead(20000)) throw std::runtime_error("the peer did not start");
        port_ = process_.readLine().trimmed().toInt();
    }
    ~FeedbackPeer() {
        process_.kill();
        process_.waitForFinished(5000);
    }
    QString url() const { return QStringLiteral("http://127.0.0.1:%1/api/feedback").arg(port_); }
    std::vector<Json> requests() const {
        std::vector<Json> out;
        QFile f(record_);
        // No record file gives an empty list, not an error. The file is read anew on each call.
        if (!f.open(QIODevice::ReadOnly)) return out;
        for (const QByteArray& line : f.readAll().split('\n')) {
            if (!line.isEmpty()) out.push_back(Json::parse(line.toStdString()));
        }
        return out;
    }

private:
    QString record_;
    QProcess process_;
    int port_ = 0;
};

}  // namespace varnel::test
