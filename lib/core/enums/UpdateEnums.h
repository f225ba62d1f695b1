/*
 * Declares the value sets for update checks, feedback, and the detection of dates and phone
 * numbers, using the macros of EnumSupport.h.
 */
#pragma once

// Updates, feedback and diagnostics.

#include "core/enums/EnumSupport.h"

namespace varnel {

VARNEL_ENUM(UpdateCheckState, idle, checking, upToDate, updateAvailable, error);
VARNEL_ENUM(UpdateApplyPhase, idle, preparing, downloading, ready);
VARNEL_ENUM(FeedbackSendStatus, sent, offlineSaved, error);
VARNEL_ENUM(CalendarCandidateKind, date, time, dateTime, dateRange, timeRange, dateTimeRange);
VARNEL_ENUM(NumericDateOrder, dayMonthYear);
VARNEL_ENUM(PhoneDetectionMode, strict);

VARNEL_ENUM(FeedbackType, bugReport, featureRequest, generalFeedback, crashReport);
// Ids and labels follow the enumerator order; bugReport pairs with "bug_report" and the first
// label below.
VARNEL_ENUM_IDS(FeedbackType, "bug_report", "feature_request", "general_feedback", "crash_report");
VARNEL_ENUM_LABELS(FeedbackType, "Ошибка", "Предложение", "Отзыв", "Crash Report");

}  // namespace varnel
