/*
 * Carries a LibraryIntegrityResult as an exception whose message is built from the result's status
 * and path.
 */
#pragma once

#include "core/Errors.h"
#include "runtime/LibraryIntegrityResult.h"

namespace varnel {

// The loader refused a library whose integrity check failed.
class LibraryIntegrityException : public VarnelError {
public:
    // The base class is initialised before result_, so textOf reads the result before it is moved
    // from.
    explicit LibraryIntegrityException(LibraryIntegrityResult result)
        : VarnelError(textOf(result)), result_(std::move(result)) {}
    const LibraryIntegrityResult& result() const { return result_; }
    QString toString() const { return message(); }

    // Static because it runs while the base is still being constructed.
    static QString textOf(const LibraryIntegrityResult& r) {
        return QStringLiteral("LibraryIntegrityException(") + enumName(r.status) + QStringLiteral(": ") + r.path +
               QStringLiteral(")");
    }

private:
    LibraryIntegrityResult result_;
};

}  // namespace varnel
