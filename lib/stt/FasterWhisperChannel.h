#pragma once

#include "core/Errors.h"
#include "core/Json.h"
#include "stt/EngineClock.h"

#include <QString>
#include <functional>
#include <map>
#include <memory>
#include <optional>

namespace varnel {

class FasterWhisperProcess;

// The failure of a faster-whisper request that got no reply in time.
class FasterWhisperRequestTimeout : public StateError {
public:
    using StateError::StateError;
};

// The faster-whisper server's protocol over the child's standard input and
// output: one JSON object a line. A request {"id", "method", "params"}
// waits for the reply with its id within its time limit; a reply carries
// "result" (an object) or "error" ({"code", "message"}). The server's first
// line is its banner ({"type": "banner", …}), kept for later waiters. Lines
// that are not JSON objects are logged and dropped. Runs on the adapter's
// loop; every handler is called once.
class FasterWhisperChannel {
public:
    using ReplyHandler = std::function<void(const Json* result, std::exception_ptr error)>;
    using WarnFunction = std::function<void(const QString& message)>;

    FasterWhisperChannel(std::shared_ptr<EngineClock> clock, WarnFunction warn);
    ~FasterWhisperChannel();

    // prefix + "-" + the request counter, which then goes up by one.
    QString nextRequestId(const QString& prefix);
    // Writes the request to the process; returns its id. A failed write
    // throws and leaves nothing waiting.
    QString sendTo(FasterWhisperProcess* p, const QString& method, const Json& params, int limitMs,
                   ReplyHandler done);
    // One line of the server's output.
    void onStdoutLine(const QString& line);
    // done gets the banner (at once when it came already), or a
    // FasterWhisperRequestTimeout after limitMs.
    void awaitBanner(int limitMs, ReplyHandler done);
    // Keeps the banner (when given) and completes the banner wait, if any.
    void completeBanner(const Json* banner, std::exception_ptr error);
    bool awaitsBanner() const { return static_cast<bool>(bannerWait_); }
    void forgetBanner() { banner_.reset(); }
    // Fails the request with this id when it still waits.
    void fail(const QString& id, const QString& message);
    void failAllPending(const QString& message);
    // Drops every wait without calling it.
    void dropWaits();

    // A JSON value as log text: strings bare, everything else as JSON.
    static QString valueText(const Json& value);
    // The object's field as log text; "null" when absent.
    static QString fieldText(const Json& object, const char* key);

private:
    struct Pending;

    std::shared_ptr<EngineClock> clock_;
    WarnFunction warn_;
    std::map<QString, std::unique_ptr<Pending>> pendingRequests_;
    std::optional<Json> banner_;
    ReplyHandler bannerWait_;
    std::unique_ptr<EngineTimer> bannerTimer_;
    int requestCounter_ = 0;
};

}  // namespace varnel
