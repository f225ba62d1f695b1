/*
 * Carries the failed model's id and both checksums in full, while the message shows only the first
 * 16 characters of each checksum.
 */
#pragma once

#include "core/Errors.h"

#include <QString>

namespace varnel {

// A downloaded model file whose SHA-256 is not the catalogue's.
class ModelChecksumException : public VarnelError {
public:
    // The base class is built first, so textFor reads the three arguments before the member
    // initialisers move them away.
    ModelChecksumException(QString modelId, QString expected, QString actual)
        : VarnelError(textFor(modelId, expected, actual)),
          modelId_(std::move(modelId)),
          expected_(std::move(expected)),
          actual_(std::move(actual)) {}

    const QString& modelId() const { return modelId_; }
    const QString& expected() const { return expected_; }
    const QString& actual() const { return actual_; }
    // "ModelChecksumException(model=<id>, expected=<16>..., actual=<16>...)"
    QString toString() const { return message(); }

private:
    // Static because it runs before the members exist; a checksum shorter than 16 characters
    // appears whole.
    static QString textFor(const QString& id, const QString& expected, const QString& actual) {
        return QStringLiteral("ModelChecksumException(model=") + id + QStringLiteral(", expected=") +
               expected.left(16) + QStringLiteral("..., actual=") + actual.left(16) + QStringLiteral("...)");
    }

    QString modelId_;
    QString expected_;
    QString actual_;
};

}  // namespace varnel
