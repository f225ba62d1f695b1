/*
 * Fetches the system entries from the platform port in a coroutine and copies them into the
 * report's own entry type, with a debug line before and after.
 */
#include "updates/FeedbackSystemInfoCollector.h"

#include "core/AppLog.h"
#include "core/startup/CoTask.h"
#include "platform/SystemInfoPort.h"

namespace varnel {

namespace {
// The port is taken by value so that the coroutine frame shares its ownership while suspended,
// even if the collector is destroyed meanwhile.
CoResult<FeedbackEntries> collectEntries(std::shared_ptr<SystemInfoPort> port) {
    AppLog::debugPrint(QStringLiteral("[feedback-sysinfo] Сбор системной информации..."));
    QFuture<SystemInfoEntries> all = port->collectAll();
    const SystemInfoEntries entries = co_await all;
    AppLog::debugPrint(QStringLiteral("[feedback-sysinfo] Системная информация собрана (%1 полей)").arg(entries.size()));
    co_return FeedbackEntries(entries.begin(), entries.end());
}
}  // namespace

FeedbackSystemInfoCollector::FeedbackSystemInfoCollector(std::shared_ptr<SystemInfoPort> systemInfo)
    : systemInfo_(std::move(systemInfo)) {}

QFuture<FeedbackEntries> FeedbackSystemInfoCollector::collect() { return collectEntries(systemInfo_).future(); }

}  // namespace varnel
