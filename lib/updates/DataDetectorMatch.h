#pragma once

#include "updates/CalendarEventValue.h"

#include <QString>
#include <QUrl>
#include <variant>

namespace varnel {

// A kind of find in free text; equal when the names are.
class DataDetectorType {
public:
    explicit DataDetectorType(QString name = QString()) : name_(std::move(name)) {}
    static DataDetectorType emailAddress() { return DataDetectorType(QStringLiteral("emailAddress")); }
    static DataDetectorType link() { return DataDetectorType(QStringLiteral("link")); }
    static DataDetectorType phoneNumber() { return DataDetectorType(QStringLiteral("phoneNumber")); }
    static DataDetectorType calendarEvent() { return DataDetectorType(QStringLiteral("calendarEvent")); }
    const QString& name() const { return name_; }
    friend bool operator==(const DataDetectorType& a, const DataDetectorType& b) { return a.name_ == b.name_; }

private:
    QString name_;
};

// One find: its span in UTF-16 code units (end excluded), the text there,
// its canonical form and its value (the address or number text, the link's
// URL, or the calendar value). Equality leaves the value out.
struct DataDetectorMatch {
    using Value = std::variant<QString, QUrl, CalendarEventValue>;

    DataDetectorType type;
    qsizetype start = 0;
    qsizetype end = 0;
    QString text;
    QString normalizedText;
    Value value;

    qsizetype length() const { return end - start; }
    QString toString() const;

    friend bool operator==(const DataDetectorMatch& a, const DataDetectorMatch& b) {
        return a.type == b.type && a.start == b.start && a.end == b.end && a.text == b.text &&
               a.normalizedText == b.normalizedText;
    }
};

}  // namespace varnel
