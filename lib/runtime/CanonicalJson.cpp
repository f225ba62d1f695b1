/*
 * Turns a JSON tree into one fixed text by a recursive walk that appends to a single string. Both
 * encode overloads enter the same template, which writes simple values at once, leaves doubles to
 * numberText and strings to stringText, and descends into arrays and objects. Object members are
 * put in keyLess order before they are written, so two trees that differ only in member order give
 * equal bytes. Nothing is kept between calls, and a value without a JSON form ends the walk with
 * ArgumentError.
 */
#include "runtime/CanonicalJson.h"

#include "core/Errors.h"

#include <QString>
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <vector>

namespace varnel {

namespace {

// One body serves Json and OrderedJson, since both report their kind through the same value_t. The
// depth of the recursion is the nesting depth of the value. When a nested value throws, out holds
// a partial text, which encode drops with its local string.
template <typename J>
void encodeInto(const J& v, std::string& out) {
    switch (v.type()) {
    case nlohmann::json::value_t::null:
        out += "null";
        return;
    case nlohmann::json::value_t::boolean:
        out += v.template get<bool>() ? "true" : "false";
        return;
    case nlohmann::json::value_t::number_integer:
        out += std::to_string(v.template get<std::int64_t>());
        return;
    // Kept apart from the signed case because values above 9223372036854775807 do not fit
    // std::int64_t.
    case nlohmann::json::value_t::number_unsigned:
        out += std::to_string(v.template get<std::uint64_t>());
        return;
    case nlohmann::json::value_t::number_float:
        out += CanonicalJson::numberText(v.template get<double>());
        return;
    case nlohmann::json::value_t::string:
        out += CanonicalJson::stringText(v.template get_ref<const std::string&>());
        return;
    case nlohmann::json::value_t::array: {
        out += '[';
        bool first = true;
        for (const auto& e : v) {
            if (!first) out += ',';
            first = false;
            encodeInto(e, out);
        }
        out += ']';
        return;
    }
    case nlohmann::json::value_t::object: {
        // Members as (key, value) pairs: an ordered object looks keys up
        // linearly, so sorting pairs keeps large objects linear-logarithmic.
        std::vector<std::pair<const std::string*, const J*>> members;
        members.reserve(v.size());
        // Only pointers into v are sorted, so no subtree is copied; they stay valid because the
        // walk does not change v.
        for (auto it = v.begin(); it != v.end(); ++it) members.emplace_back(&it.key(), &it.value());
        std::sort(members.begin(), members.end(),
                  [](const auto& a, const auto& b) { return CanonicalJson::keyLess(*a.first, *b.first); });
        out += '{';
        bool first = true;
        for (const auto& [k, value] : members) {
            if (!first) out += ',';
            first = false;
            out += CanonicalJson::stringText(*k);
            out += ':';
            encodeInto(*value, out);
        }
        out += '}';
        return;
    }
    // Binary and discarded values end up here, as JSON has no text for them.
    default:
        throw ArgumentError(QStringLiteral("не сериализуемый тип в canonical JSON: ") +
                            QString::fromUtf8(v.type_name()));
    }
}

}  // namespace

std::string CanonicalJson::encode(const OrderedJson& value) {
    std::string out;
    encodeInto(value, out);
    return out;
}

std::string CanonicalJson::encode(const Json& value) {
    std::string out;
    encodeInto(value, out);
    return out;
}

std::string CanonicalJson::numberText(double value) {
    if (!std::isfinite(value)) {
        throw ArgumentError(QStringLiteral("не сериализуемый тип в canonical JSON: non-finite number"));
    }
    // A double with an integral value loses its fraction, so 5.0 gives "5", the same text as the
    // integer 5.
    if (value == std::trunc(value)) {
        if (value == 0) return "0";  // -0 as well
        // The bound lies just below 2^63 (about 9.223e18), which keeps the cast within
        // std::int64_t.
        if (std::fabs(value) < 9.2e18) return std::to_string(static_cast<std::int64_t>(value));
        // Beyond 64 bits: the exact decimal value of the double.
        char buf[400];
        // The largest double has 309 digits before the point, so sign and terminator still fit the
        // buffer.
        std::snprintf(buf, sizeof buf, "%.0f", value);
        return buf;
    }
    // Shortest round-trip digits and the decimal exponent.
    char buf[64];
    // For 123.45 this gives "1.2345e+02": the digits become 12345 (k = 5), the exponent 2, and n =
    // 3.
    auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
    std::string sci(buf, res.ptr);
    std::string sign;
    if (!sci.empty() && sci[0] == '-') {
        sign = "-";
        sci.erase(0, 1);
    }
    const auto ePos = sci.find('e');
    std::string mantissa = sci.substr(0, ePos);
    const int exp10 = std::stoi(sci.substr(ePos + 1));
    std::string digits;
    for (char c : mantissa)
        if (c != '.') digits += c;
    while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
    const int k = static_cast<int>(digits.size());
    const int n = exp10 + 1;  // position of the decimal point
    std::string out = sign;
    if (k <= n && n <= 21) {
        out += digits + std::string(static_cast<size_t>(n - k), '0');
    } else if (0 < n && n <= 21) {
        // The point falls inside the digits: 12345 with n = 3 is cut into 123 and 45.
        out += digits.substr(0, static_cast<size_t>(n)) + "." + digits.substr(static_cast<size_t>(n));
    } else if (-6 < n && n <= 0) {
        // For 0.00012 the digits are 12 and n = -3, so three zeros follow "0.".
        out += "0." + std::string(static_cast<size_t>(-n), '0') + digits;
    } else {
        // For 1.5e-7 n is -6, just outside the range above, and the result is "1.5e-7", the
        // exponent without padding zeros.
        out += digits.substr(0, 1);
        if (k > 1) out += "." + digits.substr(1);
        const int e = n - 1;
        out += e >= 0 ? "e+" : "e-";
        out += std::to_string(std::abs(e));
    }
    return out;
}

std::string CanonicalJson::stringText(const std::string& s) {
    static const char* hex = "0123456789abcdef";
    std::string out;
    out.reserve(s.size() + 2);
    out += '"';
    // The byte must be unsigned: as a negative char, a byte of a multi-byte UTF-8 character would
    // pass the c < 0x20 test instead of being copied unchanged.
    for (unsigned char c : s) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case 0x08: out += "\\b"; break;
        case 0x09: out += "\\t"; break;
        case 0x0A: out += "\\n"; break;
        case 0x0C: out += "\\f"; break;
        case 0x0D: out += "\\r"; break;
        default:
            if (c < 0x20) {
                out += "\\u00";
                out += hex[c >> 4];
                out += hex[c & 0xF];
            } else {
                out += static_cast<char>(c);
            }
        }
    }
    out += '"';
    return out;
}

bool CanonicalJson::keyLess(const std::string& a, const std::string& b) {
    // UTF-8 byte order is code-point order; UTF-16 code-unit order differs
    // only where a supplementary character meets U+E000..U+FFFF. Pure ASCII
    // (every key of the manifest) compares bytewise.
    auto ascii = [](const std::string& s) {
        return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    };
    if (ascii(a) && ascii(b)) return a < b;
    // U+1F600 starts with the unit D83D and so sorts before U+FB01, although its first UTF-8 byte,
    // F0, is greater than EF.
    return QString::fromStdString(a) < QString::fromStdString(b);
}

}  // namespace varnel
