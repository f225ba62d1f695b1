#pragma once

namespace varnel {

class ServiceRows;

// The feedback report, bundle and upload services, lazily made singletons:
// FeedbackSystemInfoCollector, FeedbackLogCollector, FeedbackReportBuilder,
// FeedbackArchiveBuilder and FeedbackSender.
void registerFeedbackServices(ServiceRows& rows);

}  // namespace varnel
