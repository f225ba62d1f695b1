/*
 * Holds the conversions of a meeting transcript: to readable lines, to JSON text and back, and the
 * first naming of its speakers. Segments refer to speakers by id, and speakerLabels maps those ids
 * to names, so renaming a speaker changes one map entry and leaves the segments alone. Each
 * segment reads and writes its own JSON; its parse errors arrive here as exceptions and become
 * nullopt.
 */
#include "storage/MeetingTranscript.h"

#include <QStringList>
#include <QVariant>

namespace varnel {

// Works on a copy, so the transcript it is called on keeps its labels; a name already set for that
// speaker is replaced in the copy.
MeetingTranscript MeetingTranscript::withSpeakerLabel(int speaker, const QString& name) const {
    MeetingTranscript copy = *this;
    copy.speakerLabels.insert(speaker, name);
    return copy;
}

// Both parts are cut, not rounded: 59999 ms gives "00:59", and 3725000 ms gives "62:05".
QString formatMinutesSeconds(qint64 ms) {
    const qint64 minutes = ms / 60000;
    const qint64 seconds = (ms / 1000) % 60;
    return QStringLiteral("%1:%2").arg(minutes, 2, 10, QLatin1Char('0')).arg(seconds, 2, 10, QLatin1Char('0'));
}

QMap<int, QString> MeetingTranscript::defaultSpeakerLabels(const QList<MeetingTranscriptSegment>& segments) {
    QMap<int, QString> labels;
    for (const auto& segment : segments) {
        if (segment.isMic) continue;
        for (int id : segment.speakerIds) {
            // The number comes from how many labels exist so far, not from the id: ids 4, 0, 4
            // give 4 the number 1 and 0 the number 2.
            if (!labels.contains(id)) labels.insert(id, QStringLiteral("Спикер ") + QString::number(labels.size() + 1));
        }
    }
    return labels;
}

QString MeetingTranscript::toPlainText() const {
    QStringList lines;
    for (const auto& s : segments) {
        QString prefix;
        if (s.isMic) {
            prefix = QStringLiteral("Ты: ");
        } else if (!s.speakerIds.isEmpty()) {
            QStringList names;
            for (int id : s.speakerIds) {
                // An unnamed speaker is numbered from the id itself, so id 4 shows as 5 here,
                // whatever its order of appearance.
                names << (speakerLabels.contains(id) ? speakerLabels.value(id) : QStringLiteral("Спикер ") + QString::number(id + 1));
            }
            prefix = names.join(QStringLiteral(" + ")) + QStringLiteral(": ");
        }
        // A system segment without speakers has an empty prefix, so its text directly follows the
        // time.
        lines << formatMinutesSeconds(s.startMs) + QLatin1Char(' ') + prefix + s.text;
    }
    return lines.join(QLatin1Char('\n'));
}

QString MeetingTranscript::toJson() const {
    OrderedJson o = OrderedJson::object();
    OrderedJson segs = OrderedJson::array();
    for (const auto& s : segments) segs.push_back(s.toJsonValue());
    o["segments"] = segs;
    OrderedJson labels = OrderedJson::object();
    for (auto it = speakerLabels.cbegin(); it != speakerLabels.cend(); ++it) {
        // JSON object keys are strings, so the id is written in decimal and fromJson parses it
        // back.
        labels[std::to_string(it.key())] = it.value().toStdString();
    }
    o["speakerLabels"] = labels;
    if (echoCancelledEnergyRatio) o["echoCancelledEnergyRatio"] = *echoCancelledEnergyRatio;
    return QString::fromStdString(o.dump());
}

std::optional<MeetingTranscript> MeetingTranscript::fromJson(const QVariant& value) {
    const std::optional<Json> parsed = jsonObjectFromText(value);
    if (!parsed) return std::nullopt;
    try {
        const Json& j = *parsed;
        MeetingTranscript t;
        if (j.contains("segments") && !j["segments"].is_null()) {
            if (!j["segments"].is_array()) return std::nullopt;
            // Throws on a malformed segment; the catch below then rejects the whole transcript.
            for (const Json& s : j["segments"]) t.segments << MeetingTranscriptSegment::fromJsonValue(s);
        }
        if (j.contains("speakerLabels") && !j["speakerLabels"].is_null()) {
            const Json& labels = j["speakerLabels"];
            if (!labels.is_object()) return std::nullopt;
            for (auto it = labels.begin(); it != labels.end(); ++it) {
                bool ok = false;
                const QString key = QString::fromStdString(it.key());
                const int id = key.toInt(&ok, 10);
                // A key that is not a whole decimal number, such as "a1", fails the parse instead
                // of being skipped.
                if (!ok || !it.value().is_string()) return std::nullopt;
                t.speakerLabels.insert(id, QString::fromStdString(it.value().get<std::string>()));
            }
        }
        if (j.contains("echoCancelledEnergyRatio") && !j["echoCancelledEnergyRatio"].is_null()) {
            if (!j["echoCancelledEnergyRatio"].is_number()) return std::nullopt;
            t.echoCancelledEnergyRatio = j["echoCancelledEnergyRatio"].get<double>();
        }
        return t;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

}  // namespace varnel
