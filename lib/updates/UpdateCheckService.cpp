/*
 * Fetches a release manifest, checks its signature, and offers, installs and relaunches into a
 * newer build. check() uses a fresh cache or fetchManifest(), which passes the envelope through
 * verifyManifest() and osRelease(); the outcome lands in available_, which the banner,
 * canInstallInApp() and startUpdate() read. startUpdate() moves phase_ from idle through preparing
 * and downloading to ready, and the relaunch then waits until nothing is busy. Artifacts reach
 * available_ only out of a payload whose signature verified, both from the network and from the
 * cache. The changed() signal tells observers to read the state again.
 */
#include "updates/UpdateCheckService.h"

#include "core/AppLog.h"
#include "core/Async.h"
#include "core/UncaughtErrors.h"
#include "core/Errors.h"
#include "core/settings/PreferencesStore.h"
#include "core/startup/CoTask.h"
#include "core/text/TextFormat.h"
#include "platform/NotificationPort.h"
#include "platform/UpdateApplyException.h"
#include "platform/UpdateApplyPort.h"
#include "runtime/ManifestBase64.h"
#include "runtime/ManifestService.h"
#include "runtime/RuntimeManifest.h"
#include "updates/SemanticVersion.h"
#include "updates/SignatureKeyRing.h"

#include <QPointer>
#include <QStringDecoder>
#include <QUrl>

namespace varnel {

namespace {

const QString kEnabledKey = QStringLiteral("update_check_enabled");
const QString kAutoDownloadKey = QStringLiteral("update_auto_download_enabled");
const QString kDismissedKey = QStringLiteral("update_check_dismissed_version");
const QString kLastMsKey = QStringLiteral("update_check_last_ms");
const QString kCacheKey = QStringLiteral("update_check_cached_v2");

void log(const QString& message) { AppLog::debugPrint(QStringLiteral("[update-check] ") + message); }

// A member that must be a text when present (null counts as absent).
std::optional<QString> textMember(const Json& object, const char* key) {
    const auto it = object.find(key);
    if (it == object.end() || it->is_null()) return std::nullopt;
    if (!it->is_string()) {
        throw ArgumentError(QStringLiteral("\"%1\" is %2, not a string")
                                .arg(QLatin1String(key), QString::fromUtf8(it->type_name())));
    }
    return fromStd(it->get<std::string>());
}

// Text that is no ISO time gives nothing instead of an error, so a badly written date costs a
// release only its date. The form with milliseconds is tried first, then the plain one.
std::optional<QDateTime> isoTime(const std::optional<QString>& text) {
    if (!text || text->isEmpty()) return std::nullopt;
    QDateTime t = QDateTime::fromString(*text, Qt::ISODateWithMs);
    if (!t.isValid()) t = QDateTime::fromString(*text, Qt::ISODate);
    if (!t.isValid()) return std::nullopt;
    return t;
}

// Strict UTF-8: malformed bytes are an error.
QString strictUtf8(const QByteArray& bytes, const QString& what) {
    // Stateless makes a sequence cut off at the end count as an error; otherwise the decoder would
    // hold it back for a next call.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder(bytes);
    if (decoder.hasError()) throw ArgumentError(what + QStringLiteral(" is not valid UTF-8"));
    return text;
}

// The body as text by the charset the response declares; UTF-8 without one.
QString bodyText(const QByteArray& body, const std::optional<QString>& contentType) {
    QString charset;
    if (contentType) {
        for (const QString& part : contentType->split(u';')) {
            const QString p = part.trimmed();
            if (p.startsWith(QLatin1String("charset="), Qt::CaseInsensitive)) {
                // The 8 is the length of "charset=". Quotes are removed, so charset="utf-8" and
                // charset=utf-8 read the same, and the last charset wins if there are several.
                charset = p.mid(8).trimmed().remove(u'"');
            }
        }
    }
    if (charset.isEmpty() || charset.compare(QLatin1String("utf-8"), Qt::CaseInsensitive) == 0 ||
        charset.compare(QLatin1String("utf8"), Qt::CaseInsensitive) == 0) {
        return strictUtf8(body, QStringLiteral("response body"));
    }
    QStringDecoder decoder(charset.toLatin1().constData());
    if (!decoder.isValid()) throw ArgumentError(QStringLiteral("unsupported charset ") + charset);
    QString text = decoder(body);
    if (decoder.hasError()) throw ArgumentError(QStringLiteral("response body is not valid ") + charset);
    return text;
}

// Malformed JSON throws out of the parser, and valid JSON of another type throws here. Callers
// therefore get an object or an exception, and they turn the exception into "no release".
Json parseObject(const QString& text, const QString& what) {
    Json value = Json::parse(text.toStdString());
    if (!value.is_object()) {
        throw ArgumentError(what + QStringLiteral(" is ") + QString::fromUtf8(value.type_name()) +
                            QStringLiteral(", not an object"));
    }
    return value;
}

}  // namespace

UpdateCheckService::UpdateCheckService(Inputs inputs, QObject* parent) : QObject(parent), in_(std::move(inputs)) {
    // These three inputs get defaults, so later code calls them without a test. The other
    // callbacks stay optional and are tested where they are used.
    if (!in_.nowMs) in_.nowMs = [] { return QDateTime::currentMSecsSinceEpoch(); };
    if (!in_.http) in_.http = &ManifestHttpFetcher::get;
    if (!in_.trustedKeys) in_.trustedKeys = &UpdateCheckService::loadTrustedKeys;
    // An installed update may be waiting for other work to end. Each busy change tries the
    // relaunch again, which does nothing unless the phase is ready and both busy checks are clear.
    if (in_.subscribeBusyChanges) {
        in_.subscribeBusyChanges([this] { UncaughtErrors::detach(relaunchWhenIdle()); });
    }
}

QList<QByteArray> UpdateCheckService::loadTrustedKeys() { return ManifestService::loadTrustedKeys(); }

// An empty result means that no service is configured, and fetchManifest() stops on it.
// Percent-encoding matters for a version such as "1.2.0+5", since a bare "+" in a query can be
// read as a space.
QString UpdateCheckService::manifestUrl() const {
    if (in_.baseUrl.isEmpty()) return QString();
    return in_.baseUrl + QStringLiteral("/api/updates/manifest?current_version=") +
           QString::fromLatin1(QUrl::toPercentEncoding(in_.currentVersion));
}

QString UpdateCheckService::releasePageUrl() const {
    return in_.baseUrl.isEmpty() ? QString() : in_.baseUrl + QStringLiteral("/install/") + os();
}

QFuture<std::optional<ReleaseInfo>> UpdateCheckService::check(bool force) {
    using Result = std::optional<ReleaseInfo>;
    // Only a stored false turns checking off; a missing setting counts as on. force does not
    // override this, it only skips the cache.
    if (in_.prefs->getBool(kEnabledKey) == std::optional<bool>(false)) return readyFuture<Result>(std::nullopt);
    // The coroutine gets its values as parameters, which are copied into its frame. Captures would
    // live in the temporary lambda object, which is gone once this statement ends while the
    // coroutine may still be suspended.
    return [](UpdateCheckService* self, bool force) -> CoResult<Result> {
        // A banner hidden by hideBanner() may show again after a new check; a dismissed version
        // stays dismissed.
        self->bannerHidden_ = false;
        self->isChecking_ = true;
        Q_EMIT self->changed();
        const QString current = self->in_.currentVersion;
        try {
            if (!force) {
                if (Result cached = self->readCache()) {
                    log(QStringLiteral("cache hit: ") + cached->latestVersion);
                    // The cache may hold a release that is not newer, for example after the app
                    // was updated, so it is compared again with the running version.
                    self->available_ = cached->isNewer(current) ? cached : std::nullopt;
                    self->isChecking_ = false;
                    Q_EMIT self->changed();
                    co_return self->available_;
                }
            }
            Result fetched = co_await self->fetchManifest();
            // A failed fetch returns nothing but leaves available_ and the cache as they were, so
            // a release found earlier stays on offer while offline.
            if (!fetched) {
                log(QStringLiteral("не удалось получить manifest (offline?)"));
                self->isChecking_ = false;
                Q_EMIT self->changed();
                co_return std::nullopt;
            }
            // Stored before the comparison, so an "already up to date" answer is cached as well
            // and spares the next request. A refused write throws and ends the check in the
            // handler below.
            self->storeCache(*fetched);
            const bool newer = fetched->isNewer(current);
            log(QStringLiteral("latest=") + fetched->latestVersion + QStringLiteral(", current=") +
                fetched->currentVersion + QStringLiteral(", isNewer=") + boolText(newer));
            self->available_ = newer ? fetched : std::nullopt;
            self->isChecking_ = false;
            Q_EMIT self->changed();
            co_return self->available_;
        } catch (...) {
            // The flag must be cleared before the error goes on to the caller, or observers would
            // see a check that never ends.
            self->isChecking_ = false;
            Q_EMIT self->changed();
            throw;
        }
    }(this, force);
}

// Failures are logged and end as an empty result rather than as an exception, so check() sees a
// network error, a bad status and an unusable manifest alike.
QFuture<std::optional<ReleaseInfo>> UpdateCheckService::fetchManifest() {
    using Result = std::optional<ReleaseInfo>;
    return [](UpdateCheckService* self) -> CoResult<Result> {
        const QString address = self->manifestUrl();
        if (address.isEmpty()) {
            log(QStringLiteral("fetch error: service base URL is not configured"));
            co_return std::nullopt;
        }
        try {
            log(QStringLiteral("GET ") + address);
            QFuture<ManifestFetchResponse> exchange;
            // A fetcher may throw at once instead of returning a failed future. Wrapping that
            // throw makes both kinds of failure surface at the same co_await.
            try {
                exchange = self->in_.http(address, kRequestTimeoutMs);
            } catch (...) {
                exchange = failedFuture<ManifestFetchResponse>(std::current_exception());
            }
            const ManifestFetchResponse response = co_await exchange;
            log(QStringLiteral("HTTP ") + QString::number(response.statusCode));
            if (response.statusCode != 200) co_return std::nullopt;
            const Json envelope = parseObject(bodyText(response.body, response.contentType), QStringLiteral("manifest"));
            auto [payload, verified] = self->verifyManifest(envelope);
            if (!payload) co_return std::nullopt;
            // The top-level version must be present, but it only gates and labels the manifest.
            // The version offered comes from the components for this system.
            const QString headline = textMember(*payload, "version").value_or(QString());
            if (headline.isEmpty()) co_return std::nullopt;
            OsRelease found = self->osRelease(*payload);
            // An unsigned manifest may still announce a version, and the user can open its release
            // page, but without artifacts nothing can be installed from inside the app.
            if (!verified) found.artifacts.clear();
            log(QStringLiteral("manifest headlineVersion=") + headline + QStringLiteral(", osVersion=") + found.version +
                QStringLiteral(", components=") + QString::number(found.componentsRead) + QStringLiteral(", os=") +
                os() + QStringLiteral(", osArtifacts=") + QString::number(found.artifacts.size()) +
                QStringLiteral(", verified=") + boolText(verified));
            ReleaseInfo release;
            // The "v" has to go before any comparison, because parse() would read "v1.2.0" as
            // major 0.
            release.latestVersion = SemanticVersion::stripLeadingV(found.version);
            release.currentVersion = self->in_.currentVersion;
            release.releaseUrl = self->releasePageUrl();
            release.publishedAt = isoTime(textMember(*payload, "released_at"));
            release.artifacts = found.artifacts;
            release.artifactsVerified = verified;
            // Kept only after a successful verification. readCache() needs both texts to prove the
            // artifacts again and offers none without them.
            if (verified) {
                release.signedPayloadB64 = textMember(envelope, "signed_payload_b64");
                release.signatureB64 = textMember(envelope, "signature_b64");
            }
            co_return release;
        } catch (const std::exception& e) {
            log(QStringLiteral("fetch error: ") + varnel::errorText(e));
        } catch (...) {
            log(QStringLiteral("fetch error: unknown error"));
        }
        co_return std::nullopt;
    }(this);
}

// There are three outcomes: the envelope itself with false when it carries no signature, the
// signed payload with true when a key matches, and no payload with false when the signature or its
// content is bad. A caller must not treat the first and the last alike, since only the last
// rejects the manifest.
std::pair<std::optional<Json>, bool> UpdateCheckService::verifyManifest(const Json& envelope) {
    const std::optional<QString> payloadB64 = textMember(envelope, "signed_payload_b64");
    const std::optional<QString> signatureB64 = textMember(envelope, "signature_b64");
    // A missing, null or empty text on either side counts as unsigned.
    if (!payloadB64 || payloadB64->isEmpty() || !signatureB64 || signatureB64->isEmpty()) {
        log(QStringLiteral("манифест без подписи — legacy-режим (transition)"));
        return {envelope, false};
    }
    try {
        QString error;
        const auto payload = ManifestBase64::decode(payloadB64->toLatin1(), &error);
        if (!payload) throw ArgumentError(QStringLiteral("signed_payload_b64: ") + error);
        const auto signature = ManifestBase64::decode(signatureB64->toLatin1(), &error);
        if (!signature) throw ArgumentError(QStringLiteral("signature_b64: ") + error);
        // The signature covers the decoded bytes exactly as sent, so they are verified before they
        // are parsed. Parsing and writing the JSON again could change its bytes.
        const int index = SignatureKeyRing::verify(*payload, *signature, in_.trustedKeys());
        if (index < 0) {
            log(QStringLiteral("подпись манифеста НЕ прошла — игнор (fail-soft)"));
            return {std::nullopt, false};
        }
        log(QStringLiteral("манифест подписан + проверен (break-glass #") + QString::number(index) + QStringLiteral(")"));
        // From here on only the signed payload is used; other members of the envelope are not
        // covered by the signature and are ignored.
        return {parseObject(strictUtf8(*payload, QStringLiteral("signed payload")), QStringLiteral("signed payload")), true};
    } catch (const std::exception& e) {
        log(QStringLiteral("ошибка verify манифеста: ") + varnel::errorText(e) + QStringLiteral(" (fail-soft)"));
    }
    return {std::nullopt, false};
}

// Picks this system's artifacts and the highest version among them. Components of other systems
// are counted for the log but not kept.
UpdateCheckService::OsRelease UpdateCheckService::osRelease(const Json& payload) const {
    OsRelease found;
    const auto components = payload.find("components");
    if (components != payload.end() && !components->is_null()) {
        if (!components->is_array()) {
            throw ArgumentError(QStringLiteral("\"components\" is ") + QString::fromUtf8(components->type_name()) +
                                QStringLiteral(", not an array"));
        }
        for (const Json& c : *components) {
            ReleaseArtifact a = ReleaseArtifact::fromJson(c);
            ++found.componentsRead;
            if (a.os == os()) found.artifacts << a;
        }
    }
    // With no build for this system the running version is reported, so the release never compares
    // as newer and no banner appears.
    if (found.artifacts.isEmpty()) {
        found.version = in_.currentVersion;
        return found;
    }
    found.version = found.artifacts.first().version;
    // Versions are compared as numbers, not by position or as text: of "1.4.0", "1.10.0" and
    // "1.9.2" the second wins, because 10 is larger than 4 and 9.
    for (const ReleaseArtifact& a : found.artifacts) {
        if (SemanticVersion::isNewer(a.version, found.version)) found.version = a.version;
    }
    return found;
}

// An empty optional means that the proof failed. A present but empty list means that the payload
// verified and holds nothing for this system.
std::optional<QList<ReleaseArtifact>> UpdateCheckService::reverifiedArtifacts(const QString& payloadB64,
                                                                              const QString& signatureB64) const {
    try {
        const auto payload = ManifestBase64::decode(payloadB64.toLatin1());
        const auto signature = ManifestBase64::decode(signatureB64.toLatin1());
        if (!payload || !signature) return std::nullopt;
        if (SignatureKeyRing::verify(*payload, *signature, in_.trustedKeys()) < 0) return std::nullopt;
        return osRelease(parseObject(strictUtf8(*payload, QStringLiteral("signed payload")), QStringLiteral("signed payload")))
            .artifacts;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// An empty result sends check() to the network, so an absent, expired or unreadable cache is never
// an error.
std::optional<ReleaseInfo> UpdateCheckService::readCache() const {
    const std::optional<qint64> last = in_.prefs->getInt(kLastMsKey);
    if (!last) return std::nullopt;
    // An entry exactly kCacheLifetimeMs old still counts; one millisecond more and it is expired.
    if (in_.nowMs() - *last > kCacheLifetimeMs) return std::nullopt;
    const std::optional<QString> text = in_.prefs->getString(kCacheKey);
    if (!text) return std::nullopt;
    try {
        const Json cached = parseObject(*text, QStringLiteral("cache"));
        const std::optional<QString> latest = textMember(cached, "latestVersion");
        if (!latest) return std::nullopt;
        ReleaseInfo release;
        release.latestVersion = *latest;
        // Taken from the running app and not from the cached text, which may have been written
        // before an update.
        release.currentVersion = in_.currentVersion;
        release.releaseNotes = textMember(cached, "releaseNotes");
        release.publishedAt = isoTime(textMember(cached, "publishedAt"));
        // The page always comes from the configured base URL, never from
        // what another process may have written into the store.
        if (!in_.baseUrl.isEmpty()) release.releaseUrl = releasePageUrl();
        // The cached list is read only to see whether someone changed it;
        // the artifacts themselves come from the signed payload, verified
        // again.
        QList<ReleaseArtifact> listed;
        const auto list = cached.find("artifacts");
        if (list != cached.end() && !list->is_null()) {
            if (!list->is_array()) return std::nullopt;
            for (const Json& a : *list) listed << ReleaseArtifact::fromJson(a);
        }
        const std::optional<QString> payloadB64 = textMember(cached, "signedPayloadB64");
        const std::optional<QString> signatureB64 = textMember(cached, "signatureB64");
        std::optional<QList<ReleaseArtifact>> signedArtifacts;
        if (payloadB64 && signatureB64) signedArtifacts = reverifiedArtifacts(*payloadB64, *signatureB64);
        // The lists must agree in length, order and content. On a match the signed list is the one
        // used, together with the texts that proved it, so that the release can be stored and
        // proved again.
        if (signedArtifacts && *signedArtifacts == listed) {
            release.artifacts = *signedArtifacts;
            release.artifactsVerified = true;
            release.signedPayloadB64 = payloadB64;
            release.signatureB64 = signatureB64;
        } else if (!listed.isEmpty() || payloadB64 || signatureB64) {
            log(QStringLiteral("cache: артефакты не прошли повторную проверку подписи — отброшены"));
        }
        return release;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

void UpdateCheckService::storeCache(const ReleaseInfo& release) {
    // Turns a write that reports false into an exception naming the key, so a refused write is not
    // passed over in silence.
    auto take = [](QFuture<bool> done, const QString& key) {
        if (!finishedFutureResult(done)) throw StateError(QStringLiteral("preferences refused ") + key);
    };
    take(in_.prefs->setInt(kLastMsKey, in_.nowMs()), kLastMsKey);
    take(in_.prefs->setString(kCacheKey, fromStd(release.toJson().dump())), kCacheKey);
}

bool UpdateCheckService::isCheckEnabled() const { return in_.prefs->getBool(kEnabledKey).value_or(true); }

void UpdateCheckService::setCheckEnabled(bool value) {
    in_.prefs->setBool(kEnabledKey, value);
    // Without a release there is no banner and nothing to install, so switching checks off takes
    // effect at once.
    if (!value) available_.reset();
    Q_EMIT changed();
}

bool UpdateCheckService::isAutoDownloadEnabled() const { return in_.prefs->getBool(kAutoDownloadKey).value_or(true); }

void UpdateCheckService::setAutoDownloadEnabled(bool value) {
    in_.prefs->setBool(kAutoDownloadKey, value);
    Q_EMIT changed();
}

// Returns the first artifact in list order that fits. A checksum is required because startUpdate()
// hands it to the download, and an empty arch fits any processor.
std::optional<ReleaseArtifact> UpdateCheckService::installableArtifact(const ReleaseInfo& release) const {
    const QString arch = RuntimeManifest::runningArch();
    for (const ReleaseArtifact& a : release.artifacts) {
        if (a.format != installerFormat() || !a.sha256) continue;
        if (!a.arch.isEmpty() && a.arch != arch) continue;
        return a;
    }
    return std::nullopt;
}

// Needs a port that knows where the app is installed, the auto-download setting, and a verified
// release with a fitting artifact. If one is missing, the user can still open the release page.
bool UpdateCheckService::canInstallInApp() const {
    return in_.applier && !in_.applier->appBundlePath().isEmpty() && isAutoDownloadEnabled() && available_ &&
           available_->artifactsVerified &&
           installableArtifact(*available_).has_value();
}

bool UpdateCheckService::shouldShowBanner() const {
    if (bannerHidden_ || !available_ || !available_->isNewer(in_.currentVersion)) return false;
    // Dismissal is tied to one version: after "1.5.0" was dismissed, "1.6.0" shows the banner
    // again.
    return in_.prefs->getString(kDismissedKey) != std::optional<QString>(available_->latestVersion);
}

void UpdateCheckService::hideBanner() {
    bannerHidden_ = true;
    Q_EMIT changed();
}

void UpdateCheckService::dismissVersion() {
    if (!available_) return;
    // Stored in the preferences, so it outlives a restart, unlike hideBanner(), which only sets a
    // member.
    in_.prefs->setString(kDismissedKey, available_->latestVersion);
    Q_EMIT changed();
}

void UpdateCheckService::openReleasePage(const ReleaseInfo& release) {
    const QString url = release.releaseUrl.value_or(QString());
    if (url.isEmpty()) return;
    if (in_.openUrl) {
        in_.openUrl(url);
    } else {
        log(QStringLiteral("release page: ") + url);
    }
}

}  // namespace varnel

namespace varnel {

namespace {

// Rounds to whole units of 1048576 bytes, so 157286400 becomes 150.
QString megabytes(qint64 bytes) { return QString::number(double(bytes) / 1048576.0, 'f', 0) + QStringLiteral(" МБ"); }

}  // namespace

QFuture<void> UpdateCheckService::startUpdate() {
    // Only the idle phase may start, so a second call during a download or after an install does
    // nothing.
    if (phase_ != UpdateApplyPhase::idle || !available_ || !in_.applier) return readyFuture();
    const std::optional<ReleaseArtifact> artifact = installableArtifact(*available_);
    if (!artifact || !artifact->sha256) return readyFuture();
    // The artifact is passed by value because a check that runs during the download may replace or
    // clear available_.
    return [](UpdateCheckService* self, ReleaseArtifact artifact) -> CoTask {
        self->phase_ = UpdateApplyPhase::preparing;
        self->errorText_.reset();
        self->downloadProgress_.reset();
        Q_EMIT self->changed();
        const qint64 size = artifact.sizeBytes.value_or(0);
        if (size >= 1) {
            const std::optional<qint64> free = self->in_.applier->freeDiskBytes(self->in_.applier->bundleFolder());
            // Asks for twice the artifact's size: a download of 150 MB needs 300 MB, so 280 MB
            // free stops it here. If the manifest gives no size or the port can't tell the free
            // space, the test is skipped.
            if (free && *free < 2 * size) {
                // Back to idle, so the user can try again after making room.
                self->phase_ = UpdateApplyPhase::idle;
                self->errorText_ = QStringLiteral("Недостаточно места на диске для обновления (нужно ~") +
                                   megabytes(2 * size) + QStringLiteral(", свободно ") + megabytes(*free) +
                                   QStringLiteral(")");
                Q_EMIT self->changed();
                co_return;
            }
        }
        // The service may be destroyed while the coroutine is suspended, and the guard then turns
        // null. It must be tested after each wait before self is touched. The copied pointer keeps
        // the port alive for the calls that follow.
        QPointer<UpdateCheckService> guard(self);
        const std::shared_ptr<UpdateApplyPort> applier = self->in_.applier;
        co_await delayMs(0);
        if (!guard) co_return;
        self->phase_ = UpdateApplyPhase::downloading;
        Q_EMIT self->changed();
        try {
            const UpdateApplyPort::Progress progress = [guard, size](qint64 received, std::optional<qint64> total) {
                if (!guard) return;
                // The total reported by the download goes first, then the size from the manifest.
                // 30 MB received of 120 MB gives 0.25; with neither known, the progress is empty
                // rather than a wrong number.
                const qint64 whole = total && *total >= 1 ? *total : size;
                guard->downloadProgress_ = whole >= 1 ? std::optional<double>(double(received) / double(whole)) : std::nullopt;
                Q_EMIT guard->changed();
            };
            QFuture<QString> downloading =
                applier->downloadArtifact(artifact.filename, progress, *artifact.sha256, artifact.url);
            const QString file = co_await downloading;
            // Starts only once the download has delivered its file; a failure in either step lands
            // in the handlers below.
            QFuture<void> installed = applier->installFromAppImage(file);
            co_await installed;
            if (!guard) co_return;
            self->phase_ = UpdateApplyPhase::ready;
            Q_EMIT self->changed();
        } catch (const UpdateApplyException& e) {
            log(QStringLiteral("startUpdate failed: ") + e.text());
            if (!guard) co_return;
            self->phase_ = UpdateApplyPhase::idle;
            self->errorText_ = e.text();
            // When this system can't be updated from inside the app, the setting is switched off.
            // canInstallInApp() then stays false until the user turns it on again.
            if (e.requiresManualInstall()) self->in_.prefs->setBool(kAutoDownloadKey, false);
            Q_EMIT self->changed();
            co_return;
        } catch (const std::exception& e) {
            log(QStringLiteral("startUpdate failed: ") + varnel::errorText(e));
            if (!guard) co_return;
            self->phase_ = UpdateApplyPhase::idle;
            self->errorText_ = varnel::errorText(e);
            Q_EMIT self->changed();
            co_return;
        }
        // Tries at once. If something is busy, the phase stays ready and a later busy change or
        // restartNow() finishes the job.
        co_await self->relaunchWhenIdle();
    }(this, *artifact).future();
}

// A busy callback that was not supplied counts as not busy.
bool UpdateCheckService::readyToRelaunch() const {
    if (phase_ != UpdateApplyPhase::ready) return false;
    if (in_.dictationBusy && in_.dictationBusy()) return false;
    return !(in_.runtimeUpdateBusy && in_.runtimeUpdateBusy());
}

QFuture<void> UpdateCheckService::relaunchWhenIdle() { return readyToRelaunch() ? relaunch() : readyFuture(); }

// Skips the busy checks, as the user asked for the restart, but still needs an installed update.
QFuture<void> UpdateCheckService::restartNow() {
    return phase_ == UpdateApplyPhase::ready ? relaunch() : readyFuture();
}

QFuture<void> UpdateCheckService::relaunch() {
    // Busy changes and the user may ask again while a relaunch is under way; the flag keeps a
    // second one from starting.
    if (isRelaunching_ || !in_.applier) return readyFuture();
    isRelaunching_ = true;
    return [](UpdateCheckService* self) -> CoTask {
        // The service may be gone when a step ends (its owner went away).
        const QPointer<UpdateCheckService> guard(self);
        const std::shared_ptr<UpdateApplyPort> applier = self->in_.applier;
        // Awaited before the relaunch so that the message goes out while this process still runs.
        co_await self->notifyBeforeRelaunch();
        if (!guard) co_return;
        try {
            QFuture<void> relaunched = applier->relaunchAndVerify();
            co_await relaunched;
            if (!guard) co_return;
        } catch (const UpdateApplyException& e) {
            if (!guard) co_return;
            // A failed health check returns to idle and shows the error, so the update has to
            // start over. Other failures keep the phase ready, and restartNow() can repeat the
            // relaunch.
            if (e.healthCheckFailed()) {
                self->phase_ = UpdateApplyPhase::idle;
                self->errorText_ = e.message();
                Q_EMIT self->changed();
            } else {
                log(QStringLiteral("relaunch failed (можно повторить вручную): ") + e.text());
            }
        } catch (const std::exception& e) {
            log(QStringLiteral("relaunch failed (можно повторить вручную): ") + varnel::errorText(e));
            if (!guard) co_return;
        }
        // Cleared after a failure too, or no later attempt would get past the test at the top.
        self->isRelaunching_ = false;
    }(this).future();
}

QFuture<void> UpdateCheckService::notifyBeforeRelaunch() {
    if (!available_ || available_->latestVersion.isEmpty()) return readyFuture();
    // With the window in view no notification is needed. An absent callback counts as not visible,
    // so the notification is shown.
    if (in_.windowVisible && in_.windowVisible()) return readyFuture();
    if (!in_.notifications) return readyFuture();
    return [](UpdateCheckService* self, QString version) -> CoTask {
        try {
            const QString body = self->in_.notificationText ? self->in_.notificationText(version)
                                                            : QStringLiteral("Updated to v") + version;
            const QString title = QStringLiteral("Varnel");
            QFuture<void> shown = self->in_.notifications->show(body, title);
            co_await shown;
        } catch (const std::exception& e) {
            log(QStringLiteral("toast failed (не блокирует relaunch): ") + varnel::errorText(e));
        }
    }(this, available_->latestVersion).future();
}

}  // namespace varnel
