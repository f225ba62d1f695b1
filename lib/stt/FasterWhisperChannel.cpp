/*
 * Turns server output lines into calls of waiting handlers, and requests into lines for the
 * server's input. sendTo files each handler with a timer under its request id; the entry ends with
 * the matching reply in onStdoutLine, its time limit, fail, failAllPending or dropWaits, whichever
 * comes first. The banner has a single wait of its own outside that map. A wait is taken out
 * before its handler runs, so the handler may start a new one.
 */
#include "stt/FasterWhisperChannel.h"

#include "stt/FasterWhisperProcess.h"

#include <QByteArray>

namespace varnel {

using namespace Qt::StringLiterals;

namespace {

QString cut160(const QString& line) { return line.size() > 160 ? line.left(160) : line; }

}  // namespace

// Owns its timer, so erasing the map entry drops the handler and the time limit together.
struct FasterWhisperChannel::Pending {
    ReplyHandler done;
    std::unique_ptr<EngineTimer> timer;
};

FasterWhisperChannel::FasterWhisperChannel(std::shared_ptr<EngineClock> clock, WarnFunction warn)
    : clock_(std::move(clock)), warn_(std::move(warn)) {}

// Defined here because the map's unique_ptr needs the complete Pending to delete it.
FasterWhisperChannel::~FasterWhisperChannel() = default;

QString FasterWhisperChannel::valueText(const Json& value) {
    if (value.is_string()) return QString::fromStdString(value.get<std::string>());
    return QString::fromStdString(value.dump());
}

QString FasterWhisperChannel::fieldText(const Json& object, const char* key) {
    // A non-object, a missing field and a JSON null all read as "null".
    if (!object.is_object()) return u"null"_s;
    auto it = object.find(key);
    return it == object.end() ? u"null"_s : valueText(*it);
}

QString FasterWhisperChannel::nextRequestId(const QString& prefix) {
    // One counter serves all prefixes: "a" then "b" give "a-0" and "b-1". A late reply to an old
    // id therefore does not match a newer request.
    return prefix + u"-"_s + QString::number(requestCounter_++);
}

void FasterWhisperChannel::onStdoutLine(const QString& line) {
    const QString t = line.trimmed();
    // Plain output such as "loading" is skipped without a warning, while "{oops" reaches the
    // parser and is warned about.
    if (t.isEmpty() || !t.startsWith(u'{')) return;
    Json v;
    try {
        v = Json::parse(t.toStdString());
    } catch (const Json::exception& e) {
        warn_(u"invalid JSON from server: "_s + QString::fromUtf8(e.what()) + u"; line="_s + cut160(t));
        return;
    }
    if (!v.is_object()) {
        warn_(u"non-object JSON from server ("_s + QString::fromUtf8(v.type_name()) + u"); line="_s + cut160(t));
        return;
    }
    if (auto type = v.find("type"); type != v.end() && type->is_string() && type->get<std::string>() == "banner") {
        completeBanner(&v, nullptr);
        return;
    }
    auto idField = v.find("id");
    if (idField == v.end() || !idField->is_string()) return;
    auto it = pendingRequests_.find(QString::fromStdString(idField->get<std::string>()));
    if (it == pendingRequests_.end()) return;  // an id nobody waits for (any more)
    std::unique_ptr<Pending> pending = std::move(it->second);
    pendingRequests_.erase(it);
    pending->timer.reset();
    ReplyHandler done = std::move(pending->done);
    // A null error counts as success. Code "E1" with message "no file" becomes "server error E1:
    // no file"; a bare string becomes the message, with an empty code.
    if (auto error = v.find("error"); error != v.end() && !error->is_null()) {
        const QString code = error->is_object() ? fieldText(*error, "code") : QString();
        const QString message = error->is_object() ? fieldText(*error, "message") : valueText(*error);
        done(nullptr, std::make_exception_ptr(StateError(u"server error "_s + code + u": "_s + message)));
        return;
    }
    Json result = Json::object();
    // A missing or non-object result, such as 3, reaches the handler as {}, so success always
    // comes with a non-null pointer.
    if (auto r = v.find("result"); r != v.end() && r->is_object()) result = *r;
    done(&result, nullptr);
}

void FasterWhisperChannel::awaitBanner(int limitMs, ReplyHandler done) {
    if (banner_) {
        // A copy, so the handler can call forgetBanner and still read its argument.
        const Json banner = *banner_;
        done(&banner, nullptr);
        return;
    }
    bannerWait_ = std::move(done);
    bannerTimer_ = clock_->start(std::chrono::milliseconds(limitMs), [this] {
        completeBanner(nullptr, std::make_exception_ptr(FasterWhisperRequestTimeout(u"banner timeout"_s)));
    });
}

void FasterWhisperChannel::completeBanner(const Json* banner, std::exception_ptr error) {
    // Kept even when nobody waits, so a banner that comes early or after the time-out serves the
    // next awaitBanner.
    if (banner) banner_ = *banner;
    if (!bannerWait_) return;
    ReplyHandler wait = std::move(bannerWait_);
    // A moved-from std::function has an unspecified state, and awaitsBanner needs it empty.
    bannerWait_ = nullptr;
    bannerTimer_.reset();
    wait(banner, error);
}

QString FasterWhisperChannel::sendTo(FasterWhisperProcess* p, const QString& method, const Json& params,
                                     int limitMs, ReplyHandler done) {
    const QString id = nextRequestId(method);
    auto pending = std::make_unique<Pending>();
    pending->done = std::move(done);
    pending->timer = clock_->start(std::chrono::milliseconds(limitMs), [this, id, method, limitMs] {
        auto it = pendingRequests_.find(id);
        if (it == pendingRequests_.end()) return;
        std::unique_ptr<Pending> expired = std::move(it->second);
        pendingRequests_.erase(it);
        ReplyHandler handler = std::move(expired->done);
        expired.reset();
        handler(nullptr, std::make_exception_ptr(FasterWhisperRequestTimeout(method + u" timed out after "_s +
                                                                              QString::number(limitMs) + u" ms"_s)));
    });
    // Filed before the write, so the id is known by the time the server can answer.
    pendingRequests_[id] = std::move(pending);
    const Json line = {{"id", id.toStdString()}, {"method", method.toStdString()}, {"params", params}};
    try {
        p->writeLine(QByteArray::fromStdString(line.dump()));
    } catch (...) {
        // Also covers dump throwing on invalid UTF-8. The handler is not called; the caller gets
        // the exception instead.
        pendingRequests_.erase(id);
        throw;
    }
    return id;
}

void FasterWhisperChannel::fail(const QString& id, const QString& message) {
    auto it = pendingRequests_.find(id);
    if (it == pendingRequests_.end()) return;
    std::unique_ptr<Pending> pending = std::move(it->second);
    pendingRequests_.erase(it);
    pending->timer.reset();
    ReplyHandler done = std::move(pending->done);
    done(nullptr, std::make_exception_ptr(StateError(message)));
}

void FasterWhisperChannel::failAllPending(const QString& message) {
    // Looping over a local map keeps requests sent by a handler out of this round. Handlers run in
    // the text order of the ids, "a-10" before "a-2".
    auto pending = std::move(pendingRequests_);
    pendingRequests_.clear();
    for (auto& [id, p] : pending) {
        p->timer.reset();
        ReplyHandler done = std::move(p->done);
        if (done) done(nullptr, std::make_exception_ptr(StateError(message)));
    }
}

// Leaves a stored banner in place; forgetBanner clears that.
void FasterWhisperChannel::dropWaits() {
    bannerTimer_.reset();
    bannerWait_ = nullptr;
    pendingRequests_.clear();
}

}  // namespace varnel
