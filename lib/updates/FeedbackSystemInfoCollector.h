#pragma once

#include "updates/FeedbackReport.h"

#include <QFuture>
#include <memory>

namespace varnel {

class SystemInfoPort;

// The system information of a feedback report: the port's ten entries.
class FeedbackSystemInfoCollector {
public:
    explicit FeedbackSystemInfoCollector(std::shared_ptr<SystemInfoPort> systemInfo);
    QFuture<FeedbackEntries> collect();

private:
    std::shared_ptr<SystemInfoPort> systemInfo_;
};

}  // namespace varnel
