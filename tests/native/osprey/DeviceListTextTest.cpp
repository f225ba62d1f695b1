// The device list's JSON writer and the meter's read size, without a sound
// server: every name comes out as valid JSON and nothing is written past the
// buffer, however long the list.
#include <gtest/gtest.h>

#include <cstring>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "osprey_internal.h"

namespace {

struct NameCase {
    const char* label;
    std::string name;
    std::string written;  // the name as it stands between the quotes
    std::string decoded;  // what a JSON reader gets back
};

std::string appendOne(const std::string& name, bool isDefault = false) {
    std::vector<char> buf(4096, '\0');
    buf[0] = '[';
    size_t len = 1;
    EXPECT_EQ(osprey_json_append_device(buf.data(), buf.size(), &len, 1, ("PulseAudio:" + name).c_str(),
                                        name.c_str(), "input", isDefault),
              0);
    buf[len++] = ']';
    buf[len] = '\0';
    return std::string(buf.data(), len);
}

TEST(DeviceListText, NamesAreEscapedAndControlBytesDropped) {
    const std::vector<NameCase> cases = {
        {"quote", "Desk\"Mic", "Desk\\\"Mic", "Desk\"Mic"},
        {"backslash", "C:\\mic", "C:\\\\mic", "C:\\mic"},
        {"tab", "USB\tMic", "USBMic", "USBMic"},
        {"bytes below 0x20", std::string("a\x01\x1f" "b\n", 5), "ab", "ab"},
        {"Cyrillic", "Микрофон", "Микрофон", "Микрофон"},
        {"empty", "", "", ""},
    };
    for (const auto& c : cases) {
        std::string text = appendOne(c.name, true);
        EXPECT_NE(text.find("\"name\":\"" + c.written + "\""), std::string::npos) << c.label << ": " << text;
        auto parsed = nlohmann::json::parse(text, nullptr, false);
        ASSERT_FALSE(parsed.is_discarded()) << c.label << ": " << text;
        ASSERT_EQ(parsed.size(), 1u) << c.label;
        EXPECT_EQ(parsed[0]["name"], c.decoded) << c.label;
        EXPECT_EQ(parsed[0]["id"], "PulseAudio:" + c.decoded) << c.label;
        EXPECT_EQ(parsed[0]["kind"], "input") << c.label;
        EXPECT_EQ(parsed[0]["isDefault"], true) << c.label;
    }
}

TEST(DeviceListText, KeysInOrderWithoutWhiteSpace) {
    EXPECT_EQ(appendOne("Mic"), "[{\"id\":\"PulseAudio:Mic\",\"name\":\"Mic\",\"kind\":\"input\",\"isDefault\":false}]");
}

TEST(DeviceListText, LongNamesAreCutOutsideUtf8Sequences) {
    std::string name;
    while (name.size() < 2000) name += "Ж\"";  // two bytes of UTF-8, then a quote
    std::string text = appendOne(name);
    auto parsed = nlohmann::json::parse(text, nullptr, false);
    ASSERT_FALSE(parsed.is_discarded()) << text.substr(0, 200);
    std::string decoded = parsed[0]["name"];
    EXPECT_LE(decoded.size(), 511u);
    EXPECT_GE(decoded.size(), 500u);
    EXPECT_EQ(name.compare(0, decoded.size(), decoded), 0);
}

// 2,000 entries of names that need escaping overflow the 64 KiB text: the
// list stops before the first entry that does not fit, closes the array and
// never writes past the buffer (a guard region after it stays untouched).
TEST(DeviceListText, AFullListStopsBeforeTheEntryThatDoesNotFitAndStaysValid) {
    const size_t cap = 65536;
    std::vector<char> buf(cap + 256, '\x7f');
    buf[0] = '[';
    size_t len = 1;
    int written = 0;
    int refused = 0;
    for (int i = 0; i < 2000; ++i) {
        std::string name = "Mic \"" + std::to_string(i) + "\"\t\\ Микрофон";
        std::string id = "PulseAudio:src_" + std::to_string(i);
        if (osprey_json_append_device(buf.data(), cap, &len, written == 0, id.c_str(), name.c_str(), "monitor",
                                      i == 3) == 0) {
            ASSERT_EQ(refused, 0) << "an entry was added after one was refused";
            ++written;
        } else {
            ++refused;
            break;
        }
        ASSERT_LE(len + 2, cap);
    }
    ASSERT_GT(refused, 0) << "the list should not have fit";
    buf[len++] = ']';
    buf[len] = '\0';
    ASSERT_LE(len + 1, cap);
    for (size_t i = cap; i < buf.size(); ++i) ASSERT_EQ(buf[i], '\x7f') << "written past the buffer at " << i;
    auto parsed = nlohmann::json::parse(std::string(buf.data(), len), nullptr, false);
    ASSERT_FALSE(parsed.is_discarded());
    ASSERT_EQ(static_cast<int>(parsed.size()), written);
    EXPECT_EQ(parsed[3]["isDefault"], true);
    EXPECT_EQ(parsed[written - 1]["name"], "Mic \"" + std::to_string(written - 1) + "\"\\ Микрофон");
    EXPECT_EQ(parsed[0]["kind"], "monitor");
}

TEST(MeterReadSize, ThirtyMillisecondsAtTheRateAndNeverBelow64) {
    const std::vector<std::pair<int32_t, int32_t>> cases = {
        {48000, 1440}, {44100, 1323}, {16000, 480}, {8000, 240}, {2134, 64}, {2000, 64}, {1000, 64}, {0, 64},
    };
    for (auto [rate, frames] : cases) EXPECT_EQ(osprey_meter_frames(rate), frames) << "rate " << rate;
}

}  // namespace
