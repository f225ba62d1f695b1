#pragma once

#include <memory>

namespace varnel {

class HistoryService;
class MeetingPipelineBusy;
class MeetingSummary;
class MeetingTranscriptionRunner;

// What the end of a live-recognised meeting would be saved through: the
// transcription runner, the history, the summary and the busy flag.
// Meetings are not recognised live today; every meeting ends through the
// runner, and the registry keeps these parts together for that road.
class LiveMeetingFinalizer {
public:
    LiveMeetingFinalizer(std::shared_ptr<MeetingTranscriptionRunner> runner, std::shared_ptr<HistoryService> history,
                         std::shared_ptr<MeetingSummary> summary, std::shared_ptr<MeetingPipelineBusy> busy)
        : runner_(std::move(runner)), history_(std::move(history)), summary_(std::move(summary)), busy_(std::move(busy)) {}

    const std::shared_ptr<MeetingTranscriptionRunner>& runner() const { return runner_; }
    const std::shared_ptr<HistoryService>& history() const { return history_; }
    const std::shared_ptr<MeetingSummary>& summary() const { return summary_; }
    const std::shared_ptr<MeetingPipelineBusy>& busy() const { return busy_; }

private:
    std::shared_ptr<MeetingTranscriptionRunner> runner_;
    std::shared_ptr<HistoryService> history_;
    std::shared_ptr<MeetingSummary> summary_;
    std::shared_ptr<MeetingPipelineBusy> busy_;
};

}  // namespace varnel
