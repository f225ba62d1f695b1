/*
 * Turns a meeting summary into compact JSON text and back. Writing puts out all three keys even
 * when they are empty, while reading is lenient about absence and strict about type: a missing or
 * null key keeps its default, but a value of the wrong type rejects the whole summary. An object
 * with none of the keys therefore reads as an empty summary, not as nullopt.
 */
#include "storage/MeetingSummaryContent.h"

#include "core/Json.h"

namespace varnel {

QString MeetingSummaryContent::toJson() const {
    OrderedJson o = OrderedJson::object();
    o["paragraph"] = paragraph.toStdString();
    OrderedJson b = OrderedJson::array();
    for (const QString& bullet : bullets) b.push_back(bullet.toStdString());
    o["bullets"] = b;
    OrderedJson items = OrderedJson::array();
    for (const auto& item : actionItems) {
        OrderedJson i = OrderedJson::object();
        i["text"] = item.text.toStdString();
        i["owner"] = item.owner.toStdString();
        items.push_back(i);
    }
    o["actionItems"] = items;
    return QString::fromStdString(o.dump());
}

std::optional<MeetingSummaryContent> MeetingSummaryContent::fromJson(const QVariant& value) {
    const std::optional<Json> parsed = jsonObjectFromText(value);
    if (!parsed) return std::nullopt;
    try {
        const Json& j = *parsed;
        MeetingSummaryContent s;
        // contains() goes first, so [] is reached only for a key that is present.
        if (j.contains("paragraph") && !j["paragraph"].is_null()) {
            if (!j["paragraph"].is_string()) return std::nullopt;
            s.paragraph = QString::fromStdString(j["paragraph"].get<std::string>());
        }
        if (j.contains("bullets") && !j["bullets"].is_null()) {
            if (!j["bullets"].is_array()) return std::nullopt;
            for (const Json& b : j["bullets"]) {
                // One bad element drops the whole summary rather than returning a shortened list.
                if (!b.is_string()) return std::nullopt;
                s.bullets << QString::fromStdString(b.get<std::string>());
            }
        }
        if (j.contains("actionItems") && !j["actionItems"].is_null()) {
            if (!j["actionItems"].is_array()) return std::nullopt;
            for (const Json& i : j["actionItems"]) {
                // An item must have its text; a missing or null owner stays empty, meaning nobody
                // was named.
                if (!i.is_object() || !i.contains("text") || !i["text"].is_string()) return std::nullopt;
                MeetingActionItem item;
                item.text = QString::fromStdString(i["text"].get<std::string>());
                if (i.contains("owner") && !i["owner"].is_null()) {
                    if (!i["owner"].is_string()) return std::nullopt;
                    item.owner = QString::fromStdString(i["owner"].get<std::string>());
                }
                s.actionItems << item;
            }
        }
        return s;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

}  // namespace varnel
