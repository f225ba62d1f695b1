#pragma once

#include "core/enums/Enums.h"

#include <QByteArray>
#include <QFuture>
#include <QObject>
#include <optional>

namespace varnel {

// The master-password service until it is built: always disabled.
class StandinMasterPasswordService : public QObject {
    Q_OBJECT
public:
    QFuture<void> initialize();
    MasterPasswordState state() const { return MasterPasswordState::disabled; }
    std::optional<QByteArray> derivedKey() const { return std::nullopt; }
};

}  // namespace varnel
