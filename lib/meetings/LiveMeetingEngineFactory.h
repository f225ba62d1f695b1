#pragma once

#include <memory>

namespace varnel {

class EchoCancellerPort;
class SttEngineFactory;

// What a live recognition of a meeting would build its engines from: the
// engine factory and the echo canceller. Meetings are not recognised live
// today; the registry keeps the parts together for that road.
class LiveMeetingEngineFactory {
public:
    LiveMeetingEngineFactory(std::shared_ptr<SttEngineFactory> engines, std::shared_ptr<EchoCancellerPort> echo)
        : engines_(std::move(engines)), echo_(std::move(echo)) {}

    const std::shared_ptr<SttEngineFactory>& engines() const { return engines_; }
    const std::shared_ptr<EchoCancellerPort>& echo() const { return echo_; }

private:
    std::shared_ptr<SttEngineFactory> engines_;
    std::shared_ptr<EchoCancellerPort> echo_;
};

}  // namespace varnel
