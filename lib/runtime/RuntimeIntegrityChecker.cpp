/*
 * Checks the installed runtime components against the manifest and reports a status for each one
 * chosen. check() picks the components for the engine families and device profile,
 * checkComponent() looks in the runtime folder and then, for bundled ones, in the program's
 * bundle, and checkFile() does the tests from cheap to costly: existence, size, SHA-256. The
 * checker holds nothing but the two folder paths and changes no files. File problems come back as
 * statuses with a detail text, not as exceptions.
 */
#include "runtime/RuntimeIntegrityChecker.h"

#include "core/AppLog.h"
#include "runtime/FileDigest.h"
#include "runtime/ManifestWireForms.h"
#include "runtime/RuntimeManifest.h"

#include <QFile>
#include <QStringList>
#include <filesystem>
#include <system_error>

namespace varnel {

namespace {

void ricLog(const QString& message) {
    AppLog::log(QStringLiteral("[RuntimeIntegrityChecker] ") + message, QStringLiteral("runtime"));
}

QString ricBool(bool b) { return b ? QStringLiteral("true") : QStringLiteral("false"); }

}  // namespace

RuntimeIntegrityChecker::RuntimeIntegrityChecker(QString runtimeDir, QString bundleBase)
    : runtimeDir_(std::move(runtimeDir)), bundleBase_(std::move(bundleBase)) {}

RuntimeIntegrityReport RuntimeIntegrityChecker::check(const QSet<QString>& engineFamilies,
                                                      const RuntimeManifest& manifest, DeviceProfile profile,
                                                      bool onlyOnDemand) const {
    QStringList families(engineFamilies.begin(), engineFamilies.end());
    // A QSet has no defined order; sorting keeps the log line the same for the same families.
    families.sort();
    ricLog(QStringLiteral("check start: quick=true, runtime=") + runtimeDir_ + QStringLiteral(", onlyOnDemand=") +
           ricBool(onlyOnDemand) + QStringLiteral(", profile=") + ManifestWireForms::deviceProfileWireName(profile) +
           QStringLiteral(", engines=") + families.join(u'/'));
    QList<ManifestComponent> chosen;
    if (onlyOnDemand) {
        for (const ManifestComponent& c : manifest.componentsFor(engineFamilies, profile, true)) {
            // Filters again by the component's own flag, so whatever else componentsFor returns
            // here stays out of the report.
            if (c.onDemand) chosen << c;
        }
    } else {
        chosen = manifest.componentsFor(engineFamilies, profile, false);
    }
    QList<ComponentCheckResult> results;
    for (const ManifestComponent& c : chosen) {
        ComponentCheckResult r = checkComponent(c);
        // Logged before the move below, which empties `r`.
        ricLog(c.id + QStringLiteral(": ") + enumName(r.status) +
               (r.detail ? QStringLiteral(" (") + *r.detail + u')' : QString()));
        results << std::move(r);
    }
    RuntimeIntegrityReport report(std::move(results));
    const qsizetype missing = report.missing().size();
    const qsizetype corrupt = report.corrupt().size();
    // The counts come from the report, since `results` has been moved into it. With no component
    // chosen the line reads total=0 and allValid=true.
    ricLog(QStringLiteral("check done: total=") + QString::number(report.results().size()) + QStringLiteral(", missing=") +
           QString::number(missing) + QStringLiteral(", corrupt=") + QString::number(corrupt) +
           QStringLiteral(", allValid=") + ricBool(missing == 0 && corrupt == 0));
    return report;
}

ComponentCheckResult RuntimeIntegrityChecker::checkComponent(const ManifestComponent& component) const {
    ComponentCheckResult own = checkFile(component, component.runtimePath(runtimeDir_));
    // The bundle is tried after any outcome other than valid, a wrong size or hash included, but
    // only for a bundled component that has a bundleSubdir.
    if (own.isValid() || !component.bundled || !component.bundleSubdir) return own;
    const QString bundled = component.bundlePath(bundleBase_);
    ComponentCheckResult fromBundle = checkFile(component, bundled);
    // When both copies fail, the result for the runtime folder is returned, so the status and
    // detail describe that copy and the bundle's failure is dropped.
    if (!fromBundle.isValid()) return own;
    ricLog(component.id + QStringLiteral(": отсутствует в runtimeDir, но валиден в bundle (") + bundled +
           QStringLiteral(") — считаем valid"));
    return fromBundle;
}

ComponentCheckResult RuntimeIntegrityChecker::checkFile(const ManifestComponent& component, const QString& path) {
    namespace fs = std::filesystem;
    const auto result = [&](ComponentIntegrityStatus status, std::optional<QString> detail = std::nullopt) {
        return ComponentCheckResult{component, status, std::move(detail)};
    };
    const fs::path p(QFile::encodeName(path).toStdString());
    std::error_code ec;
    const bool exists = fs::exists(p, ec);
    // exists() leaves `ec` clear when the file is simply not there, which means missing. If the
    // path can't be examined, for example for lack of folder permissions, `ec` is set and the case
    // falls through to ioError below.
    if (!exists && !ec) return result(ComponentIntegrityStatus::missing, QStringLiteral("файл не найден: ") + path);
    // file_size is skipped when `ec` is already set, because calling it would overwrite the first
    // error and its message.
    const std::uintmax_t size = ec ? 0 : fs::file_size(p, ec);
    if (ec) {
        return result(ComponentIntegrityStatus::ioError,
                      QStringLiteral("не удалось прочитать размер: ") + QString::fromLocal8Bit(ec.message().c_str()));
    }
    // Compared before hashing, so a file of 999 bytes where the manifest says 1000 is rejected
    // without being read.
    if (qint64(size) != component.sizeBytes) {
        return result(ComponentIntegrityStatus::sizeMismatch, QStringLiteral("размер не совпадает: ожидалось ") +
                                                                  QString::number(component.sizeBytes) +
                                                                  QStringLiteral(", найдено ") + QString::number(size));
    }
    // Larger files are accepted on their exact size alone, which spares reading them in full; a
    // file of exactly kHashedMaxBytes is still hashed.
    if (qint64(size) > kHashedMaxBytes) return result(ComponentIntegrityStatus::valid);
    QString digest;
    try {
        // The file may vanish or become unreadable after the size test; an exception from the
        // digest becomes an ioError, so the remaining components are still checked.
        digest = sha256OfFile(path);
    } catch (const std::exception& e) {
        return result(ComponentIntegrityStatus::ioError, QStringLiteral("не удалось посчитать SHA-256: ") + errorText(e));
    }
    // The comparison gets both digests whole; the cut to 16 characters is only for the detail
    // text.
    if (!sha256Equals(digest, component.sha256)) {
        return result(ComponentIntegrityStatus::hashMismatch, QStringLiteral("SHA mismatch: expected ") +
                                                                  component.sha256.left(16) + QStringLiteral("..., got ") +
                                                                  digest.left(16) + QStringLiteral("..."));
    }
    return result(ComponentIntegrityStatus::valid);
}

}  // namespace varnel
