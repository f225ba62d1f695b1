/*
 * Turns a flat list of records into header and record rows. The label from historyDayLabel is also
 * the grouping key, so the header text alone decides which records share a group.
 */
#include "screens/history/HistoryListRow.h"

#include <QHash>
#include <QLocale>

namespace varnel {

QString historyDayLabel(const QDate& date, const QDate& today, bool russian) {
    if (date == today) return russian ? QStringLiteral("Сегодня") : QStringLiteral("Today");
    if (date == today.addDays(-1)) return russian ? QStringLiteral("Вчера") : QStringLiteral("Yesterday");
    const QLocale locale(russian ? QLocale::Russian : QLocale::English, russian ? QLocale::Russia : QLocale::UnitedStates);
    return locale.toString(date, QStringLiteral("d MMMM yyyy"));
}

QList<HistoryListRow> groupRecordsByDay(const QList<TranscriptionRecord>& records, const QDate& today, bool russian) {
    // Labels in the order they first appear, each with its record indices.
    QList<QString> order;
    QHash<QString, QList<int>> groups;
    QDate lastDate;
    QString lastLabel;
    for (int i = 0; i < records.size(); ++i) {
        const QDate date = records[i].createdAt.date();
        // Neighbouring records of one date reuse the last label instead of formatting it again.
        // The i == 0 test gives the first record a label even when its date is null and so equals
        // the unset lastDate.
        if (i == 0 || date != lastDate) {
            lastDate = date;
            lastLabel = historyDayLabel(date, today, russian);
        }
        // A day that turns up again further down joins its first group, so no label gets two
        // headers.
        auto it = groups.find(lastLabel);
        if (it == groups.end()) {
            order << lastLabel;
            it = groups.insert(lastLabel, {});
        }
        it->append(i);
    }
    QList<HistoryListRow> rows;
    rows.reserve(records.size() + order.size());
    for (const QString& label : std::as_const(order)) {
        rows.append(HistoryListRow{HistoryListRow::Kind::dayHeader, label, -1});
        for (int index : groups.value(label)) rows.append(HistoryListRow{HistoryListRow::Kind::record, QString(), index});
    }
    return rows;
}

}  // namespace varnel
