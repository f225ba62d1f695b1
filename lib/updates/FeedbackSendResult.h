#pragma once

#include "core/enums/UpdateEnums.h"

#include <QString>
#include <optional>

namespace varnel {

// How a feedback send ended: sent (with the server's reference), kept
// locally after no answer (offlineSaved), or error (refused, or not
// configured), with the kept bundle's path.
struct FeedbackSendResult {
    FeedbackSendStatus status = FeedbackSendStatus::error;
    std::optional<QString> reference;
    std::optional<QString> savedPath;
    std::optional<QString> message;
    std::optional<int> httpStatus;
};

}  // namespace varnel
