#pragma once

#include "core/enums/Enums.h"

#include <QByteArray>
#include <QFuture>
#include <QObject>
#include <QString>
#include <optional>

namespace varnel {

// The master-password service until it is built. It reads whether a master
// password is configured (".master_password.json" in the keys folder, as a
// later build or another installation may have written it): a valid
// configuration gives the state locked, anything else disabled. It cannot
// unlock, so it never holds a derived key; start-up fails closed when locked.
class StandinMasterPasswordService : public QObject {
    Q_OBJECT
public:
    // keysDir: empty means AppPaths::keysDir() at initialisation.
    explicit StandinMasterPasswordService(QString keysDir = QString());
    QFuture<void> initialize();
    MasterPasswordState state() const { return state_; }
    std::optional<QByteArray> derivedKey() const { return std::nullopt; }

private:
    QString keysDir_;
    MasterPasswordState state_ = MasterPasswordState::disabled;
};

}  // namespace varnel
