// The key-combination grammar and key table through the exported functions:
// result code, last error and the "Parsed:" line, on a stand-in keyboard.
#include "FalconTestSupport.h"
#include "InputDevices.h"

#include <gtest/gtest.h>

using namespace varnel::test;

namespace {

struct GrammarCase {
    std::string combination;
    int code;
    std::string lastError;  // empty: none
    std::string parsed;     // the "Parsed:" line's text after the prefix; empty: no line
};

std::string noKey(const std::string& c) { return "Не найдено имя клавиши в комбинации \"" + c + "\""; }
std::string badKey(const std::string& k) { return "Неизвестная клавиша \"" + k + "\""; }
std::string parsed(const std::string& key, int code, const std::string& flags) {
    return "Parsed: key=\"" + key + "\", keycode=" + std::to_string(code) + ", flags=" + flags;
}

// 255 bytes reach the parser: "ctrl+a" and spaces; the rest ("+space"
// and more) is cut away.
const std::string kLong = "ctrl+a" + std::string(249, ' ') + "+space" + std::string(39, 'x');
// 40 two-byte letters as the key word: kept to 63 bytes, backed off to 62.
std::string cyrillic(int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += "я";
    return s;
}

class GrammarTest : public ::testing::TestWithParam<GrammarCase> {
protected:
    InputDevices devices;
    ScopedEnv backend{"VARNEL_HOTKEY_BACKEND", "evdev"};
    ScopedEnv input{"VARNEL_INPUT_DIR", devices.inputDir().c_str()};
    ScopedEnv sysfs{"VARNEL_SYSFS_INPUT_DIR", devices.sysfsDir().c_str()};
    void SetUp() override { devices.addKeyboard(0); }
};

TEST_P(GrammarTest, RegisterGivesCodeErrorAndParsedLine) {
    const GrammarCase& c = GetParam();
    ASSERT_EQ(kLong.size(), 300u);
    void* h = wrapper_hotkey_init(1, nullptr);
    ASSERT_NE(h, nullptr);
    StderrCapture err;
    const int code = wrapper_hotkey_register(h, c.combination.c_str());
    const char* last = wrapper_hotkey_last_error(h);
    const std::string log = err.text();
    EXPECT_EQ(code, c.code);
    if (c.lastError.empty()) {
        EXPECT_EQ(last, nullptr) << last;
    } else {
        ASSERT_NE(last, nullptr);
        EXPECT_EQ(std::string(last), c.lastError);
        EXPECT_NE(log.find("[hotkey-linux] ОШИБКА: " + c.lastError + "\n"), std::string::npos) << log;
    }
    if (c.parsed.empty()) {
        EXPECT_EQ(log.find("Parsed:"), std::string::npos) << log;
    } else {
        EXPECT_NE(log.find("[hotkey-linux] " + c.parsed + "\n"), std::string::npos) << log;
    }
    EXPECT_NE(log.find("[hotkey-linux] Регистрация: \"" + c.combination + "\"\n"), std::string::npos);
    wrapper_hotkey_free(h);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, GrammarTest,
    ::testing::Values(
        GrammarCase{"CTRL + Shift + Space", 0, "", parsed("space", 49, "0x60000")},
        GrammarCase{"ctrl+a+b", 0, "", parsed("b", 11, "0x40000")},
        GrammarCase{"ctrl+ +a", 0, "", parsed("a", 0, "0x40000")},
        GrammarCase{"ctrl+a+ ", -1, noKey("ctrl+a+ "), ""},
        GrammarCase{"", -1, noKey(""), ""},
        GrammarCase{"+", -1, noKey("+"), ""},
        GrammarCase{"ctrl", -1, noKey("ctrl"), ""},
        GrammarCase{"ctrl+shift", -1, noKey("ctrl+shift"), ""},
        GrammarCase{"f1", 0, "", parsed("f1", 122, "0x0")},
        GrammarCase{"F12", 0, "", parsed("f12", 111, "0x0")},
        GrammarCase{"f01", 0, "", parsed("f01", 122, "0x0")},
        GrammarCase{"f", 0, "", parsed("f", 3, "0x0")},
        GrammarCase{"f0", -1, badKey("f0"), ""},
        GrammarCase{"f13", -1, badKey("f13"), ""},
        GrammarCase{"f1x2", -1, badKey("f1x2"), ""},
        GrammarCase{"insert", -1, badKey("insert"), ""},
        GrammarCase{"ctrl+foo", -1, badKey("foo"), ""},
        GrammarCase{"delete", 0, "", parsed("delete", 51, "0x0")},
        GrammarCase{"del", 0, "", parsed("del", 117, "0x0")},
        GrammarCase{"alt_r", 0, "", parsed("alt_r", 61, "0x0")},
        GrammarCase{"shift+alt_r", 0, "", parsed("alt_r", 61, "0x20000")},
        GrammarCase{"ctrl_l+space", 0, "", parsed("space", 49, "0x0")},
        GrammarCase{"cmd+option+control+shift+7", 0, "", parsed("7", 26, "0x1e0000")},
        GrammarCase{kLong, 0, "", parsed("a", 0, "0x40000")},
        GrammarCase{"ctrl+" + cyrillic(40), -1, badKey(cyrillic(31)), ""}));

TEST(GrammarNullTest, NullHandleAndNullCombination) {
    EXPECT_EQ(wrapper_hotkey_register(nullptr, "space"), -1);
    EXPECT_STREQ(wrapper_hotkey_last_error(nullptr), "NULL handle");
    wrapper_hotkey_unregister(nullptr);
    wrapper_hotkey_free(nullptr);
    void* h = wrapper_hotkey_init(1, nullptr);
    StderrCapture err;
    EXPECT_EQ(wrapper_hotkey_register(h, nullptr), -1);
    EXPECT_EQ(wrapper_hotkey_last_error(h), nullptr);
    EXPECT_EQ(err.text().find("Регистрация"), std::string::npos);  // nothing logged
    wrapper_hotkey_free(h);
}

TEST(GrammarNullTest, LastErrorIsCutAtAUtf8Boundary) {
    // The parser sees "ctrl" and "+" signs only (its 255 bytes end before
    // the letters), so the no-key text quotes the whole combination, which
    // does not fit: the cut never splits a letter.
    void* h = wrapper_hotkey_init(1, nullptr);
    const std::string combination = "ctrl" + std::string(250, '+') + cyrillic(100);
    StderrCapture err;
    EXPECT_EQ(wrapper_hotkey_register(h, combination.c_str()), -1);
    const std::string last = wrapper_hotkey_last_error(h);
    EXPECT_LE(last.size(), 255u);
    EXPECT_GE(last.size(), 254u);
    const std::string expected = noKey(combination);
    EXPECT_EQ(expected.compare(0, last.size(), last), 0);
    // The next byte of the full text starts a letter.
    EXPECT_NE(static_cast<unsigned char>(expected[last.size()]) & 0xC0, 0x80);
    wrapper_hotkey_free(h);
}

}  // namespace
