/*
 * Wires the feedback classes together by handing each one its collaborators out of ServiceLocator.
 * The report builder draws on the two collectors, while the sender gets its endpoint, folder, key
 * file and clipboard as plain options. The lookups sit inside the factory lambdas, so they run
 * when a factory is called and not at registration; what a factory asks for has to be registered
 * by then.
 */
#include "updates/FeedbackServices.h"

#include "core/AppPaths.h"
#include "core/FileLogger.h"
#include "core/ServiceRows.h"
#include "core/settings/PreferencesStore.h"
#include "platform/AppPathsPort.h"
#include "platform/ClipboardPort.h"
#include "platform/SystemInfoPort.h"
#include "runtime/RuntimeEndpoints.h"
#include "updates/FeedbackArchiveBuilder.h"
#include "updates/FeedbackLogCollector.h"
#include "updates/FeedbackReportBuilder.h"
#include "updates/FeedbackSender.h"
#include "updates/FeedbackSystemInfoCollector.h"

namespace varnel {

void registerFeedbackServices(ServiceRows& rows) {
    rows.lazy<FeedbackSystemInfoCollector>([] {
        return std::make_shared<FeedbackSystemInfoCollector>(ServiceLocator::get<SystemInfoPort>());
    });
    rows.lazy<FeedbackLogCollector>(
        [] { return std::make_shared<FeedbackLogCollector>(FeedbackLogCollector::defaultLogsDirectory()); });
    // PreferencesStore is the one dependency checked first: when it is not registered, the builder
    // is given a null pointer in its place.
    rows.lazy<FeedbackReportBuilder>([] {
        return std::make_shared<FeedbackReportBuilder>(
            ServiceLocator::get<FeedbackSystemInfoCollector>(), ServiceLocator::get<FeedbackLogCollector>(),
            ServiceLocator::isRegistered<PreferencesStore>() ? ServiceLocator::get<PreferencesStore>() : nullptr,
            ServiceLocator::get<FileLogger>());
    });
    rows.lazy<FeedbackArchiveBuilder>(
        [] { return std::make_shared<FeedbackArchiveBuilder>(ServiceLocator::get<FileLogger>()); });
    rows.lazy<FeedbackSender>([] {
        // The delay and the head limit are not set here, so the sender keeps its defaults.
        FeedbackSender::Options o;
        o.endpoint = RuntimeEndpoints::feedbackUrl();
        o.folder = ServiceLocator::get<AppPathsPort>()->appDataDir() + QStringLiteral("/feedback");
        o.keyFile = FeedbackSender::defaultKeyFile();
        o.clipboard = ServiceLocator::get<ClipboardPort>();
        return std::make_shared<FeedbackSender>(ServiceLocator::get<FileLogger>(), std::move(o));
    });
}

}  // namespace varnel
