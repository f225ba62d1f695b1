// The detector set over the shapes that matter for masking: addresses,
// numbers, links and dates, their overlaps and what masking leaves of a
// text. The calendar's today is fixed.

#include "updates/ContactMasker.h"
#include "updates/DataDetectors.h"
#include "updates/DomainValidator.h"
#include "updates/Punycode.h"

#include <QProcess>
#include <QRandomGenerator>
#include <gtest/gtest.h>

namespace varnel {
namespace {

// Times without a date fall on this day, so the expected values below, such as 2024-06-15T10:30:00
// for "10:30", depend on it.
const QDate kToday(2024, 6, 15);

// Built on first use and then shared by the tests here. The clock is passed in as a function, so
// no result depends on the day of the run.
const DataDetectors& detectors() {
    static const DataDetectors set([] { return kToday; });
    return set;
}

// "type:normalized" of each match, in order.
QStringList found(const QString& text) {
    QStringList out;
    for (const DataDetectorMatch& m : detectors().detect(text)) out << m.type.name() + u':' + m.normalizedText;
    return out;
}

// One row drives both detection and masking of the same text. The name becomes part of the test's
// name, so it must be unique within its suite and made of letters, digits or underscores.
struct DetectCase {
    const char* name;
    QString text;
    QStringList matches;       // "type:normalized"
    QString masked;            // empty: the text unchanged
};
// GoogleTest finds this overload through the type's namespace and prints the row's name; without
// it a failure would show the raw bytes of the struct.
void PrintTo(const DetectCase& c, std::ostream* os) { *os << c.name; }

class ContactDetection : public ::testing::TestWithParam<DetectCase> {};

TEST_P(ContactDetection, FindsAndMasks) {
    const DetectCase& c = GetParam();
    EXPECT_EQ(found(c.text), c.matches) << c.text.toStdString();
    const ContactMaskResult masked = ContactMasker::mask(c.text, detectors());
    // Since an empty expectation stands for the unchanged text, a row cannot express a text that
    // masks to nothing.
    EXPECT_EQ(masked.text, c.masked.isEmpty() ? c.text : c.masked);
}

INSTANTIATE_TEST_SUITE_P(
    EmailPhoneAndOverlap, ContactDetection,
    ::testing::Values(
        DetectCase{"AddressBeforeAFullStop", "Write to Name.Surname@Example.COM.",
                   {"emailAddress:Name.Surname@example.com"}, "Write to [email]."},
        DetectCase{"AddressOnABarePublicSuffix", "x@co.uk", {}, {}},
        DetectCase{"AddressOnALocalName", "a@b.local", {}, {}},
        DetectCase{"UserPartOfALink", "https://u@host.com", {"link:https://u@host.com"}, {}},
        DetectCase{"InternationalWithAreaCode", "call +7 (495) 123-45-67 now", {"phoneNumber:+74951234567"},
                   "call [phone] now"},
        DetectCase{"TenDigitsInGroups", "495 123 4567", {"phoneNumber:4951234567"}, "[phone]"},
        DetectCase{"TenDigitsUnbroken", "4951234567", {}, {}},
        DetectCase{"PlusAndElevenDigits", "+74951234567", {"phoneNumber:+74951234567"}, "[phone]"},
        DetectCase{"NorthAmericanWithoutElevenDigits", "+1 495 123 456", {}, {}},
        DetectCase{"GluedToALetter", "a495-123-4567", {}, {}},
        DetectCase{"InParentheses", "(495-123-4567)", {"phoneNumber:4951234567"}, "([phone])"},
        DetectCase{"NumberInsideALink", "see https://example.com/u/+74951234567 there",
                   {"link:https://example.com/u/+74951234567"}, {}},
        DetectCase{"AddressEndingALinkPath", "example.com/share,ivan@mail.com",
                   {"link:https://example.com/share,", "emailAddress:ivan@mail.com"}, "example.com/share,[email]"},
        DetectCase{"DateIsNoPhone", "31.12.2024", {"calendarEvent:2024-12-31"}, {}},
        DetectCase{"TwoAddressesAndANumber", "a.b@mail.ru, c@yandex.ru; 8 (800) 555-35-35",
                   {"emailAddress:a.b@mail.ru", "emailAddress:c@yandex.ru", "phoneNumber:88005553535"},
                   "[email], [email]; [phone]"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ContactMasking, CountsEachKindAndKeepsEveryOtherCharacter) {
    // Shaped like a log line: the clock time, the padded tag and the final line break must
    // survive, although the time is made of digits and separators as a phone number is.
    const QString text = QStringLiteral("[12:00:01.000] [feedback      ] от a.b@mail.ru и c@yandex.ru, тел. +7 (495) 123-45-67\n");
    const ContactMaskResult r = ContactMasker::mask(text, detectors());
    EXPECT_EQ(r.emailCount, 2);
    EXPECT_EQ(r.phoneCount, 1);
    EXPECT_EQ(r.text, QStringLiteral("[12:00:01.000] [feedback      ] от [email] и [email], тел. [phone]\n"));
}

// An empty list of links demands that nothing is found, while an empty list of spans means that
// the spans are not checked.
struct LinkCase {
    const char* name;
    QString text;
    QStringList links;  // normalized
    QStringList spans;  // the text of each
};
void PrintTo(const LinkCase& c, std::ostream* os) { *os << c.name; }

class LinkDetection : public ::testing::TestWithParam<LinkCase> {};

TEST_P(LinkDetection, FindsAndNormalises) {
    const LinkCase& c = GetParam();
    QStringList links;
    QStringList spans;
    // Asks the link detector alone, so matches of other kinds play no part in these results.
    for (const DataDetectorMatch& m : detectors().links().detect(c.text)) {
        links << m.normalizedText;
        spans << m.text;
    }
    EXPECT_EQ(links, c.links) << c.text.toStdString();
    if (!c.spans.isEmpty()) EXPECT_EQ(spans, c.spans);
}

INSTANTIATE_TEST_SUITE_P(
    Links, LinkDetection,
    ::testing::Values(
        LinkCase{"BareHostBeforeAFullStop", "Go to example.com.", {"https://example.com"}, {"example.com"}},
        LinkCase{"BareHostInParentheses", "(example.com)", {"https://example.com"}, {"example.com"}},
        LinkCase{"BareHostLosesItsQuery", "example.com?q=1", {"https://example.com"}, {}},
        LinkCase{"BareHostLosesItsFragment", "example.com#top", {"https://example.com"}, {}},
        LinkCase{"PathKeepsTheQuery", "example.com/p?q=1", {"https://example.com/p?q=1"}, {}},
        LinkCase{"SchemeKeepsTheQuery", "http://example.com?q=1", {"http://example.com?q=1"}, {}},
        LinkCase{"PathEndingInAQuestionMark", "example.com/p? yes", {"https://example.com/p?"}, {}},
        LinkCase{"RefusedSchemeAndItsHost", "gopher://x.com", {}, {}},
        LinkCase{"AddressWithAScheme", "http://192.168.0.1/admin", {"http://192.168.0.1/admin"}, {}},
        LinkCase{"AddressWithoutAScheme", "192.168.0.1", {}, {}},
        LinkCase{"AddressPartAbove255", "http://256.1.1.1", {}, {}},
        LinkCase{"LocalName", "printer.local", {}, {}},
        LinkCase{"UnknownTopLevelDomain", "file.notatld", {}, {}},
        LinkCase{"BarePublicSuffix", "co.uk", {"https://co.uk"}, {}},
        LinkCase{"InternationalHost", "пример.рф", {"https://xn--e1afmkfd.xn--p1ai"}, {"пример.рф"}},
        LinkCase{"PortZero", "http://example.com:0/", {}, {}},
        LinkCase{"PortAboveTheRange", "http://example.com:65536/", {}, {}},
        LinkCase{"PortWithALeadingZero", "http://example.com:080/x", {"http://example.com:80/x"}, {}},
        LinkCase{"InGuillemets", "«example.com»", {"https://example.com"}, {"example.com"}},
        LinkCase{"GluedToACyrillicLetter", "аhttps://example.com", {}, {}}),
    [](const auto& info) { return std::string(info.param.name); });

struct CalendarCase {
    const char* name;
    QString text;
    QStringList events;  // normalized, in order
};
void PrintTo(const CalendarCase& c, std::ostream* os) { *os << c.name; }

class CalendarDetection : public ::testing::TestWithParam<CalendarCase> {};

TEST_P(CalendarDetection, FindsWhatExists) {
    const CalendarCase& c = GetParam();
    QStringList events;
    for (const DataDetectorMatch& m : detectors().detect(c.text)) {
        // The whole set runs here, so overlaps with other kinds are settled before the events are
        // picked out.
        if (m.type == DataDetectorType::calendarEvent()) events << m.normalizedText;
    }
    EXPECT_EQ(events, c.events) << c.text.toStdString();
}

// Two ends join into one "start/end" event when both are complete and in order: "9:00am-5pm" is
// one event, the reversed dates are two, and in "9-5pm" the bare 9 is no time, which leaves 17:00
// alone. A date takes the time after it across a blank or ", at"; with "before" between them they
// stay apart, and the time falls on the fixed today. Dates that do not exist, two-digit years and
// mixed separators give nothing.
INSTANTIATE_TEST_SUITE_P(
    Calendar, CalendarDetection,
    ::testing::Values(
        CalendarCase{"ThirtyFirstOfApril", "31.04.2024", {}},
        CalendarCase{"LeapDayOfACommonYear", "29.02.2023", {}},
        CalendarCase{"LeapDayOfALeapYear", "29.02.2024", {"2024-02-29"}},
        CalendarCase{"TwoDigitYear", "01.02.24", {}},
        CalendarCase{"YearOutOfRange", "01.02.2101", {}},
        CalendarCase{"MixedSeparators", "01.02/2024", {}},
        CalendarCase{"TimeWithMinutes", "at 10:30 sharp", {"2024-06-15T10:30:00"}},
        CalendarCase{"TimeWithPm", "by 5pm", {"2024-06-15T17:00:00"}},
        CalendarCase{"BareNumber", "room 5", {}},
        CalendarCase{"TimeGluedToALetter", "x10:30", {}},
        CalendarCase{"AfternoonRangeEndingBeforeItStarts", "9:00-5pm", {"2024-06-15T09:00:00", "2024-06-15T17:00:00"}},
        CalendarCase{"MorningToAfternoon", "9:00am-5pm", {"2024-06-15T09:00:00/2024-06-15T17:00:00"}},
        CalendarCase{"BareHourRange", "9-5pm", {"2024-06-15T17:00:00"}},
        CalendarCase{"DateRangeInOrder", "01.02.2024–05.02.2024", {"2024-02-01/2024-02-05"}},
        CalendarCase{"DateRangeReversed", "05.02.2024 – 01.02.2024", {"2024-02-05", "2024-02-01"}},
        CalendarCase{"DateCommaAtTime", "01.02.2024, at 10:30", {"2024-02-01T10:30:00"}},
        CalendarCase{"DateWordTime", "01.02.2024 before 10:30", {"2024-02-01", "2024-06-15T10:30:00"}},
        CalendarCase{"DateWithTimeRange", "01.02.2024 10:00-11:00", {"2024-02-01T10:00:00/2024-02-01T11:00:00"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CalendarValue, CarriesTheSpanAndTheDuration) {
    const QList<DataDetectorMatch> m = detectors().detect(QStringLiteral("on 01.02.2024 10:00-11:30"));
    // Stops the test here on a wrong count, since the lines below index the first match.
    ASSERT_EQ(m.size(), 1);
    // The offset counts from the start of the text, past the three characters of "on ".
    EXPECT_EQ(m[0].start, 3);
    EXPECT_EQ(m[0].text, QStringLiteral("01.02.2024 10:00-11:30"));
    const auto& value = std::get<CalendarEventValue>(m[0].value);
    // 10:00 to 11:30 is 90 minutes, 90 * 60 = 5400 seconds.
    EXPECT_EQ(value.durationSeconds(), 5400);
    EXPECT_TRUE(value.hasDate && value.hasTime && !value.isAllDay());
}

TEST(HostValidation, SuffixesAndRegistrableDomains) {
    const DomainValidator& v = *DomainValidator::shared();
    // The registrable domain is the public suffix plus one label: co.uk is the suffix, so
    // example.co.uk remains and the final dot is dropped. github.io counts as a suffix too, which
    // makes user.github.io registrable and leaves github.io itself without a result.
    EXPECT_EQ(v.registrableDomain(QStringLiteral("a.b.example.co.uk.")), QStringLiteral("example.co.uk"));
    EXPECT_EQ(v.registrableDomain(QStringLiteral("user.github.io")), QStringLiteral("user.github.io"));
    EXPECT_FALSE(v.registrableDomain(QStringLiteral("github.io")));
    EXPECT_FALSE(v.registrableDomain(QStringLiteral("com")));
    // Capitals and the ideographic full stop must lead to the same ASCII host as "пример.рф" does.
    const HostAnalysis idn = v.analyze(QStringLiteral("ПРИМЕР。РФ"));
    EXPECT_EQ(idn.asciiHost, QStringLiteral("xn--e1afmkfd.xn--p1ai"));
    EXPECT_TRUE(idn.syntaxValid && idn.knownSuffix && idn.registrable && !idn.localName);
    const HostAnalysis bad = v.analyze(QStringLiteral("-bad.com"));
    // Bad syntax clears the other flags as well, even though "com" by itself is a known suffix.
    EXPECT_FALSE(bad.syntaxValid || bad.knownSuffix || bad.registrable);
    EXPECT_TRUE(v.analyze(QStringLiteral("box.internal")).localName);
}

// RFC 3492 section 7.1 (the samples without upper-case letters, which the
// encoder takes as they are).
TEST(PunycodeEncoding, TheRfcSamples) {
    // The last sample is all ASCII: its output is the input plus the closing delimiter, hence the
    // extra hyphen.
    const std::pair<std::u32string, const char*> samples[] = {
        {U"\u0644\u064A\u0647\u0645\u0627\u0628\u062A\u0643\u0644\u0645\u0648\u0634\u0639\u0631\u0628\u064A\u061F",
         "egbpdaj6bu4bxfgehfvwxn"},
        {U"\u4ED6\u4EEC\u4E3A\u4EC0\u4E48\u4E0D\u8BF4\u4E2D\u6587", "ihqwcrb4cv8a8dqg056pqjye"},
        {U"\u05DC\u05DE\u05D4\u05D4\u05DD\u05E4\u05E9\u05D5\u05D8\u05DC\u05D0\u05DE\u05D3\u05D1\u05E8\u05D9\u05DD"
         U"\u05E2\u05D1\u05E8\u05D9\u05EA",
         "4dbcagdahymbxekheh6e0a7fei0b"},
        {U"\u043F\u043E\u0447\u0435\u043C\u0443\u0436\u0435\u043E\u043D\u0438\u043D\u0435\u0433\u043E\u0432\u043E"
         U"\u0440\u044F\u0442\u043F\u043E\u0440\u0443\u0441\u0441\u043A\u0438",
         "b1abfaaepdrnnbgefbaDotcwatmq2g4l"},
        {U"3\u5E74B\u7D44\u91D1\u516B\u5148\u751F", "3B-ww4c5e180e575a65lsy2b"},
        {U"\u3072\u3068\u3064\u5C4B\u6839\u306E\u4E0B2", "2-u9tlzr9756bt3uc0v"},
        {U"-> $1.00 <-", "-> $1.00 <--"},
    };
    for (const auto& [input, expected] : samples) {
        const QString label = QString::fromUcs4(input.data(), static_cast<qsizetype>(input.size()));
        // Both sides are lowered because the samples carry capitals within the encoded part, as in
        // "fbaDotc". A failed encoding becomes an empty string and so fails the comparison.
        EXPECT_EQ(Punycode::encode(label).value_or(QString()).toLower(), QString::fromLatin1(expected).toLower())
            << expected;
    }
}

// Random labels against Python's own encoder.
TEST(PunycodeEncoding, AgreesWithPythonOnRandomLabels) {
    // A fixed seed gives the same labels on each run, so a mismatch can be reproduced.
    QRandomGenerator random(1157);
    QStringList labels;
    // Both ends are inclusive. The range from 0x1F600 lies beyond the 16-bit plane, so its
    // characters take two QChars each and the encoder has to join them.
    const char32_t ranges[][2] = {{0x61, 0x7A}, {0x430, 0x44F}, {0x4E00, 0x4E50}, {0x1F600, 0x1F64F}, {0xE0, 0xFF}};
    for (int i = 0; i < 200; ++i) {
        std::u32string s;
        // 1 to 12 characters. An empty label would come back as an empty line, be skipped when the
        // output is split, and upset the count.
        const int length = 1 + random.bounded(12);
        for (int j = 0; j < length; ++j) {
            const auto& r = ranges[random.bounded(5)];
            // The + 1 makes the upper end reachable: 0x61 to 0x7A spans 26 values, and bounded(26)
            // gives 0 to 25.
            s += static_cast<char32_t>(r[0] + random.bounded(static_cast<int>(r[1] - r[0] + 1)));
        }
        labels << QString::fromUcs4(s.data(), static_cast<qsizetype>(s.size()));
    }
    QProcess python;
    python.start(QStringLiteral("python3"),
                 {QStringLiteral("-c"), QStringLiteral("import sys\nfor l in sys.stdin.read().split('\\n'):\n"
                                                       "    print(l.encode('punycode').decode())")});
    // No line break after the last label, or Python would see one more, empty label. None of the
    // ranges contains a line break, so each line is one label.
    python.write(labels.join(u'\n').toUtf8());
    // The script reads its input to the end before it prints anything; with the channel left open
    // it would wait until the timeout.
    python.closeWriteChannel();
    ASSERT_TRUE(python.waitForFinished(30000));
    const QStringList expected = QString::fromUtf8(python.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts);
    // Must hold before the loop, which pairs the two lists by index.
    ASSERT_EQ(expected.size(), labels.size());
    for (qsizetype i = 0; i < labels.size(); ++i) {
        EXPECT_EQ(Punycode::encode(labels[i]), expected[i]) << labels[i].toStdString();
    }
}

// A long run without blanks, and one of address-like pieces, come through
// whole: nothing is found in base64, and every address of the run is.
TEST(LongRuns, Base64AndGluedAddresses) {
    // 375000 bytes are 125000 groups of three, each giving four characters: exactly 500000,
    // without padding.
    QByteArray bytes(375000, '\0');
    QRandomGenerator random(7);
    for (char& b : bytes) b = static_cast<char>(random.bounded(256));
    const QString base64 = QString::fromLatin1(bytes.toBase64());
    // Guards the length of the input itself, so that a shorter run cannot pass unnoticed.
    ASSERT_GE(base64.size(), 500000);
    const ContactMaskResult r = ContactMasker::mask(base64, detectors());
    EXPECT_EQ(r.text, base64);

    QString glued;
    for (int i = 0; i < 20000; ++i) glued += QStringLiteral("x:b@c%1.com;").arg(i % 10);
    EXPECT_EQ(ContactMasker::mask(glued, detectors()).emailCount, 20000);
}

}  // namespace
}  // namespace varnel
