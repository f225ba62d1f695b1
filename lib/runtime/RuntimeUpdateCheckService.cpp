/*
 * Compares the manifest saved in the runtime folder with the one the server offers and lets the
 * user take, skip or put off the difference. check reads the saved copy, fetches the new one under
 * a time limit and compares component hashes; it ends as upToDate, updateAvailable, idle or error
 * and emits changed. applyUpdate, dismissCurrentVersion and postpone then act on the offer that
 * check left in available_. No component is downloaded here: applying replaces the saved manifest
 * and calls onUpdateApplied_. Fetch and write failures are logged and become a state.
 */
#include "runtime/RuntimeUpdateCheckService.h"

#include "core/AppLog.h"
#include "core/AtomicFile.h"
#include "core/Errors.h"
#include "core/settings/PreferencesStore.h"
#include "core/startup/CoTask.h"
#include "core/text/TextFormat.h"
#include "runtime/ManifestFormatException.h"
#include "runtime/ManifestNetworkError.h"
#include "runtime/ManifestService.h"
#include "runtime/ManifestSignatureError.h"

#include <QDir>
#include <QFile>
#include <QHash>

namespace varnel {

namespace {

const QString kDismissedKey = QStringLiteral("runtime_update_dismissed_version");
const QString kPrefix = QStringLiteral("[RuntimeUpdateCheckService] ");

void updateLog(const QString& message, const QString& error = QString(), const QString& stack = QString()) {
    AppLog::log(kPrefix + message, QStringLiteral("runtime"), error, stack);
}

}  // namespace

RuntimeUpdateCheckService::RuntimeUpdateCheckService(std::shared_ptr<ManifestService> manifests,
                                                     std::shared_ptr<PreferencesStore> prefs, QString manifestUrl,
                                                     QString runtimeDir,
                                                     GpuRuntimeController::DeviceProfileProvider profile,
                                                     GpuRuntimeController::EngineFamilyProvider families,
                                                     std::function<void()> onUpdateApplied, int fetchLimitMs,
                                                     QObject* parent)
    : QObject(parent),
      manifests_(std::move(manifests)),
      prefs_(std::move(prefs)),
      manifestUrl_(std::move(manifestUrl)),
      runtimeDir_(std::move(runtimeDir)),
      profile_(std::move(profile)),
      families_(std::move(families)),
      onUpdateApplied_(std::move(onUpdateApplied)),
      fetchLimitMs_(fetchLimitMs) {}

QString RuntimeUpdateCheckService::manifestPath() const {
    return QDir(runtimeDir_).filePath(QStringLiteral("manifest.json"));
}

QFuture<void> RuntimeUpdateCheckService::check() {
    // A second call does not join the running check: its future is finished at once, before there
    // is a result.
    if (state_ == UpdateCheckState::checking) {
        updateLog(QStringLiteral("check уже идёт — игнор"));
        return readyFuture();
    }
    if (manifestUrl_.isEmpty()) {
        updateLog(QStringLiteral("manifest URL не сконфигурирован — пропуск"));
        state_ = UpdateCheckState::idle;
        Q_EMIT changed();
        return readyFuture();
    }
    // The lambda captures nothing and takes self as a parameter, because a coroutine's frame keeps
    // its parameters, while captures would die with the temporary lambda.
    return [](RuntimeUpdateCheckService* self) -> CoTask {
        self->state_ = UpdateCheckState::checking;
        Q_EMIT self->changed();
        self->cachedManifest_ = self->readCachedManifest();
        // Without a saved manifest there is nothing to compare with, so the check ends as idle,
        // not as an error, and no request is made.
        if (!self->cachedManifest_) {
            updateLog(QStringLiteral("cached manifest отсутствует — auto-update пропущен (онбординг должен fetch'нуть manifest)"));
            self->state_ = UpdateCheckState::idle;
            Q_EMIT self->changed();
            co_return;
        }
        // The outer limit decides; the exchange's own limit lies just beyond it.
        auto fetched = std::make_shared<std::optional<VerifiedManifest>>();
        try {
            // With a limit of 5000 ms the exchange gets 6000, so withTimeout ends the wait first.
            // The continuation owns a share of fetched, so its target stays valid even if it runs
            // after the wait has ended.
            QFuture<void> exchange =
                self->manifests_->fetch(self->manifestUrl_, self->fetchLimitMs_ + 1000)
                    .then(self, [fetched](VerifiedManifest v) { *fetched = std::move(v); });
            co_await withTimeout(exchange, self->fetchLimitMs_);
        } catch (const TimeoutError&) {
            updateLog(QStringLiteral("timeout при fetch manifest"));
        } catch (const ManifestNetworkError& e) {
            updateLog(QStringLiteral("network error: ") + e.toString());
        } catch (const ManifestSignatureError& e) {
            updateLog(QStringLiteral("signature error: ") + e.toString());
        } catch (const ManifestFormatException& e) {
            updateLog(QStringLiteral("format error: ") + e.toString());
        } catch (const ManifestTypeError& e) {
            updateLog(QStringLiteral("format error: ") + e.message());
        } catch (const std::exception& e) {
            updateLog(QStringLiteral("unexpected fetch error: ") + errorText(e), errorText(e),
                QStringLiteral("(stack trace unavailable)"));
        }
        // The handlers above only log, so an empty result stands for each kind of fetch failure.
        if (!*fetched) {
            self->state_ = UpdateCheckState::error;
            Q_EMIT self->changed();
            co_return;
        }
        self->available_ = **fetched;
        const RuntimeManifest& offered = self->available_->manifest;
        QList<ManifestComponent> pending;
        bool compared = true;
        try {
            pending = co_await self->pendingComponents(offered, *self->cachedManifest_);
        } catch (const std::exception& e) {
            // A failed device-profile request must not leave the state at checking.
            updateLog(QStringLiteral("pending components error: ") + errorText(e), errorText(e));
            compared = false;
        }
        if (!compared) {
            self->state_ = UpdateCheckState::error;
            Q_EMIT self->changed();
            co_return;
        }
        qint64 bytes = 0;
        for (const ManifestComponent& c : pending) bytes += c.sizeBytes;
        self->pendingBytes_ = bytes;
        const QString cachedVersion = self->cachedManifest_->version;
        const QString fetchedVersion = offered.version;
        updateLog(QStringLiteral("cached=") + cachedVersion + QStringLiteral(", fetched=") + fetchedVersion +
            QStringLiteral(", pending=") + QString::number(pending.size()) + QStringLiteral(", pendingBytes=") +
            QString::number(bytes));
        // Hashes decide what is pending, not versions: a new version with no changed component for
        // this machine is adopted without asking the user.
        if (pending.isEmpty()) {
            if (cachedVersion == fetchedVersion) {
                updateLog(QStringLiteral("up-to-date, манифест не изменился"));
            } else {
                updateLog(QStringLiteral("релевантных компонентов к загрузке нет — silent adopt (") + cachedVersion +
                    QStringLiteral(" → ") + fetchedVersion + QStringLiteral(")"));
                self->adoptSilently(*self->available_);
            }
            self->state_ = UpdateCheckState::upToDate;
        } else if (self->prefs_->getString(kDismissedKey) == std::optional<QString>(fetchedVersion)) {
            // Only this exact version is muted: after skipping 1.4, an offer of 1.5 is shown
            // again.
            updateLog(QStringLiteral("версия ") + fetchedVersion + QStringLiteral(" ранее пропущена — silent skip"));
            self->state_ = UpdateCheckState::idle;
        } else {
            // 1048576 bytes count as one MB, so 52428800 pending bytes are shown as 50.0.
            updateLog(QStringLiteral("обновление доступно: ") + cachedVersion + QStringLiteral(" → ") + fetchedVersion +
                QStringLiteral(" (~") + formatFixed(double(bytes) / 1048576.0, 1) + QStringLiteral(" MB)"));
            self->state_ = UpdateCheckState::updateAvailable;
        }
        Q_EMIT self->changed();
    }(this);
}

QFuture<QList<ManifestComponent>> RuntimeUpdateCheckService::pendingComponents(const RuntimeManifest& fetched,
                                                                              const RuntimeManifest& cached) {
    // Both manifests are copied into the coroutine's parameters, so they stay valid across the
    // wait for the device profile whatever happens to the caller's references.
    return [](RuntimeUpdateCheckService* self, RuntimeManifest fetched,
              RuntimeManifest cached) -> CoResult<QList<ManifestComponent>> {
        // Asked for once and then kept. If the request throws, the field stays empty and the next
        // check asks again.
        if (!self->deviceProfile_) self->deviceProfile_ = co_await self->profile_();
        // componentsFor leaves out on-demand components by default, so a change in one of those
        // alone is not reported.
        const QList<ManifestComponent> relevant = fetched.componentsFor(self->families_(), *self->deviceProfile_);
        QHash<QString, QString> cachedSha;
        for (const ManifestComponent& c : cached.components) cachedSha.insert(c.id, c.sha256);
        QList<ManifestComponent> pending;
        for (const ManifestComponent& c : relevant) {
            const auto it = cachedSha.constFind(c.id);
            // New ids and changed hashes are pending: saved a=11, b=22 against offered a=11, b=33,
            // c=44 gives b and c. A component dropped from the offer is not.
            if (it == cachedSha.constEnd() || *it != c.sha256) pending << c;
        }
        co_return pending;
    }(this, fetched, cached);
}

std::optional<RuntimeManifest> RuntimeUpdateCheckService::readCachedManifest() const {
    const QString path = manifestPath();
    if (!QFile::exists(path)) {
        updateLog(runtimeDir_ + QStringLiteral("/manifest.json не существует"));
        return std::nullopt;
    }
    try {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) throw StateError(file.errorString());
        return RuntimeManifest::parse(file.readAll());
    } catch (const std::exception& e) {
        updateLog(QStringLiteral("failed to parse cached manifest: ") + errorText(e), errorText(e),
            QStringLiteral("(stack trace unavailable)"));
        // The same answer as for an absent file, so check ends as idle and does not replace a
        // damaged copy.
        return std::nullopt;
    }
}

void RuntimeUpdateCheckService::writeManifest(const VerifiedManifest& verified) const {
    if (!QDir().mkpath(runtimeDir_)) throw StateError(QStringLiteral("cannot create ") + runtimeDir_);
    // What a killed write left behind.
    QDir dir(runtimeDir_);
    for (const QString& stale : dir.entryList({QStringLiteral("manifest.json.tmp*")}, QDir::Files | QDir::Hidden)) {
        dir.remove(stale);
    }
    QString error;
    // Saves rawBytes rather than encoding the parsed manifest again, since toJson sorts the
    // components and need not give the same text. Mode 0600 lets only the owner read and write the
    // file.
    if (!AtomicFile::write(manifestPath(), verified.rawBytes, 0600, &error)) throw StateError(error);
}

void RuntimeUpdateCheckService::adoptSilently(const VerifiedManifest& verified) {
    try {
        writeManifest(verified);
        // Set only after the write, so that memory does not run ahead of the disk if it fails.
        cachedManifest_ = verified.manifest;
        updateLog(QStringLiteral("манифест молча обновлён (delta=0) → ") + manifestPath());
    } catch (const std::exception& e) {
        // The old manifest stays cached, so the next check can find the same difference and try
        // again.
        updateLog(QStringLiteral("silent adopt IO error (не критично): ") + errorText(e), errorText(e),
            QStringLiteral("(stack trace unavailable)"));
    }
}

QFuture<void> RuntimeUpdateCheckService::applyUpdate() {
    if (!available_) {
        updateLog(QStringLiteral("applyUpdate: нет available — no-op"));
        return readyFuture();
    }
    // changed is emitted below while the flag is set, so a slot that calls back in ends here
    // instead of writing a second time.
    if (isApplying_) {
        updateLog(QStringLiteral("applyUpdate уже идёт — игнор"));
        return readyFuture();
    }
    updateLog(QStringLiteral("applyUpdate: записываем manifest version=") + available_->manifest.version);
    isApplying_ = true;
    Q_EMIT changed();
    try {
        writeManifest(*available_);
        updateLog(QStringLiteral("manifest перезаписан (atomic) → ") + manifestPath());
        if (!finishedFutureResult(prefs_->remove(kDismissedKey))) {
            throw StateError(QStringLiteral("preferences refused to remove ") + kDismissedKey);
        }
        cachedManifest_ = available_->manifest;
        // The callback has its own try: by now the manifest is on disk, so a failure here is
        // logged and the update still counts as applied.
        try {
            if (onUpdateApplied_) onUpdateApplied_();
        } catch (const std::exception& e) {
            updateLog(QStringLiteral("onUpdateApplied callback error: ") + errorText(e), errorText(e));
        }
        // Cleared on success only; after a failure the offer stays, so applyUpdate can be called
        // again.
        available_.reset();
        state_ = UpdateCheckState::idle;
    } catch (const std::exception& e) {
        updateLog(QStringLiteral("applyUpdate IO error: ") + errorText(e), errorText(e),
            QStringLiteral("(stack trace unavailable)"));
        state_ = UpdateCheckState::error;
    }
    isApplying_ = false;
    Q_EMIT changed();
    return readyFuture();
}

QFuture<void> RuntimeUpdateCheckService::dismissCurrentVersion() {
    if (!available_) {
        updateLog(QStringLiteral("dismissCurrentVersion: нет available — no-op"));
        return readyFuture();
    }
    const QString version = available_->manifest.version;
    updateLog(QStringLiteral("юзер пропустил версию ") + version);
    QFuture<bool> stored = prefs_->setString(kDismissedKey, version);
    // The state changes at once and does not wait for the setting to be stored; the returned
    // future does.
    available_.reset();
    state_ = UpdateCheckState::idle;
    Q_EMIT changed();
    // Whether the setting was stored is dropped here; if it was not, a later check offers the
    // version again.
    return stored.then([](bool) {});
}

void RuntimeUpdateCheckService::postpone() {
    updateLog(QStringLiteral("юзер отложил обновление до следующего старта"));
    // Unlike dismissCurrentVersion this stores nothing, so the next check can offer the same
    // version again.
    available_.reset();
    state_ = UpdateCheckState::idle;
    Q_EMIT changed();
}

}  // namespace varnel
