#pragma once

#include "core/Json.h"
#include "core/enums/Enums.h"

#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>
#include <optional>

namespace varnel {

// One member of a manifest's "components": a native runtime library or a
// model file the program can download, with its checksum, size and the
// conditions under which it belongs on a machine.
class ManifestComponent {
public:
    QString id;
    QString displayName;
    ManifestComponentKind kind = ManifestComponentKind::sttRuntime;
    QString url;
    QString sha256;
    qint64 sizeBytes = 0;
    QList<DeviceProfile> recommendedFor;  // no duplicates, document order
    std::optional<QString> requiredForEngine;
    std::optional<QString> version;
    QList<QPair<QString, QString>> metadata;  // string members only, document order
    std::optional<QString> quant;
    std::optional<double> werRu;
    std::optional<SpeedClass> speed;
    QStringList languages;  // no duplicates, document order
    bool onDemand = false;
    bool convertVocabTxtToJson = false;
    bool bundled = false;
    std::optional<QString> bundleSubdir;

    // Parses one component object; throws ManifestFormatException or
    // ManifestTypeError with the format's messages.
    static ManifestComponent fromJson(const QString& id, const OrderedJson& object);

    // The text of "url" after its last "/" (the whole url when it has none or
    // ends with "/"). Parsing refuses components whose name is not a plain
    // file name.
    QString fileName() const;
    QString runtimePath(const QString& runtimeFolder) const;
    QString bundlePath(const QString& bundleBase) const;

    // The absolute download address: an "http://" or "https://" url as it
    // is, else the url joined to the base with exactly one "/". A relative
    // url without a base throws ManifestFormatException.
    static QString resolveUrl(const ManifestComponent& component, const std::optional<QString>& baseUrl);

    OrderedJson toJson() const;
    QString toString() const;

    // The file name a url yields, and whether it is safe to use in a path.
    static QString fileNameOf(const QString& url);
    static bool isSafeFileName(const QString& name);
};

}  // namespace varnel
