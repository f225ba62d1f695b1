/*
 * Checks the string distance helpers and then drives the streaming quality probe through whole
 * sessions. A test begins a session, feeds it partials, finals and rescoring outcomes while moving
 * a manual clock, ends it, and compares the snapshot, the kept lists and the log lines. The clock
 * is a plain number owned by the rig, so latencies and per-minute rates come out exact. Further
 * tests cover calls outside a session, the session length limit, one golden session with its
 * complete output, and silence when debugging is off.
 */
#include "benchmark/StreamingQualityProbe.h"
#include "benchmark/StringDistance.h"
#include "core/Errors.h"
#include "core/FileLogger.h"
#include "stt/FinalResult.h"
#include "stt/PartialResult.h"

#include "support/LogCapture.h"
#include "support/TestSupport.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <functional>

using namespace varnel;

namespace {

// The two committed arguments stay empty by default, which stands for a recognizer that reports no
// committed part; revisions are then judged from the text itself.
PartialResult partial(const char* text, bool stable = false, std::optional<int> committedWords = std::nullopt,
                      std::optional<QString> committedText = std::nullopt) {
    PartialResult p;
    p.text = QString::fromUtf8(text);
    p.isStable = stable;
    p.confirmedWordCount = committedWords;
    p.committedText = std::move(committedText);
    return p;
}

FinalResult final(const char* text) {
    FinalResult f;
    f.text = QString::fromUtf8(text);
    return f;
}

// A probe on a manual clock, writing to a log file of its own.
struct ProbeRig {
    // The declaration order matters: the folder must exist before the log opens a file in it, and
    // the log before the probe that writes to it. Destruction runs the other way round, so the
    // folder is removed last.
    QTemporaryDir dir;
    qint64 now = 1'000'000;
    std::shared_ptr<FileLogger> log = FileLogger::openPath(dir.filePath(QStringLiteral("probe.log")));
    // The clock reads now through this, so the rig must stay where it was constructed. A test
    // moves time by assigning to now between calls.
    StreamingQualityProbe probe{log, [this] { return now; }};

    // The messages of the lines written under the tag "probe".
    QStringList lines() const {
        // Lines may still be buffered in the logger, so they are flushed before the file is read.
        log->flush();
        QStringList out;
        for (const QString& line : test::readTextFile(log->path()).split(u'\n', Qt::SkipEmptyParts)) {
            const qsizetype at = line.indexOf(QStringLiteral("[probe         ] "));
            // The tag with its padding, brackets and trailing blank is 17 characters long (1 + 14
            // + 1 + 1). The search text and this number have to change together.
            if (at >= 0) out << line.mid(at + 17);
        }
        return out;
    }
    // Counts lines that contain the text anywhere, so a shorter text can match more kinds of lines
    // than intended.
    int count(const QString& text) const { return int(lines().filter(text).size()); }
};

}  // namespace

TEST(StringDistanceTest, EditDistanceAndCommonPrefix) {
    // The fourth row shares the prefix "привет м" of 8 units and leaves the tails "ир" and "ы",
    // which are the fifth row: both have distance 2, so cutting off a common prefix does not alter
    // the distance.
    const struct {
        const char16_t* a;
        const char16_t* b;
        int distance;
        int prefix;
    } cases[] = {
        {u"", u"", 0, 0},
        {u"", u"abc", 3, 0},
        {u"kitten", u"sitting", 3, 0},
        {u"привет мир", u"привет мы", 2, 8},
        {u"ир", u"ы", 2, 0},
        {u"same", u"same", 0, 4},
        {u"ab", u"abc", 1, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(QString::fromUtf16(c.a).toStdString() + " / " + QString::fromUtf16(c.b).toStdString());
        EXPECT_EQ(levenshteinDistance(QStringView(c.a), QStringView(c.b)), c.distance);
        // The distance has to be the same with the arguments swapped.
        EXPECT_EQ(levenshteinDistance(QStringView(c.b), QStringView(c.a)), c.distance);
        EXPECT_EQ(commonPrefixLength(QStringView(c.a), QStringView(c.b)), c.prefix);
    }
}

// The edge cases of a session, each with its figures: every case starts a
// session at a fixed time and ends it one minute later unless it says
// otherwise, so the per-minute rates are plain counts.
TEST(StreamingQualityProbeTest, TableOfSessions) {
    // The script acts on an open session; the check sees the ended one along with the probe's
    // lists, which remain readable after the end.
    struct Case {
        const char* name;
        std::function<void(ProbeRig&)> script;
        std::function<void(const ProbeRig&, const StreamingQualitySnapshot&)> check;
        qint64 durationMs = 60'000;
    };
    const Case cases[] = {
        {"a partial that extends the previous one is no flicker",
         [](ProbeRig& r) {
             // The second text starts with the whole first one. Growth of this kind is normal
             // streaming, so no event is stored.
             r.probe.recordPartial(partial("привет"));
             r.probe.recordPartial(partial("привет мир"));
         },
         [](const ProbeRig& r, const StreamingQualitySnapshot& s) {
             EXPECT_TRUE(r.probe.flickerEvents().empty());
             EXPECT_EQ(s.partialCount, 2);
         }},
        {"a changed tail is one event of its tail distance, no correction, no revision",
         [](ProbeRig& r) {
             r.probe.recordPartial(partial("привет мир"));
             r.now += 10;
             // The tails after the common prefix are "ир" and "ы", distance 2. A correction needs
             // more than 2, so the event is kept without raising the correction rate.
             r.probe.recordPartial(partial("привет мы"));
         },
         [](const ProbeRig& r, const StreamingQualitySnapshot& s) {
             ASSERT_EQ(r.probe.flickerEvents().size(), 1u);
             const FlickerEvent& e = r.probe.flickerEvents().front();
             EXPECT_EQ(e.editDistance, 2);
             EXPECT_EQ(e.prevText, QStringLiteral("привет мир"));
             EXPECT_EQ(e.newText, QStringLiteral("привет мы"));
             EXPECT_EQ(e.timestampMs, 1'000'010);
             EXPECT_EQ(s.stabilityCorrPerMin, 0);
             EXPECT_EQ(s.revisionPerMin, 0);
         }},
        {"a rewrite of more than two units is a correction",
         [](ProbeRig& r) {
             r.probe.recordPartial(partial("один два"));
             // After "один " the tails "два" and "пять" share no letter, which gives distance 4
             // and thus a correction. The prefix of 5 units reaches the last three of the 8 old
             // ones, so it is not a revision.
             r.probe.recordPartial(partial("один пять"));
         },
         [](const ProbeRig&, const StreamingQualitySnapshot& s) {
             EXPECT_EQ(s.stabilityCorrPerMin, 1);
             EXPECT_EQ(s.revisionPerMin, 0) << "the common prefix reaches the last three units";
         }},
        {"a blank first partial gives no TTFT sample, the next non-empty one does",
         [](ProbeRig& r) {
             r.probe.markAudioStart();
             r.now += 100;
             // Only whitespace, so the wait for the first text goes on: the sample ends at "да",
             // 100 + 150 = 250 ms after the audio start. The later "да нет" adds none, because the
             // segment already has its sample.
             r.probe.recordPartial(partial(" \t "));
             r.now += 150;
             r.probe.recordPartial(partial("да"));
             r.now += 50;
             r.probe.recordPartial(partial("да нет"));
         },
         [](const ProbeRig& r, const StreamingQualitySnapshot& s) {
             ASSERT_EQ(r.probe.ttftSamples().size(), 1u);
             // With a single sample both percentiles are that sample.
             EXPECT_EQ(r.probe.ttftSamples().front(), (TtftSample{1'000'000, 1'000'250}));
             EXPECT_EQ(s.ttftP50Ms, 250);
             EXPECT_EQ(s.ttftP95Ms, 250);
             EXPECT_EQ(r.count(QStringLiteral("TTFT sid=rec-1 ttft=250ms")), 1);
         }},
        {"three segments give three samples, each from the previous final",
         [](ProbeRig& r) {
             // The audio start is marked once; after that each final opens the next segment. The
             // first final falls at 1'000'000 + 100 + 1000 = 1'001'100, and the next partial 200
             // ms later gives the second sample.
             r.probe.markAudioStart();
             const qint64 waits[] = {100, 200, 300};
             for (qint64 wait : waits) {
                 r.now += wait;
                 r.probe.recordPartial(partial("слово"));
                 r.now += 1000;
                 r.probe.recordFinal(final("слово"));
             }
         },
         [](const ProbeRig& r, const StreamingQualitySnapshot& s) {
             ASSERT_EQ(r.probe.ttftSamples().size(), 3u);
             EXPECT_EQ(r.probe.ttftSamples()[1], (TtftSample{1'001'100, 1'001'300}));
             EXPECT_EQ(s.ttftP50Ms, 200);
             // With samples of 100, 200 and 300 ms the 95th percentile is the largest one.
             EXPECT_EQ(s.ttftP95Ms, 300);
             EXPECT_TRUE(r.probe.flickerEvents().empty()) << "no flicker is measured across a final";
             EXPECT_EQ(s.finalCount, 3);
         }},
        {"a partial word missing from the final is dropped",
         [](ProbeRig& r) {
             r.probe.recordPartial(partial("привет"));
             r.probe.recordPartial(partial("привет мир"));
             // Words are compared without case and punctuation, so "Привет!" covers "привет". The
             // repeated "привет" of the two partials counts once, leaving "мир" as 1 missing word
             // of 2.
             r.probe.recordFinal(final("Привет!"));
         },
         [](const ProbeRig&, const StreamingQualitySnapshot& s) { EXPECT_DOUBLE_EQ(s.wordDropRate, 0.5); }},
        {"an empty final drops every word",
         [](ProbeRig& r) {
             r.probe.recordPartial(partial("привет"));
             r.probe.recordPartial(partial("привет мир"));
             r.probe.recordFinal(final(""));
         },
         [](const ProbeRig&, const StreamingQualitySnapshot& s) { EXPECT_EQ(s.wordDropRate, 1.0); }},
        {"stable partials, when there are any, are the ones compared",
         [](ProbeRig& r) {
             // Were this unstable partial included, "шум" would be missing from the final and the
             // rate would be 0.5 instead of 0.
             r.probe.recordPartial(partial("шум"));
             r.probe.recordPartial(partial("привет", true));
             r.probe.recordFinal(final("привет"));
         },
         [](const ProbeRig&, const StreamingQualitySnapshot& s) { EXPECT_EQ(s.wordDropRate, 0); }},
        {"finals without partials: batch-only, no drop, TTFT 0",
         [](ProbeRig& r) {
             r.probe.markAudioStart();
             // A final does not end the wait for a first partial, so no sample arises and both
             // percentiles stay 0.
             r.probe.recordFinal(final("привет"));
         },
         [](const ProbeRig& r, const StreamingQualitySnapshot& s) {
             EXPECT_EQ(s.wordDropRate, 0);
             EXPECT_EQ(s.ttftP50Ms, 0);
             EXPECT_EQ(s.ttftP95Ms, 0);
             EXPECT_EQ(r.count(QStringLiteral("INFO: batch-only coverage (partials=0, finals=1) — TTFT/stability "
                                              "недоступны, wordDrop/dup валидны")),
                       1);
             EXPECT_EQ(r.count(QStringLiteral("final sid=rec-1 \"привет\"")), 1);
         }},
        {"a repeated trigram in the final",
         [](ProbeRig& r) { r.probe.recordFinal(final("а б в а б в")); },
         [](const ProbeRig&, const StreamingQualitySnapshot& s) { EXPECT_DOUBLE_EQ(s.duplicationRate, 0.5); }},
        {"committed counts 3 → 2 is a revision",
         [](ProbeRig& r) {
             r.probe.recordPartial(partial("а б в", false, 3, QStringLiteral("а б в")));
             // Committed words are meant to stay, so a falling count is a revision, even though
             // the visible text differs in its last letter alone.
             r.probe.recordPartial(partial("а б г", false, 2, QStringLiteral("а б")));
         },
         [](const ProbeRig& r, const StreamingQualitySnapshot& s) {
             ASSERT_EQ(r.probe.flickerEvents().size(), 1u);
             const FlickerEvent& e = r.probe.flickerEvents().front();
             EXPECT_EQ(e.prevCommittedWords, 3);
             EXPECT_EQ(e.newCommittedWords, 2);
             EXPECT_EQ(e.newCommittedText, QStringLiteral("а б"));
             EXPECT_EQ(s.revisionPerMin, 1);
         }},
        {"a committed text cut back («привет» → «при») is a revision",
         [](ProbeRig& r) {
             r.probe.recordPartial(partial("привет мир", false, 1, QStringLiteral("привет")));
             // The count stays at 1, so the count alone would miss this; it is the committed text,
             // no longer beginning with "привет", that marks the revision.
             r.probe.recordPartial(partial("при мир", false, 1, QStringLiteral("при")));
         },
         [](const ProbeRig&, const StreamingQualitySnapshot& s) { EXPECT_EQ(s.revisionPerMin, 1); }},
        {"an empty previous committed text with growing counts is no revision",
         [](ProbeRig& r) {
             r.probe.recordPartial(partial("всё другое", false, 0, QString()));
             // The visible text changes completely and is a flicker, but nothing had been
             // committed before, so nothing committed was taken back.
             r.probe.recordPartial(partial("иначе", false, 1, QStringLiteral("иначе")));
         },
         [](const ProbeRig& r, const StreamingQualitySnapshot& s) {
             EXPECT_EQ(r.probe.flickerEvents().size(), 1u);
             EXPECT_EQ(s.revisionPerMin, 0);
         }},
        {"a session of zero milliseconds has rates 0",
         [](ProbeRig& r) {
             r.probe.recordPartial(partial("один два"));
             // The rewrite is stored as an event, yet a duration of 0 gives no basis for a rate
             // per minute; the rates are set to 0 rather than divided by zero.
             r.probe.recordPartial(partial("совсем иначе"));
             r.probe.recordFinal(final("совсем иначе"));
         },
         [](const ProbeRig& r, const StreamingQualitySnapshot& s) {
             EXPECT_EQ(r.probe.flickerEvents().size(), 1u);
             EXPECT_EQ(s.durationMs, 0);
             EXPECT_EQ(s.stabilityCorrPerMin, 0);
             EXPECT_EQ(s.revisionPerMin, 0);
         },
         0},
        {"no finals: the snapshot all the same, and the no-coverage line",
         [](ProbeRig& r) { r.probe.recordPartial(partial("привет")); },
         [](const ProbeRig& r, const StreamingQualitySnapshot& s) {
             EXPECT_EQ(s.finalCount, 0);
             // With no final text the single partial word counts as missing, 1 of 1.
             EXPECT_EQ(s.wordDropRate, 1.0);
             EXPECT_EQ(r.count(QStringLiteral("WARN: no coverage (partials=1, finals=0) — snapshot бесполезен")), 1);
         }},
        {"no rescoring: the four rescoring keys are left out",
         [](ProbeRig& r) { r.probe.recordFinal(final("привет")); },
         [](const ProbeRig&, const StreamingQualitySnapshot& s) {
             const OrderedJson j = s.toJson();
             for (const char* key : {"llmRescoreLatencyP50Ms", "llmRescoreLatencyP95Ms", "llmRescoreCount",
                                     "llmRescoreRejectedCount"}) {
                 EXPECT_FALSE(j.contains(key)) << key;
             }
             // The other rates are written even when they are 0; the omission concerns the
             // rescoring keys.
             EXPECT_TRUE(j.contains("revisionPerMin"));
         }},
        {"two rescoring outcomes",
         [](ProbeRig& r) {
             r.probe.recordFinal(final("привет"));
             // The first argument says whether the rescoring was accepted, so this call is the one
             // rejected. The latencies arrive in descending order, which shows that they are
             // sorted before the percentiles are taken.
             r.probe.recordRescore(false, 300);
             r.probe.recordRescore(true, 100);
         },
         [](const ProbeRig& r, const StreamingQualitySnapshot& s) {
             // For two values the median is the lower one, not the mean of 200.
             EXPECT_EQ(s.llmRescoreLatencyP50Ms, 100);
             EXPECT_EQ(s.llmRescoreLatencyP95Ms, 300);
             EXPECT_EQ(s.llmRescoreCount, 2);
             EXPECT_EQ(s.llmRescoreRejectedCount, 1);
             EXPECT_EQ(r.count(QStringLiteral("rescore sid=rec-1 latency=100ms accepted=true total=2 rejected=1")), 1);
         }},
        {"the 1001st TTFT sample drops the first",
         [](ProbeRig& r) {
             r.probe.markAudioStart();
             for (int i = 0; i < 1001; ++i) {
                 // The waits run from 1 to 7 ms. The first final falls at 1'000'001 and the next
                 // partial 2 ms later, so the oldest sample left after the drop is 1'000'001 to
                 // 1'000'003.
                 r.now += 1 + i % 7;
                 r.probe.recordPartial(partial("слово"));
                 r.probe.recordFinal(final("слово"));
             }
         },
         [](const ProbeRig& r, const StreamingQualitySnapshot&) {
             ASSERT_EQ(r.probe.ttftSamples().size(), 1000u);
             EXPECT_EQ(r.probe.ttftSamples().front(), (TtftSample{1'000'001, 1'000'003}))
                 << "the first sample (1'000'000 → 1'000'001) is gone";
         }},
        {"10005 partials keep the newest 10000, with five memory-guard lines",
         [](ProbeRig& r) {
             for (int i = 0; i < 10005; ++i) {
                 const QByteArray text = "слово " + QByteArray::number(i);
                 // No text is the start of the next one (after "слово 9" comes "слово 10"), so
                 // each partial from the second on causes a flicker: 10004 events, 4 over the
                 // limit. The partials exceed it by 5.
                 r.probe.recordPartial(partial(text.constData(), true));
             }
         },
         [](const ProbeRig& r, const StreamingQualitySnapshot& s) {
             EXPECT_EQ(s.partialCount, 10000);
             EXPECT_EQ(r.probe.partials().front(), QStringLiteral("слово 5"));
             EXPECT_EQ(r.probe.partials().back(), QStringLiteral("слово 10004"));
             EXPECT_EQ(r.probe.stablePartials().size(), 10000u);
             EXPECT_EQ(r.probe.flickerEvents().size(), 10000u);
             // The guard logs a line for every entry it drops, so the number of lines equals the
             // excess.
             EXPECT_EQ(r.count(QStringLiteral("WARN: partials > 10000, drop oldest (memory guard) sid=rec-1")), 5);
             EXPECT_EQ(r.count(QStringLiteral("WARN: flicker > 10000, drop oldest")), 4);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own probe, clock and log file, so the counted lines belong to that
        // case alone.
        ProbeRig rig;
        ASSERT_TRUE(rig.dir.isValid());
        rig.probe.beginSession(QStringLiteral("rec-1"));
        c.script(rig);
        // Sets the end time outright, whatever the script added to the clock. At 60'000 ms one
        // event gives a rate of 1 per minute.
        rig.now = 1'000'000 + c.durationMs;
        const StreamingQualitySnapshot s = rig.probe.endSession();
        EXPECT_EQ(s.durationMs, c.durationMs);
        EXPECT_EQ(rig.probe.lastSnapshot(), s);
        // The session must be closed before the check runs, which may still use the lists it left
        // behind.
        EXPECT_FALSE(rig.probe.hasOpenSession());
        c.check(rig, s);
    }
}

TEST(StreamingQualityProbeTest, StateErrorsAndIdleCalls) {
    // All steps share one rig, so the signal counts and log lines add up over the test. The idle
    // part has to come first, while both are still at zero.
    ProbeRig rig;
    QSignalSpy changed(&rig.probe, &StreamingQualityProbe::changed);
    QSignalSpy published(&rig.probe, &StreamingQualityProbe::snapshotPublished);

    try {
        // Ending without a session is an error the caller gets to see, since there is no snapshot
        // to return.
        rig.probe.endSession();
        FAIL() << "an idle end did not fail";
    } catch (const StateError& e) {
        EXPECT_EQ(e.message(), QStringLiteral("StreamingQualityProbe.endSession(): нет активной сессии"));
    }
    // The recording calls, in contrast, are ignored when idle: they store nothing, log nothing and
    // emit no signal, so a late result after the end of a session does no harm to the figures.
    rig.probe.markAudioStart();
    rig.probe.recordPartial(partial("привет"));
    rig.probe.recordFinal(final("привет"));
    rig.probe.recordRescore(true, 10);
    EXPECT_TRUE(rig.probe.partials().empty());
    EXPECT_TRUE(rig.probe.finalText().isEmpty());
    EXPECT_TRUE(rig.probe.ttftSamples().empty());
    EXPECT_FALSE(rig.probe.lastSnapshot());
    EXPECT_TRUE(rig.lines().isEmpty()) << rig.lines().join(u'\n').toStdString();
    EXPECT_EQ(changed.count(), 0);

    rig.probe.beginSession(QStringLiteral("rec-first"));
    rig.probe.recordPartial(partial("привет"));
    try {
        // A second begin would discard the figures of the open session, so it throws and names
        // that session in the message.
        rig.probe.beginSession(QStringLiteral("rec-second"));
        FAIL() << "a second begin did not fail";
    } catch (const StateError& e) {
        EXPECT_EQ(e.message(), QStringLiteral("StreamingQualityProbe: предыдущая сессия \"rec-first\" не завершена. "
                                              "Вызовите endSession() или reset() перед beginSession()."));
    }
    EXPECT_EQ(rig.probe.sessionId(), QStringLiteral("rec-first"));
    EXPECT_EQ(rig.probe.partials().size(), 1u) << "the open session is untouched";

    const StreamingQualitySnapshot s = rig.probe.endSession();
    EXPECT_EQ(s.sessionId, QStringLiteral("rec-first"));
    // The count of 2 also shows that neither the recorded partial nor the failed begin sends this
    // signal.
    EXPECT_EQ(changed.count(), 2) << "begin and end notify";
    ASSERT_EQ(published.count(), 1);
    // The signal carries the same snapshot that the call returned, so a listener need not ask the
    // probe for it.
    EXPECT_EQ(published.first().first().value<StreamingQualitySnapshot>(), s);
    EXPECT_EQ(rig.probe.partials().size(), 1u) << "the lists stay until the next begin";
    EXPECT_EQ(rig.count(QStringLiteral("beginSession sid=rec-first")), 1);
    // The refusal happens before the begin line is logged.
    EXPECT_EQ(rig.count(QStringLiteral("beginSession sid=rec-second")), 0);
}

// A session ended at a given time (its figures computed later) runs to that
// time; a session over 30 minutes is logged.
TEST(StreamingQualityProbeTest, EndTimeGivenAndLongSession) {
    ProbeRig rig;
    rig.probe.beginSession(QStringLiteral("rec-long"));
    rig.now += 1'800'001;
    // The given time is 1 ms before the clock and wins over it. That makes exactly 30 minutes,
    // which is still within the limit.
    EXPECT_EQ(rig.probe.endSession(rig.now - 1).durationMs, 1'800'000);
    // Has to be read before the second session, which writes its warning to the same file.
    EXPECT_EQ(rig.count(QStringLiteral("WARN: session > 30min")), 0);
    rig.probe.beginSession(QStringLiteral("rec-long"));
    rig.now += 1'800'001;
    // Without an argument the end is the current clock time, here 1 ms over the limit.
    EXPECT_EQ(rig.probe.endSession().durationMs, 1'800'001);
    EXPECT_EQ(rig.count(QStringLiteral("WARN: session > 30min sid=rec-long dur=1800001ms")), 1);
}

// One fixed session: its text form, its JSON, the probe's log and the
// figures' debug lines, byte for byte.
TEST(StreamingQualityProbeTest, GoldenSession) {
    // The debug lines appear only while this variable is set, so it covers the calls up to the end
    // of the session and is removed right afterwards, before other tests run.
    qputenv("STT_DEBUG", "1");
    test::LogCapture console;
    ProbeRig rig;
    rig.now = 1'767'225'600'000;  // 2026-01-01 00:00:00 UTC; the test runs with TZ=UTC
    rig.probe.beginSession(QStringLiteral("rec-1767225600000"));
    rig.now += 200;
    // Marked 200 ms into the session. The first partial comes 350 ms later, and that wait is the
    // first sample; the time before the mark does not count.
    rig.probe.markAudioStart();
    rig.now += 350;
    rig.probe.recordPartial(partial("сегодня мы"));
    rig.now += 400;
    rig.probe.recordPartial(partial("сегодня мы обсудим"));
    rig.now += 400;
    // Not an extension: after the common 15 units "дим" turns into "ждаем план", distance 8, which
    // is the session's one correction. The old text has 18 units and the prefix reaches its last
    // three, so there is no revision.
    rig.probe.recordPartial(partial("сегодня мы обсуждаем план", false, 2, QStringLiteral("сегодня мы")));
    rig.now += 300;
    rig.probe.recordFinal(final("Сегодня мы обсудим план."));
    rig.now += 150;
    // This comes 150 ms after the final, which started the second segment, so the second sample is
    // 150 ms. No flicker is measured against the texts before that final.
    rig.probe.recordPartial(partial("и бюджет"));
    rig.now += 500;
    rig.probe.recordFinal(final("И бюджет, и бюджет."));
    rig.probe.recordRescore(true, 420);
    rig.now += 100;
    const StreamingQualitySnapshot s = rig.probe.endSession();
    qunsetenv("STT_DEBUG");

    // Over 2400 ms the one correction makes 60000 / 2400 = 25 per minute. The two samples of 150
    // and 350 ms give the lower as the median and the higher as the 95th percentile.
    EXPECT_EQ(s.toString(), QStringLiteral("StreamingQualitySnapshot(sid=rec-1767225600000 dur=2400ms drop=0.143 "
                                           "ttft50=150ms ttft95=350ms stab=25.00/min dup=0.000 p=4 f=2)"));
    EXPECT_EQ(s.toJson().dump(2), R"({
  "sessionId": "rec-1767225600000",
  "startedAt": "2026-01-01T00:00:00.000",
  "durationMs": 2400,
  "wordDropRate": 0.14285714285714285,
  "ttftP50Ms": 150.0,
  "ttftP95Ms": 350.0,
  "stabilityCorrPerMin": 25.0,
  "revisionPerMin": 0.0,
  "duplicationRate": 0.0,
  "partialCount": 4,
  "finalCount": 2,
  "llmRescoreLatencyP50Ms": 420.0,
  "llmRescoreLatencyP95Ms": 420.0,
  "llmRescoreCount": 1,
  "llmRescoreRejectedCount": 0
})");
    ASSERT_EQ(rig.probe.flickerEvents().size(), 1u);
    // The event lies 1350 ms after the session began. The earlier partial had no committed part,
    // so the keys for the previous committed values are left out instead of being written as null.
    EXPECT_EQ(rig.probe.flickerEvents().front().toJson().dump(),
              R"({"timestampMs":1767225601350,"editDistance":8,"prevText":"сегодня мы обсудим",)"
              R"("newText":"сегодня мы обсуждаем план","newCommittedWords":2,"newCommittedText":"сегодня мы"})");
    EXPECT_EQ(rig.probe.ttftSamples().front().toJson().dump(),
              R"({"audioStartMs":1767225600200,"firstPartialMs":1767225600550})");

    // Partials leave no line of their own; they appear through the TTFT line and the final totals.
    // The 44 characters are 24 and 19 of the two finals plus one separator.
    EXPECT_EQ(rig.lines(), (QStringList{
                               "beginSession sid=rec-1767225600000",
                               "audioStart sid=rec-1767225600000 t=1767225600200",
                               "TTFT sid=rec-1767225600000 ttft=350ms",
                               "final sid=rec-1767225600000 \"Сегодня мы обсудим план.\"",
                               "TTFT sid=rec-1767225600000 ttft=150ms",
                               "final sid=rec-1767225600000 \"И бюджет, и бюджет.\"",
                               "rescore sid=rec-1767225600000 latency=420ms accepted=true total=1 rejected=0",
                               "endSession sid=rec-1767225600000 dur=2400ms partials=4 stable=0 finals=2 finalChars=44 "
                               "ttftSamples=2 flicker=1 → wordDrop=0.143 ttftP95=350ms stab=25.00 rev=0.00 dup=0.000",
                           }));
    // The partials hold 7 different words, of which "обсуждаем" is absent from the finals: 1 / 7 =
    // 0.143. The finals are joined before trigrams are formed, so 8 words give 6; separate finals
    // of 4 words would give 4.
    EXPECT_EQ(console.matching(QStringLiteral("[metric_calc] ")),
              (QStringList{
                  "[metric_calc] wordDrop: partialBag=7 finalBag=8 missing=1 rate=0.143",
                  "[metric_calc] ttft: n=2 p50=150.0ms p95=350.0ms",
                  "[metric_calc] stab: events=1 corr=1 durMs=2400 perMin=25.00",
                  "[metric_calc] rev: events=1 rev=0 committed=0 durMs=2400 perMin=0.00",
                  "[metric_calc] dup: words=8 total=6 dupOcc=0 rate=0.000",
              }));
}

// Without STT_DEBUG the figures print nothing, and a probe without a log
// file writes nothing.
TEST(StreamingQualityProbeTest, QuietWithoutDebug) {
    // The variable may be set in the environment the tests run in, so it is removed explicitly.
    qunsetenv("STT_DEBUG");
    test::LogCapture console;
    // This logger is never given a path, and a whole session must still run through without an
    // error.
    StreamingQualityProbe probe(std::make_shared<FileLogger>());
    probe.beginSession(QStringLiteral("rec-1"));
    probe.recordPartial(partial("привет"));
    probe.recordFinal(final("привет"));
    probe.endSession();
    EXPECT_TRUE(console.matching(QStringLiteral("[metric_calc] ")).isEmpty());
}
