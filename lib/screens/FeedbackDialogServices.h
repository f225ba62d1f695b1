#pragma once

#include <memory>

namespace varnel {

class FeedbackArchiveBuilder;
class FeedbackReportBuilder;
class FeedbackSender;
class UiClock;

// What the report dialogs build, pack and send a report with, and the
// clock of their close after a send.
struct FeedbackDialogServices {
    std::shared_ptr<FeedbackReportBuilder> reports;
    std::shared_ptr<FeedbackArchiveBuilder> archives;
    std::shared_ptr<FeedbackSender> sender;
    UiClock* clock = nullptr;  // null: the system clock

    // The registry's services.
    static FeedbackDialogServices fromLocator(UiClock* clock = nullptr);
    UiClock& uiClock() const;
};

}  // namespace varnel
