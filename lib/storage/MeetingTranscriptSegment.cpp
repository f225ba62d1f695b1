/*
 * Copies, serializes and prints a single transcript segment. Fields at their default (no speakers,
 * no echo score, not suspect) are left out of the JSON, and the reader restores those defaults for
 * absent keys, so the two methods must change together. The reader reports trouble by throwing,
 * which lets MeetingTranscript::fromJson give up on the whole transcript from one place.
 */
#include "storage/MeetingTranscriptSegment.h"

#include <QStringList>

#include <stdexcept>

namespace varnel {

// Score and flag are replaced together; passing nullopt clears an earlier score.
MeetingTranscriptSegment MeetingTranscriptSegment::withEcho(std::optional<double> score, bool suspect) const {
    MeetingTranscriptSegment copy = *this;
    copy.echoScore = score;
    copy.echoSuspect = suspect;
    return copy;
}

OrderedJson MeetingTranscriptSegment::toJsonValue() const {
    OrderedJson o = OrderedJson::object();
    o["startMs"] = startMs;
    o["endMs"] = endMs;
    o["text"] = text.toStdString();
    o["isMic"] = isMic;
    if (!speakerIds.isEmpty()) {
        OrderedJson ids = OrderedJson::array();
        for (int id : speakerIds) ids.push_back(id);
        o["speakerIds"] = ids;
    }
    // Tests whether a score is set, not its value, so a score of 0 is still written.
    if (echoScore) o["echoScore"] = *echoScore;
    if (echoSuspect) o["echoSuspect"] = true;
    return o;
}

MeetingTranscriptSegment MeetingTranscriptSegment::fromJsonValue(const Json& v) {
    if (!v.is_object()) throw std::runtime_error("segment is not an object");
    MeetingTranscriptSegment s;
    // at() throws when the key is missing, which makes startMs, text and isMic mandatory; the
    // other keys are tested with contains() and may be absent or null.
    const Json& start = v.at("startMs");
    // Times must be JSON integers: 1000 is accepted, 1000.0 is not.
    if (!start.is_number_integer()) throw std::runtime_error("startMs");
    s.startMs = start.get<qint64>();
    if (v.contains("endMs") && !v["endMs"].is_null()) {
        if (!v["endMs"].is_number_integer()) throw std::runtime_error("endMs");
        s.endMs = v["endMs"].get<qint64>();
    } else {
        // Without an end the segment gets zero length at its start, so startMs has to be read
        // first.
        s.endMs = s.startMs;
    }
    const Json& text = v.at("text");
    if (!text.is_string()) throw std::runtime_error("text");
    s.text = QString::fromStdString(text.get<std::string>());
    const Json& mic = v.at("isMic");
    if (!mic.is_boolean()) throw std::runtime_error("isMic");
    s.isMic = mic.get<bool>();
    if (v.contains("speakerIds") && !v["speakerIds"].is_null()) {
        const Json& ids = v["speakerIds"];
        if (!ids.is_array()) throw std::runtime_error("speakerIds");
        for (const Json& id : ids) {
            if (!id.is_number_integer()) throw std::runtime_error("speakerIds");
            s.speakerIds << id.get<int>();
        }
    }
    if (v.contains("echoScore") && !v["echoScore"].is_null()) {
        if (!v["echoScore"].is_number()) throw std::runtime_error("echoScore");
        s.echoScore = v["echoScore"].get<double>();
    }
    if (v.contains("echoSuspect") && !v["echoSuspect"].is_null()) {
        if (!v["echoSuspect"].is_boolean()) throw std::runtime_error("echoSuspect");
        s.echoSuspect = v["echoSuspect"].get<bool>();
    }
    return s;
}

QString MeetingTranscriptSegment::toString() const {
    QString speakers;
    // A microphone segment prints the user's label even if it carries speaker ids; a system
    // segment without speakers prints "[]".
    if (isMic) {
        speakers = QStringLiteral("Ты");
    } else {
        QStringList ids;
        for (int id : speakerIds) ids << QString::number(id);
        speakers = QLatin1Char('[') + ids.join(QStringLiteral(", ")) + QLatin1Char(']');
    }
    return QStringLiteral("MeetingTranscriptSegment(speakers=") + speakers + QLatin1Char('@') + QString::number(startMs) +
           QStringLiteral("ms-") + QString::number(endMs) + QStringLiteral("ms \"") + text + QStringLiteral("\")");
}

}  // namespace varnel
