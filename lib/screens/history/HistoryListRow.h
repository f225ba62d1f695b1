#pragma once

#include "storage/TranscriptionRecord.h"

#include <QDate>
#include <QList>
#include <QString>

namespace varnel {

// One row of the history list: a day header (its label) or one record (its
// index in the loaded records).
struct HistoryListRow {
    enum class Kind { dayHeader, record };
    Kind kind = Kind::record;
    QString label;
    int recordIndex = -1;
};

// The day label of a local date: "Today"/"Сегодня", "Yesterday"/"Вчера",
// else the date as "d MMMM yyyy" in the interface language.
QString historyDayLabel(const QDate& date, const QDate& today, bool russian);

// The records (newest first) grouped by the local date of their creation
// time, in the order the days first appear; each group a header row and then
// one row per record of it.
QList<HistoryListRow> groupRecordsByDay(const QList<TranscriptionRecord>& records, const QDate& today, bool russian);

}  // namespace varnel
