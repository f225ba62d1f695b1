/*
 * Checks how transcription records and the values inside them are read and written, without
 * touching a database. Timestamps go to ISO text and back, records go to column maps and back, and
 * transcripts and summaries go to JSON and back. Reading follows two policies: a required column
 * with a wrong value raises an error that names the row, while an unusable optional one falls back
 * to a default or to no value. The tests therefore pair round trips with tables of damaged input.
 */
#include "storage/HistoryTestSupport.h"

#include "storage/MeetingSummaryContent.h"
#include "storage/MeetingTranscript.h"
#include "storage/TranscriptionRecord.h"

using namespace varnel;
using namespace varnel::test;

namespace {

// A row that fromMap accepts, used as a base in which a test changes one column. Its mode, source
// kind and flags differ from the fallback values on purpose: if they were dictation, live and 0, a
// fallback could not be told from a value left untouched. The id 7 shows up again in the error
// messages.
ColumnMap plainRow() {
    return ColumnMap{{"id", QVariant::fromValue<qlonglong>(7)},
                     {"text", QStringLiteral("привет")},
                     {"processed_text", QVariant()},
                     {"mode", QStringLiteral("note")},
                     {"created_at", QStringLiteral("2026-12-14T19:58:40.123456")},
                     {"duration_seconds", QVariant::fromValue<qlonglong>(12)},
                     {"encrypted", QVariant::fromValue<qlonglong>(0)},
                     {"source_kind", QStringLiteral("meeting")},
                     {"pinned", QVariant::fromValue<qlonglong>(1)},
                     {"had_self_correction", QVariant::fromValue<qlonglong>(1)}};
}

TEST(LocalDateTimeTest, MicrosecondsRoundTripAndZonesBecomeLocal) {
    const auto t = LocalDateTime::fromIso(QStringLiteral("2026-12-14T19:58:40.123456"));
    ASSERT_TRUE(t);
    EXPECT_EQ(t->toIso(), QStringLiteral("2026-12-14T19:58:40.123456"));
    // The remainder by one million drops the whole seconds and leaves the fraction, 123456.
    EXPECT_EQ(t->microsOfDay() % 1000000, 123456);
    // The fraction is written with three digits when the microseconds below a millisecond are
    // zero, and with six otherwise.
    EXPECT_EQ(LocalDateTime::fromIso(QStringLiteral("2026-12-14T19:58:40.123"))->toIso(), QStringLiteral("2026-12-14T19:58:40.123"));
    // A space may stand in for the T, and missing seconds, or a missing time of day, are read as
    // zero.
    EXPECT_EQ(LocalDateTime::fromIso(QStringLiteral("2026-12-14 19:58"))->toIso(), QStringLiteral("2026-12-14T19:58:00.000"));
    EXPECT_EQ(LocalDateTime::fromIso(QStringLiteral("2026-12-14"))->toIso(), QStringLiteral("2026-12-14T00:00:00.000"));
    const auto utc = LocalDateTime::fromIso(QStringLiteral("2026-12-14T19:58:40.000001Z"));
    ASSERT_TRUE(utc);
    // Compares points in time rather than text, so the result does not depend on the time zone of
    // the machine. QTime stops at milliseconds, so the single microsecond is added by hand after
    // scaling by 1000.
    EXPECT_EQ(utc->toMicrosSinceEpoch(), QDateTime(QDate(2026, 12, 14), QTime(19, 58, 40), Qt::UTC).toMSecsSinceEpoch() * 1000 + 1);
    // Covers an empty string, free text, month 13, hour 25, a letter within the fraction and a
    // day-first date. Each gives no value instead of a guessed one.
    for (const char* bad : {"", "yesterday", "2026-13-01", "2026-12-14T25:00", "2026-12-14T19:58:40.12x", "14.12.2026"}) {
        EXPECT_FALSE(LocalDateTime::fromIso(QString::fromLatin1(bad))) << bad;
    }
    const LocalDateTime now = LocalDateTime::now();
    // The current time must survive both forms exactly, so now() may not carry more precision than
    // they can hold.
    EXPECT_EQ(LocalDateTime::fromIso(now.toIso()), now);
    EXPECT_EQ(LocalDateTime::fromMicrosSinceEpoch(now.toMicrosSinceEpoch()), now);
}

TEST(TranscriptionRecordTest, ColumnMapsAndRowsFollowTheirRules) {
    // A record without id or processed text.
    TranscriptionRecord r;
    r.text = QStringLiteral("текст");
    r.createdAt = *LocalDateTime::fromIso(QStringLiteral("2026-12-14T19:58:40.123456"));
    r.durationSeconds = 9;
    const ColumnMap m = r.toMap();
    // Unset optional fields leave their column out of the map, as id does here. The processed text
    // is different: its column stays in and holds NULL.
    EXPECT_EQ(m.names(), (QStringList{"text", "processed_text", "mode", "created_at", "duration_seconds", "source_kind", "pinned",
                                      "had_self_correction"}));
    EXPECT_TRUE(m.isNull(QStringLiteral("processed_text")));
    EXPECT_EQ(m.value(QStringLiteral("created_at")).toString(), QStringLiteral("2026-12-14T19:58:40.123456"));
    EXPECT_EQ(TranscriptionRecord::fromMap(m), r);

    // Every optional field set: the full map in column order, and back.
    TranscriptionRecord full = r.copyWith(5, QStringLiteral("обработанный"), true);
    full.rawBeforeRescore = QStringLiteral("raw");
    full.rescoringLatencyMs = 120;
    full.sourceKind = TranscriptionSourceKind::videoFile;
    full.sourceFileName = QStringLiteral("a.mp4");
    full.sourceFilePath = QStringLiteral("/home/u/a.mp4");
    full.audioTrackIndex = 1;
    full.audioPath = QStringLiteral("/data/recordings/a.wav");
    full.meetingTranscript = MeetingTranscript{{{0, 500, QStringLiteral("hi"), true, {}, std::nullopt, false}}, {}, 0.25};
    full.summary = MeetingSummaryContent{QStringLiteral("p"), {QStringLiteral("b")}, {{QStringLiteral("t"), QStringLiteral("o")}}};
    full.hadSelfCorrection = true;
    full.pasteOutcome = PasteOutcome::onClipboard;
    // Optional columns take fixed places among the others instead of being appended, for example
    // raw_before_rescore before source_kind and speaker_segments after pinned. Comparing the list
    // also pins this order.
    EXPECT_EQ(full.toMap().names(),
              (QStringList{"id", "text", "processed_text", "mode", "created_at", "duration_seconds", "raw_before_rescore",
                           "rescoring_latency_ms", "source_kind", "source_file_name", "source_file_path", "audio_track_index", "audio_path",
                           "pinned", "speaker_segments", "summary", "had_self_correction", "paste_outcome"}));
    // Outcomes are stored as text in snake case, not as the number of the enumerator, so
    // reordering the enum does not change stored rows.
    EXPECT_EQ(full.toMap().value(QStringLiteral("paste_outcome")), QVariant(QStringLiteral("on_clipboard")));
    EXPECT_EQ(TranscriptionRecord::fromMap(full.toMap()), full);
    EXPECT_EQ(full.copyWith().processedText, full.processedText);  // a present text cannot be cleared this way

    // One changed column and the check for what the record then holds; the name labels a failure.
    struct Case {
        const char* name;
        QString column;
        QVariant value;
        std::function<void(const TranscriptionRecord&)> check;
    };
    // What reading does with odd values in optional columns. Source kinds are matched by exact
    // name, so "Meeting" with a capital falls back to live like an unknown word. For pinned, 1
    // counts as true but 2 does not. An unknown paste outcome, a broken summary or a broken
    // transcript gives an empty optional, and the rest of the record is still read.
    const QList<Case> cases{
        {"mode NULL", "mode", QVariant(), [](auto& x) { EXPECT_EQ(x.mode, QStringLiteral("dictation")); }},
        {"source_kind NULL", "source_kind", QVariant(), [](auto& x) { EXPECT_EQ(x.sourceKind, TranscriptionSourceKind::live); }},
        {"source_kind unknown", "source_kind", QStringLiteral("podcast"), [](auto& x) { EXPECT_EQ(x.sourceKind, TranscriptionSourceKind::live); }},
        {"source_kind by exact name", "source_kind", QStringLiteral("Meeting"), [](auto& x) { EXPECT_EQ(x.sourceKind, TranscriptionSourceKind::live); }},
        {"pinned 2", "pinned", QVariant::fromValue<qlonglong>(2), [](auto& x) { EXPECT_FALSE(x.pinned); }},
        {"pinned NULL", "pinned", QVariant(), [](auto& x) { EXPECT_FALSE(x.pinned); }},
        {"pinned 1", "pinned", QVariant::fromValue<qlonglong>(1), [](auto& x) { EXPECT_TRUE(x.pinned); }},
        {"had_self_correction 0", "had_self_correction", QVariant::fromValue<qlonglong>(0), [](auto& x) { EXPECT_FALSE(x.hadSelfCorrection); }},
        {"paste_outcome not_pasted", "paste_outcome", QStringLiteral("not_pasted"),
         [](auto& x) { EXPECT_EQ(x.pasteOutcome, PasteOutcome::notPasted); }},
        {"paste_outcome unknown", "paste_outcome", QStringLiteral("later"), [](auto& x) { EXPECT_FALSE(x.pasteOutcome); }},
        {"empty summary", "summary", QString(), [](auto& x) { EXPECT_FALSE(x.summary); }},
        {"broken summary", "summary", QStringLiteral("{\"bullets\":7}"), [](auto& x) { EXPECT_FALSE(x.summary); }},
        {"broken transcript", "speaker_segments", QStringLiteral("not json"), [](auto& x) { EXPECT_FALSE(x.meetingTranscript); }},
        {"id NULL", "id", QVariant(), [](auto& x) { EXPECT_FALSE(x.id); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts from a fresh row each time, so one case cannot affect the next. set() replaces a
        // column that is there, such as mode, and adds one that is not, such as summary.
        ColumnMap row = plainRow();
        row.set(c.column, c.value);
        c.check(TranscriptionRecord::fromMap(row));
    }

    // Required columns are strict about type as well as presence: the number 5 is not turned into
    // text, and neither the text "12" nor 1.5 is accepted as a duration.
    const QList<QPair<QString, QVariant>> failing{
        {"text", QVariant()},
        {"text", QVariant::fromValue<qlonglong>(5)},
        {"duration_seconds", QStringLiteral("12")},
        {"duration_seconds", 1.5},
        {"created_at", QStringLiteral("14.12.2026 19:58")},
        {"created_at", QVariant()},
    };
    for (const auto& [column, value] : failing) {
        ColumnMap row = plainRow();
        row.set(column, value);
        // Caught by hand because the message is checked too: it has to name both the row and the
        // column. Reaching ADD_FAILURE means that nothing was thrown.
        try {
            TranscriptionRecord::fromMap(row);
            ADD_FAILURE() << "accepted " << column.toStdString();
        } catch (const RecordFormatError& e) {
            EXPECT_TRUE(e.message().contains(QStringLiteral("row id=7"))) << e.what();
            EXPECT_TRUE(e.message().contains(column)) << e.what();
        }
    }
}

TEST(MeetingTypesTest, JsonFormsAndTheirReading) {
    MeetingTranscript t;
    // Three kinds of segment: two speakers with echo data, the microphone, and neither speakers
    // nor microphone.
    t.segments << MeetingTranscriptSegment{75000, 80000, QStringLiteral("всем привет"), false, {0, 2}, 0.5, true}
               << MeetingTranscriptSegment{81000, 82000, QStringLiteral("я тут"), true, {}, std::nullopt, false}
               << MeetingTranscriptSegment{83000, 83000, QStringLiteral("шум"), false, {}, std::nullopt, false};
    t.speakerLabels.insert(0, QStringLiteral("Анна"));
    // The exact text pins the key order and what is left out: empty speakerIds, a missing echo
    // score and a false echoSuspect are not written, while isMic is written even when false.
    EXPECT_EQ(t.toJson(),
              QStringLiteral("{\"segments\":[{\"startMs\":75000,\"endMs\":80000,\"text\":\"всем привет\",\"isMic\":false,\"speakerIds\":[0,2],"
                             "\"echoScore\":0.5,\"echoSuspect\":true},{\"startMs\":81000,\"endMs\":82000,\"text\":\"я тут\",\"isMic\":true},"
                             "{\"startMs\":83000,\"endMs\":83000,\"text\":\"шум\",\"isMic\":false}],\"speakerLabels\":{\"0\":\"Анна\"}}"));
    EXPECT_EQ(MeetingTranscript::fromJson(t.toJson()), t);
    // 75000 ms is 75 seconds, hence 01:15. Speaker 0 has a label; speaker 2 has none and is shown
    // by id plus one, as "Спикер 3". The microphone segment is shown as "Ты", and a segment
    // without speakers gets no name and no colon.
    EXPECT_EQ(t.toPlainText(), QStringLiteral("01:15 Анна + Спикер 3: всем привет\n01:21 Ты: я тут\n01:23 шум"));
    const MeetingTranscript renamed = t.withSpeakerLabel(2, QStringLiteral("Борис"));
    EXPECT_EQ(t.speakerLabels.size(), 1);  // the source keeps its labels
    EXPECT_TRUE(renamed.toPlainText().startsWith(QStringLiteral("01:15 Анна + Борис: ")));
    // The ratio must come back as the very same double, so writing it with fewer digits would fail
    // here.
    t.echoCancelledEnergyRatio = 0.1234567890123;
    EXPECT_EQ(MeetingTranscript::fromJson(t.toJson())->echoCancelledEnergyRatio, 0.1234567890123);

    const auto read = MeetingTranscript::fromJson(QStringLiteral("{\"segments\":[{\"startMs\":5,\"text\":\"a\",\"isMic\":false}],"
                                                                 "\"speakerLabels\":{\"0\":\"Zero\"}}"));
    ASSERT_TRUE(read);
    // A missing end takes the start, which gives a segment of zero length at 5 ms.
    EXPECT_EQ(read->segments[0].endMs, 5);
    EXPECT_TRUE(read->segments[0].speakerIds.isEmpty());
    EXPECT_EQ(read->speakerLabels.value(0), QStringLiteral("Zero"));
    // One bad part rejects the whole transcript: a label key that is no number, a label that is no
    // string, a segment without startMs or isMic, a fractional startMs, or segments that are not
    // an array.
    for (const char* bad : {"", "[]", "{\"speakerLabels\":{\"x\":\"n\"}}", "{\"speakerLabels\":{\"1\":2}}",
                            "{\"segments\":[{\"text\":\"a\",\"isMic\":false}]}", "{\"segments\":[{\"startMs\":1,\"text\":\"a\"}]}",
                            "{\"segments\":[{\"startMs\":1.5,\"text\":\"a\",\"isMic\":true}]}", "{\"segments\":{}}", "{broken"}) {
        EXPECT_FALSE(MeetingTranscript::fromJson(QString::fromUtf8(bad))) << bad;
    }
    EXPECT_FALSE(MeetingTranscript::fromJson(QVariant()));

    const MeetingSummaryContent s{QStringLiteral("Итог"), {QStringLiteral("раз"), QStringLiteral("два")}, {{QStringLiteral("сделать"), QString()}}};
    // Unlike the optional parts of a segment, an empty owner is written out as an empty string.
    EXPECT_EQ(s.toJson(), QStringLiteral("{\"paragraph\":\"Итог\",\"bullets\":[\"раз\",\"два\"],\"actionItems\":[{\"text\":\"сделать\",\"owner\":\"\"}]}"));
    EXPECT_EQ(MeetingSummaryContent::fromJson(s.toJson()), s);
    const auto partial = MeetingSummaryContent::fromJson(QStringLiteral("{\"actionItems\":[{\"text\":\"x\"}]}"));
    ASSERT_TRUE(partial);
    // Missing parts of a summary read as empty, but an action item without text rejects all of it.
    // Qt treats null and empty strings as equal, so these comparisons accept either.
    EXPECT_EQ(partial->paragraph, QString());
    EXPECT_EQ(partial->actionItems[0].owner, QString());
    EXPECT_FALSE(MeetingSummaryContent::fromJson(QStringLiteral("{\"actionItems\":[{\"owner\":\"x\"}]}")));
    EXPECT_FALSE(MeetingSummaryContent::fromJson(QStringLiteral("")));
}

TEST(MeetingTypesTest, MinutesSecondsAndTextForms) {
    // Milliseconds are cut off, not rounded: 59999 stays at 00:59. Minutes do not roll over into
    // hours, so 3661000 ms is 61 minutes and 1 second, and the field grows past two digits, as
    // 60000000 ms gives 1000:00.
    EXPECT_EQ(formatMinutesSeconds(0), QStringLiteral("00:00"));
    EXPECT_EQ(formatMinutesSeconds(59999), QStringLiteral("00:59"));
    EXPECT_EQ(formatMinutesSeconds(75000), QStringLiteral("01:15"));
    EXPECT_EQ(formatMinutesSeconds(3661000), QStringLiteral("61:01"));
    EXPECT_EQ(formatMinutesSeconds(6000000 * 10), QStringLiteral("1000:00"));
    // The parentheses around the segment are needed: the preprocessor does not treat braces as
    // grouping and would split the macro arguments at their commas.
    EXPECT_EQ((MeetingTranscriptSegment{1000, 2000, QStringLiteral("hi"), false, {0, 2}, std::nullopt, false}).toString(),
              QStringLiteral("MeetingTranscriptSegment(speakers=[0, 2]@1000ms-2000ms \"hi\")"));
    // For the microphone the text form shows "Ты" in place of the list of ids.
    EXPECT_EQ((MeetingTranscriptSegment{0, 10, QStringLiteral("я"), true, {}, std::nullopt, false}).toString(),
              QStringLiteral("MeetingTranscriptSegment(speakers=Ты@0ms-10ms \"я\")"));
    EXPECT_EQ((MeetingActionItem{QStringLiteral("позвонить"), QStringLiteral("Анна")}).toString(),
              QStringLiteral("MeetingActionItem(owner=\"Анна\", text=\"позвонить\")"));
    // withEcho sets the two echo values and has to carry the other fields over, here checked with
    // the speaker ids.
    const auto seg = MeetingTranscriptSegment{0, 10, QStringLiteral("x"), false, {1}, std::nullopt, false}.withEcho(0.9, true);
    EXPECT_EQ(seg.echoScore, 0.9);
    EXPECT_TRUE(seg.echoSuspect);
    EXPECT_EQ(seg.speakerIds, QList<int>{1});
}

}  // namespace
