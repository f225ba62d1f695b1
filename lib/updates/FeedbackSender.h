#pragma once

#include "updates/FeedbackReport.h"
#include "updates/FeedbackSendResult.h"

#include <QByteArray>
#include <QFuture>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

namespace varnel {

class ClipboardPort;
class FileLogger;

// Uploads a feedback bundle as a signed multipart POST, up to three
// attempts (2 s, then 4 s apart; a 4xx answer ends them), and keeps the
// bundle in the feedback folder, with a note of its path on the clipboard,
// when it is not sent.
//
// The signature is HMAC-SHA256 over the meta text, keyed with the text of
// the signing key: 64 hexadecimal digits in an owner-only file, read at each
// send and never logged. With no endpoint, no usable key or an endpoint in
// plain http to a host other than loopback nothing is sent and the bundle is
// kept.
class FeedbackSender : public std::enable_shared_from_this<FeedbackSender> {
public:
    // A pause between attempts.
    using Delay = std::function<QFuture<void>(int ms)>;

    struct Options {
        QString endpoint;
        // Where bundles that are not sent are kept.
        QString folder;
        QString keyFile;
        std::shared_ptr<ClipboardPort> clipboard;
        // Default: a timer on the main loop.
        Delay delay;
        // The time allowed until the response head.
        int headLimitMs = 30000;
    };

    static constexpr int kAttempts = 3;

    FeedbackSender(std::shared_ptr<FileLogger> log, Options options);

    // "feedback_signing_key" in the config folder, or the file the build names.
    static QString defaultKeyFile();
    // https, or http to 127.0.0.1, ::1 or localhost.
    static bool isSecureEndpoint(const QString& url);
    // The key's text when the file is a regular file of this user, owner
    // only, holding 64 hexadecimal digits (surrounding white space aside);
    // else none, and why (which never holds the key).
    static std::optional<QByteArray> readSigningKey(const QString& path, QString* why = nullptr);
    // HMAC-SHA256 of the meta text's UTF-8, keyed with the key text's bytes,
    // as 64 lowercase hexadecimal digits.
    static QString sign(const QString& meta, const QByteArray& keyText);

    const QString& endpoint() const { return o_.endpoint; }

    QFuture<FeedbackSendResult> send(const QByteArray& zip, const FeedbackReport& report,
                                     const std::optional<QString>& reporterEmail = std::nullopt);
    // One attempt: sent, or error with the answer's status; fails when no
    // answer came (connection failure, no head within the limit).
    QFuture<FeedbackSendResult> post(const QByteArray& zip, const FeedbackReport& report, const QString& meta,
                                     const std::optional<QString>& reporterEmail, const QByteArray& keyText);
    // Writes "feedback_<stamp>.zip" (0600) into the folder (0700), notes its
    // path on the clipboard and gives the path. Fails when the folder or the
    // file cannot be written.
    QFuture<QString> saveLocally(const QByteArray& zip);

    std::shared_ptr<FileLogger> logger() const { return log_; }
    const Options& options() const { return o_; }

private:
    std::shared_ptr<FileLogger> log_;
    Options o_;
};

}  // namespace varnel
