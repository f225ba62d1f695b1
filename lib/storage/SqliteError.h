#pragma once

#include "core/Errors.h"

namespace varnel {

// A failed SQLite call: the library's message, its result code and the
// statement it ran.
class SqliteError : public VarnelError {
public:
    SqliteError(const QString& message, int code, const QString& sql = QString())
        : VarnelError(QStringLiteral("SqliteException(") + QString::number(code) + QStringLiteral("): ") + message +
                      (sql.isEmpty() ? QString() : QStringLiteral(", sql: ") + sql)),
          code_(code) {}
    int code() const { return code_; }

private:
    int code_;
};

}  // namespace varnel
