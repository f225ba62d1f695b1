#pragma once

#include "core/enums/Enums.h"
#include "runtime/ManifestComponent.h"

#include <QByteArray>
#include <QList>
#include <QSet>
#include <QString>
#include <optional>

namespace varnel {

// The signed runtime-components manifest (the model catalogue shares the
// format). Immutable once parsed; components keep the document's order.
class RuntimeManifest {
public:
    qint64 schemaVersion = 0;
    QString version;
    std::optional<QString> createdAt;
    std::optional<QString> baseUrl;
    QString signature;
    QList<ManifestComponent> components;

    static constexpr qint64 kMaxSchemaVersion = 2;

    // Throws ManifestFormatException (or ManifestTypeError) with the format's
    // messages; has no side effects.
    static RuntimeManifest parse(const QByteArray& jsonText);

    OrderedJson toJson(bool withSignature = true) const;
    // The UTF-8 bytes the signature covers: the canonical text of the to-JSON
    // form without the signature.
    QByteArray signedBytes() const;

    // The runtime components that apply to this machine, in document order.
    QList<ManifestComponent> componentsFor(const QSet<QString>& engineFamilies, DeviceProfile profile,
                                           bool includeOnDemand = false) const;
    // Whether a component id fits the running program's platform.
    static bool idFitsPlatform(const QString& id, const QString& arch = runningArch());
    static QString runningArch();

    QString toString() const;
};

// The engine families whose runtime components onboarding and the GPU
// runtime check examine.
QSet<QString> defaultRuntimeEngineFamilies();

}  // namespace varnel
