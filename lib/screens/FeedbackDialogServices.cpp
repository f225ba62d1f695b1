/*
 * Collects the report services from the registry for the dialogs and resolves their clock, falling
 * back to the system one.
 */
#include "screens/FeedbackDialogServices.h"

#include "core/ServiceLocator.h"
#include "screens/UiClock.h"
#include "updates/FeedbackArchiveBuilder.h"
#include "updates/FeedbackReportBuilder.h"
#include "updates/FeedbackSender.h"

namespace varnel {

// The clock is only pointed to, so it must outlive every copy of the struct.
FeedbackDialogServices FeedbackDialogServices::fromLocator(UiClock* clock) {
    FeedbackDialogServices s;
    s.reports = ServiceLocator::get<FeedbackReportBuilder>();
    s.archives = ServiceLocator::get<FeedbackArchiveBuilder>();
    s.sender = ServiceLocator::get<FeedbackSender>();
    s.clock = clock;
    return s;
}

UiClock& FeedbackDialogServices::uiClock() const { return clock ? *clock : UiClock::system(); }

}  // namespace varnel
