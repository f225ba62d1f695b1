#pragma once

#include "core/Async.h"
#include "platform/linux/FileKeyring.h"
#include "storage/security/EncryptionService.h"
#include "storage/security/SecurityAuditLog.h"

#include <memory>

namespace varnel::test {

// An encryption service with the machine key loaded, over the sandbox's folders.
inline std::shared_ptr<EncryptionService> startedEncryption() {
    auto encryption =
        std::make_shared<EncryptionService>(std::make_shared<FileKeyring>(), std::make_shared<SecurityAuditLog>());
    awaitFuture(encryption->init());
    return encryption;
}

}  // namespace varnel::test
