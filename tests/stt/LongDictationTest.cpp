// Long dictation of realtime whisper on a scripted window decoder and a
// manual clock: the spill drafter (on real files), the silence gate, the
// commit policy, the sliding session and the long strategy.
#include "audio/AudioChunk.h"
#include "core/Async.h"
#include "core/Errors.h"
#include "core/FileLogger.h"
#include "stt/CommitPolicy.h"
#include "stt/CommittedTranscript.h"
#include "stt/SpokenNumbers.h"
#include "stt/DecodeStats.h"
#include "stt/LongContinuousStrategy.h"
#include "stt/LongSessionPromptPolicy.h"
#include "stt/LongWhisperSlidingSession.h"
#include "stt/PartialDedup.h"
#include "stt/SessionAudioDrafter.h"
#include "stt/SilenceGate.h"
#include "support/ManualEngineClock.h"
#include "support/TestSupport.h"
#include "support/TranscriptSeams.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPromise>
#include <QTemporaryDir>
#include <deque>
#include <gtest/gtest.h>
#include <sys/stat.h>

using namespace varnel;
using namespace varnel::test;
using namespace Qt::StringLiterals;
using std::chrono::microseconds;
using std::chrono::milliseconds;

namespace {

// At 16 kHz one millisecond is 16 samples, and the helpers below convert with that factor
// throughout. 480 samples also make three of the 160-sample frames that chunk() counts.
constexpr int kChunkSamples = 480;  // 30 ms

// Scripts are written in milliseconds while TimedWord holds microseconds. The cast comes before
// the multiplication so that the product is computed in 64 bits. The default confidence of 0.9 is
// one the commit tests never see counted as lc, unlike the 0.3 and 0.4 given explicitly.
TimedWord tw(const char* text, int startMs, int endMs, double conf = 0.9) {
    return TimedWord{QString::fromUtf8(text), microseconds(qint64(startMs) * 1000), microseconds(qint64(endMs) * 1000),
                     conf, true};
}

QStringList texts(const QList<TimedWord>& words) {
    QStringList out;
    for (const TimedWord& w : words) out << w.text;
    return out;
}

// Every sample has the same value, so these chunks suit tests that count samples or look at the
// flags. Whether a chunk is silent comes from the flag and not from the samples: a chunk marked
// silent still holds 0.1. Tests that must know which audio a window received use spokenSeconds
// instead.
AudioChunk chunk(int samples, bool silent = false, bool final = false, double vad = 0.9, float value = 0.1f) {
    AudioChunk c;
    c.samples = QList<float>(samples, value);
    c.frameCount = samples / 160;
    c.metrics.isSilent = silent;
    c.vadConfidence = vad;
    c.isFinal = final;
    return c;
}

// lstat looks at the path itself and does not follow a link. A path that cannot be read gives 0,
// which can't be mistaken for the 0700 or 0600 the tests expect.
mode_t modeOf(const QString& path) {
    struct stat st{};
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0) return 0;
    return st.st_mode & 0777;
}

// Answers each window decode with the next scripted word list (the last
// one again when the script runs out) and records what it was asked.
struct ScriptedWindowDecoder {
    // What one decode was asked. The audio is recorded as a length and not as a span, because the
    // span only refers to samples owned by the caller and may dangle once the decode returns.
    struct Call {
        std::size_t samples;
        microseconds offset;
        std::optional<QString> prompt;
    };
    std::deque<QList<TimedWord>> script;
    QList<TimedWord> last;
    QList<Call> calls;
    bool fail = false;
    // The returned function keeps a pointer to this object, so the decoder must stay where it is
    // and outlive the session or strategy it is given to. Tests may change script and fail between
    // ticks, and the next decode sees the change.
    LongWhisperSlidingSession::WindowDecoder fn() {
        return [this](std::span<const float> s, microseconds offset, const std::optional<QString>& prompt) {
            // The call is recorded before the scripted failure is thrown, so a decode that fails
            // still shows up in calls.
            calls << Call{s.size(), offset, prompt};
            if (fail) throw StateError(QStringLiteral("native decode failed"));
            // With an empty script the previous answer is given again, which is how one scripted
            // list can serve several ticks and make two decodes agree. Before any script was set,
            // the answer is a result with no words.
            if (!script.empty()) {
                last = script.front();
                script.pop_front();
            }
            return WhisperDecodeResult{last};
        };
    }
};

// "P(<words>|<budget>)" so tests see what the prompt was built from.
std::optional<QString> scriptedPrompt(const QStringList& words, int budget) {
    // This builder returns a prompt even for an empty word list, such as "P(|20)". A decode
    // recorded with no prompt at all was therefore called without asking the builder.
    return QStringLiteral("P(") + words.join(u' ') + u'|' + QString::number(budget) + u')';
}

// ---------------------------------------------------------------- drafter

struct DrafterTest : ::testing::Test {
    // The temporary folder is declared before the path that is built from it, since members are
    // initialised in the order of their declaration. The sessions folder and its parent don't
    // exist yet, so a test that needs them beforehand creates them itself.
    QTemporaryDir root;
    QString folder = root.filePath(QStringLiteral("cache/sessions"));
};

// The folder is missing at the start, so open must create it and its parent, and give folder and
// file their private modes. The samples are compared byte for byte with what was appended: five
// floats of four bytes make 20 bytes, with no header before them.
TEST_F(DrafterTest, TheSpillHoldsTheRawFloatsPrivatelyAndGoesOnClose) {
    auto d = SessionAudioDrafter::open(folder, QStringLiteral("1700000000-abc"));
    EXPECT_EQ(d->path(), folder + QStringLiteral("/session-1700000000-abc.pcm"));
    EXPECT_EQ(modeOf(folder), mode_t(0700));
    EXPECT_EQ(modeOf(d->path()), mode_t(0600));
    const std::vector<float> a{0.5f, -0.25f, 1.0f};
    const std::vector<float> b{-1.0f, 0.125f};
    d->append(a);
    // An empty append between two real ones must leave neither a gap in the file nor a trace in
    // the sample count.
    d->append({});
    d->append(b);
    EXPECT_EQ(d->totalSamples(), 5);
    // The file is read through a second handle while the drafter is still open, so appended
    // samples have to reach the file without waiting for close.
    QFile f(d->path());
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray bytes = f.readAll();
    ASSERT_EQ(bytes.size(), 5 * 4);
    std::vector<float> read(5);
    std::memcpy(read.data(), bytes.constData(), 20);
    EXPECT_EQ(read, (std::vector<float>{0.5f, -0.25f, 1.0f, -1.0f, 0.125f}));
    const QString path = d->path();
    d->close();
    EXPECT_FALSE(QFileInfo::exists(path));
    try {
        // FAIL leaves the test at once if no exception comes. The catch takes StateError alone, so
        // an exception of an unrelated type also fails the test. The expected text says that the
        // drafter is already closed.
        d->append(a);
        FAIL() << "append after close";
    } catch (const StateError& e) {
        EXPECT_EQ(e.message(), QStringLiteral("SessionAudioDrafter уже закрыт"));
    }
}

// The link sits at exactly the name the requested session id would give. The file behind it has
// known content, so an open that followed the link would show up as changed bytes after the
// append.
TEST_F(DrafterTest, ALinkPlantedAtTheNextSpillNameIsRefusedAndItsTargetUntouched) {
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString victim = root.filePath(QStringLiteral("victim.txt"));
    ASSERT_TRUE(writeFile(victim, "precious"));
    const QString planted = folder + QStringLiteral("/session-1700000000-abc.pcm");
    ASSERT_TRUE(QFile::link(victim, planted));
    auto d = SessionAudioDrafter::open(folder, QStringLiteral("1700000000-abc"));
    // The open doesn't give up when the name is taken: it goes on under another session id, and so
    // under another path. A caller must therefore ask the drafter for its id and path and not
    // reuse the id it passed in.
    EXPECT_NE(d->sessionId(), QStringLiteral("1700000000-abc"));
    EXPECT_NE(d->path(), planted);
    d->append(std::vector<float>(1000, 0.5f));
    d->close();
    EXPECT_EQ(readTextFile(victim), QStringLiteral("precious"));
    EXPECT_TRUE(QFileInfo(planted).isSymLink()) << "the planted link is not ours to remove";
}

// Two cases of an existing folder are taken in turn: a symbolic link must make open throw and
// leave the link's target empty, while a real folder with wider permissions is accepted and
// narrowed.
TEST_F(DrafterTest, AFolderThatIsALinkIsRefusedAndAnOpenOneMadePrivate) {
    const QString elsewhere = root.filePath(QStringLiteral("elsewhere"));
    ASSERT_TRUE(QDir().mkpath(elsewhere));
    ASSERT_TRUE(QDir().mkpath(root.filePath(QStringLiteral("cache"))));
    ASSERT_TRUE(QFile::link(elsewhere, folder));
    EXPECT_THROW(SessionAudioDrafter::open(folder, QStringLiteral("1-a")), VarnelError);
    EXPECT_TRUE(QDir(elsewhere).isEmpty());
    // Removing a link unlinks the link and not the folder it points to, which frees the name for
    // the real folder made next.
    ASSERT_TRUE(QFile::remove(folder));
    ASSERT_TRUE(QDir().mkpath(folder));
    // The mode that mkpath gives depends on the umask of the process. Setting 0755 explicitly
    // makes sure that open really has something to narrow.
    ASSERT_EQ(::chmod(QFile::encodeName(folder).constData(), 0755), 0);
    auto d = SessionAudioDrafter::open(folder, QStringLiteral("1-a"));
    EXPECT_EQ(modeOf(folder), mode_t(0700));
}

TEST_F(DrafterTest, TenMinutesKeepThirtySecondsInMemoryAndWindowsCutThatTail) {
    auto d = SessionAudioDrafter::open(folder, SessionAudioDrafter::newSessionId());
    // Every sample holds its own index (exact in a float below 2^24).
    const qint64 total = 10LL * 60 * 16000;
    // The total of 9,600,000 samples is below 2^24, and a multiple of 480, so the loop appends
    // 20,000 full blocks and never a partial one. The one buffer is refilled for each append.
    std::vector<float> block(kChunkSamples);
    for (qint64 i = 0; i < total; i += kChunkSamples) {
        for (int j = 0; j < kChunkSamples; ++j) block[std::size_t(j)] = float(i + j);
        d->append(block);
    }
    EXPECT_EQ(d->totalSamples(), total);
    // 480,000 samples are 30 s at 16 kHz: memory stops growing there, while the spill keeps all
    // ten minutes at four bytes a sample.
    EXPECT_EQ(d->ringLength(), 480000);
    EXPECT_EQ(QFileInfo(d->path()).size(), total * 4);
    const qint64 ringStart = total - 480000;
    // window() serves from memory alone. Asked for everything since 0, it doesn't fail or read the
    // file: it starts at the oldest sample still held, number 9,120,000, which is second 570.
    const auto whole = d->window(microseconds(0), d->audioEnd());
    ASSERT_EQ(whole.size(), std::size_t(480000)) << "a window before the ring gives the whole ring";
    EXPECT_EQ(whole.front(), float(ringStart));
    // The ring starts at 570 s, so this is 571 s. A 2 s window from there must start 16,000
    // samples into the ring and hold 32,000 of them, which checks the conversion from time to ring
    // position.
    const microseconds from((ringStart / 16 + 1000) * 1000);
    const auto cut = d->window(from, from + microseconds(2000000));
    ASSERT_EQ(cut.size(), std::size_t(32000));
    EXPECT_EQ(cut.front(), float(ringStart + 16000));
    // A window that reaches past the end of the audio is cut there and not padded: of the six
    // seconds asked for, one exists, so 16,000 samples come back and the last is the last one
    // appended.
    const auto clipped = d->window(d->audioEnd() - microseconds(1000000), d->audioEnd() + microseconds(5000000));
    EXPECT_EQ(clipped.size(), std::size_t(16000));
    EXPECT_EQ(clipped.back(), float(total - 1));
    // A range reads what memory no longer holds back from the spill, and
    // runs on into the ring without a seam.
    const auto first = d->range(microseconds(0), microseconds(2000000));
    ASSERT_EQ(first.size(), std::size_t(32000));
    EXPECT_EQ(first.front(), 0.0f);
    EXPECT_EQ(first.back(), 31999.0f);
    // This is second 569, one second before the ring begins. The 30 s range takes its first 16,000
    // samples from the file and the other 464,000 from memory, and the indices must run on across
    // that border.
    const microseconds across((ringStart / 16 - 1000) * 1000);
    const auto seam = d->range(across, across + microseconds(30000000));
    ASSERT_EQ(seam.size(), std::size_t(480000));
    // A step of 997 samples lands at changing positions within the 480-sample blocks, so an error
    // in a block's offset is not hidden by checking the same place every time. It takes 482
    // comparisons instead of 480,000.
    for (std::size_t i = 0; i < seam.size(); i += 997) ASSERT_EQ(seam[i], float(ringStart - 16000 + qint64(i))) << i;
    EXPECT_EQ(d->range(d->audioEnd() - microseconds(1000000), d->audioEnd() + microseconds(5000000)).size(),
              std::size_t(16000));
}

// ---------------------------------------------------------------- gate

TEST(SilenceGateTest, ColdStartSilentTicksAndTheCooldown) {
    auto clock = std::make_shared<ManualEngineClock>();
    SilenceGate gate(clock);
    // Before the first speech the gate skips, without any update having been made. The call to
    // decide is itself what counts the skip, so asking twice would count two; tests and callers
    // should ask once per tick.
    SilenceGateDecision d = gate.decide();
    EXPECT_EQ(d.toString(), QStringLiteral(
        "SilenceGateDecision(SKIP, silence=true, cooldown=false, totalSkips=1, reason=\"cold start — речи ещё не было\")"));
    gate.update(true);
    EXPECT_TRUE(gate.decide().allow);
    // The cooldown is measured from the last speech and not from this silent update, and with the
    // manual clock both fall at time 0. This update also counts as the first of the silent ticks
    // that matter further down.
    gate.update(false);
    clock->advance(milliseconds(120));
    d = gate.decide();
    EXPECT_FALSE(d.allow);
    EXPECT_TRUE(d.cooldown);
    EXPECT_EQ(d.reason, QStringLiteral("post-speech cooldown 120ms < 200ms"));
    EXPECT_EQ(d.totalSkips, 1) << "a cooldown is not counted";
    // The clock now stands at exactly 200 ms. The cooldown holds while the time is below 200, so
    // the limit itself already lets a decode through, and one silent tick is not enough to stop
    // it.
    clock->advance(milliseconds(80));
    EXPECT_TRUE(gate.decide().allow) << "200 ms after the speech";
    // Together with the earlier silent update these make three in a row, which closes the gate
    // until speech returns. This skip is counted, so the total goes from 1 to 2, the cooldown skip
    // in between not being included.
    gate.update(false);
    gate.update(false);
    d = gate.decide();
    EXPECT_EQ(d.reason, QStringLiteral("silent ticks 3 >= 3"));
    EXPECT_EQ(d.totalSkips, 2);
    gate.update(true);
    EXPECT_TRUE(gate.decide().allow) << "speech returns";
}

// ---------------------------------------------------------------- commit

struct CommitRow {
    const char* name;
    // Times in the rows are in milliseconds on the axis of the whole dictation, the same for the
    // committed words and both decodes. Some rows give committed words negative times, simply to
    // place them far enough before the committed end.
    int committedEndMs;
    QList<TimedWord> hypothesis;
    QList<TimedWord> previous;
    // Ends of speech the session would have recorded. One within 300 ms of a word's end, on either
    // side, lets that word commit although it lies close to the end of the audio.
    QList<int> speechEndsMs;
    int audioEndMs;
    QStringList committed;
    QStringList pending;
    QString reasons;
    // The committed end expected after the decision. It stays at committedEndMs when nothing is
    // committed, and also when the committed words carry earlier times.
    int untilMs;
    // The default lets rows without earlier commits leave this out. Rows that fill it test how
    // words heard again are recognised by their text and not just by the time cut.
    QList<TimedWord> committedWords = {};
};

// Each row is one call of the policy with its complete input, so no row depends on the one before
// it. A word is committed when two decodes in a row agree on it, it is not already committed and
// it is not too close to the end of the audio.
TEST(CommitPolicyTest, Cases) {
    const QList<TimedWord> ab{tw("раз", 0, 400), tw("два", 500, 900)};
    // Four words a second, committed up to 19.63 s.
    const QList<TimedWord> quickSpeech{
        tw("had", 15180, 15390),   tw("he", 15470, 15540),    tw("married", 15680, 16120), tw("a", 16120, 16200),
        tw("more", 16200, 16520),  tw("amiable", 16520, 17080), tw("woman", 17080, 17480), tw("he", 17480, 17630),
        tw("might", 17630, 18040), tw("have", 18040, 18360),  tw("been", 18360, 18760),    tw("made", 18760, 18970),
        tw("still", 19070, 19320), tw("more", 19320, 19630)};
    // Its words from the sixth on heard again, then new ones, all 2.3 s late.
    auto reheardLate = [](const char* first) {
        return QList<TimedWord>{tw(first, 19430, 19900),   tw("woman", 19900, 20300), tw("he", 20300, 20500),
                                tw("might", 20500, 20900), tw("have", 20900, 21300),  tw("been", 21300, 21700),
                                tw("made", 21700, 22000),  tw("still", 22000, 22400), tw("more", 22400, 22700),
                                tw("respectable", 22700, 23400), tw("than", 23400, 23600), tw("he", 23600, 23700),
                                tw("was.", 23700, 24100)};
    };
    // In the reason counts, ns appears where the two decodes part, edge where a word is held near
    // the audio's end, lc for a low confidence that does not prevent the commit, and cur for words
    // already committed. With 6000 ms of audio, a word ending at 3400 commits and one ending at
    // 4400 waits. The ns count is 1 even where two words remain pending, since it marks the first
    // word without agreement.
    const QList<CommitRow> rows{
        {"the first decode commits nothing", 0, ab, {}, {}, 6000, {}, {u"раз"_s, u"два"_s}, u"{ns:1}"_s, 0},
        {"two agreeing decodes commit up to the edge guard", 0,
         {tw("раз", 0, 400), tw("два", 500, 900), tw("три", 3000, 3400), tw("четыре", 4000, 4400)},
         {tw("раз", 0, 400), tw("два", 500, 900), tw("три", 3000, 3400), tw("четыре", 4000, 4400)}, {}, 6000,
         {u"раз"_s, u"два"_s, u"три"_s}, {u"четыре"_s}, u"{edge:1}"_s, 3400},
        {"a word near the end waits for an end of speech", 0, {tw("раз", 8000, 9000)}, {tw("раз", 8000, 9000)}, {}, 10000,
         {}, {u"раз"_s}, u"{edge:1}"_s, 0},
        {"an end of speech 300 ms after the word confirms it", 0, {tw("раз", 8000, 9000)}, {tw("раз", 8000, 9000)},
         {9300}, 10000, {u"раз"_s}, {}, u"{}"_s, 9000},
        {"an end of speech 300 ms before the word confirms it", 0, {tw("раз", 8000, 9000)}, {tw("раз", 8000, 9000)},
         {8700}, 10000, {u"раз"_s}, {}, u"{}"_s, 9000},
        {"301 ms is too far", 0, {tw("раз", 8000, 9000)}, {tw("раз", 8000, 9000)}, {9301}, 10000, {}, {u"раз"_s},
         u"{edge:1}"_s, 0},
        {"a 0.3 word is committed and counted", 0, {tw("раз", 0, 400, 0.3), tw("два", 500, 900)},
         {tw("раз", 0, 400), tw("два", 500, 900)}, {}, 6000, {u"раз"_s, u"два"_s}, {}, u"{lc:1}"_s, 900},
        {"words before the committed end are already committed", 2000,
         {tw("два", 1800, 2000), tw("три", 1950, 2300), tw("четыре", 2400, 2800)},
         {tw("два", 1800, 2000), tw("три", 1950, 2300), tw("пять", 2400, 2800)}, {}, 9000, {u"три"_s},
         {u"четыре"_s}, u"{cur:1,ns:1}"_s, 2300},
        {"case, ё and punctuation do not break agreement", 0, {tw("Ёлка,", 0, 400), tw("«стоит»", 500, 900)},
         {tw("елка", 0, 400), tw("стоит.", 500, 900)}, {}, 6000, {u"Ёлка,"_s, u"«стоит»"_s}, {}, u"{}"_s, 900},
        {"a decode that repeats the committed end late does not commit it twice", 2000,
         {tw("мы", 2100, 2300), tw("обсудим", 2300, 2600), tw("план", 2700, 3000)},
         {tw("мы", 2100, 2300), tw("обсудим", 2300, 2600), tw("план", 2700, 3000)}, {}, 9000, {u"план"_s}, {},
         u"{cur:2}"_s, 3000, {tw("сегодня", 0, 500), tw("мы", 600, 900), tw("обсудим", 1000, 2000)}},
        {"words placed early after the committed end are not lost", 2000,
         {tw("мы", 1200, 1400), tw("обсудим", 1400, 1700), tw("бюджет", 1750, 1950), tw("план", 2000, 2400)},
         {tw("мы", 1200, 1400), tw("обсудим", 1400, 1700), tw("бюджет", 1750, 1950), tw("план", 2000, 2400)}, {}, 9000,
         {u"бюджет"_s, u"план"_s}, {}, u"{cur:2}"_s, 2400,
         {tw("сегодня", 0, 500), tw("мы", 600, 900), tw("обсудим", 1000, 2000)}},
        // Whisper put the re-heard "more respectable than he" 1.4 s later
        // than the decode that committed it: past the text match's reach,
        // and past the time cut.
        {"a decode that hears the committed end again well after its times does not commit it twice", 1900,
         {tw("been", 0, 200), tw("made", 2200, 2500), tw("still", 2600, 3000), tw("more", 3300, 3600),
          tw("respectable", 3600, 4200), tw("than", 4200, 4400), tw("he", 4400, 4600), tw("was", 4700, 5000)},
         {tw("been", 0, 200), tw("made", 2200, 2500), tw("still", 2600, 3000), tw("more", 3300, 3600),
          tw("respectable", 3600, 4200), tw("than", 4200, 4400), tw("he", 4400, 4600), tw("was", 4700, 5000)},
         {}, 9000, {u"was"_s}, {}, u"{cur:7}"_s, 5000,
         {tw("been", -900, -600), tw("made", -600, 0), tw("still", 0, 300), tw("more", 300, 600),
          tw("respectable", 600, 1200), tw("than", 1200, 1500), tw("he", 1500, 1900)}},
        // A window 2.5 s before the committed end re-hears nine words of
        // quick speech, and whisper placed them 2.3 s late: past the text
        // match's reach, and its first word is not among the last six.
        {"a decode that hears nine committed words again, placed late, says them once", 19630, reheardLate("amiable"),
         reheardLate("amiable"), {}, 30000, {u"respectable"_s, u"than"_s, u"he"_s, u"was."_s}, {}, u"{cur:9}"_s, 24100,
         quickSpeech},
        {"a decode that hears them again with its first word heard apart says them once", 19630,
         reheardLate("immiable"), reheardLate("immiable"), {}, 30000, {u"respectable"_s, u"than"_s, u"he"_s, u"was."_s},
         {}, u"{cur:9}"_s, 24100, quickSpeech},
        // New speech that says a committed word again is new all the same.
        {"new words that repeat one committed word are still new", 2000,
         {tw("обсудим", 500, 900), tw("завтра", 900, 1300)}, {tw("обсудим", 500, 900), tw("завтра", 900, 1300)}, {},
         9000, {u"обсудим"_s, u"завтра"_s}, {}, u"{}"_s, 2000,
         {tw("сегодня", -3000, -2500), tw("мы", -2400, -2100), tw("обсудим", -2000, -1200), tw("бюджет", -1400, -900),
          tw("и", -800, -700), tw("отпуск", -600, 0), tw("потом", 0, 500), tw("план", 600, 900), tw("работ", 1000, 2000)}},
        // A window 2.5 s before the committed end skipped the audio its
        // prompt holds, said the last committed word and crowded the new
        // ones into the skipped seconds, all but one before the committed end.
        {"a decode that opens on the last committed word keeps the new words after it, whatever their times", 19630,
         {tw("more", 17050, 17570), tw("respectable", 17570, 19550), tw("than", 19550, 20270), tw("he", 20270, 20630),
          tw("was.", 20630, 21730)},
         {tw("more", 17050, 17570), tw("respectable", 17570, 19550), tw("than", 19550, 20270), tw("he", 20270, 20630),
          tw("was.", 20630, 21730)},
         {}, 30000, {u"respectable"_s, u"than"_s, u"he"_s, u"was."_s}, {}, u"{cur:1}"_s, 21730, quickSpeech},
        // The same first word, but the one after it was said before the
        // committed end too: the decode re-heard the older "more", and the
        // times decide.
        {"a decode that opens on an older saying of the last committed word re-hears what followed it", 19630,
         {tw("more", 16200, 16520), tw("amiable", 16520, 17080), tw("woman", 17080, 17480), tw("he", 17480, 17630),
          tw("might", 17630, 18040), tw("have", 18040, 18360), tw("been", 18360, 18760), tw("made", 18760, 18970),
          tw("more", 19300, 19630), tw("respectable", 19640, 20300)},
         {tw("more", 16200, 16520), tw("amiable", 16520, 17080), tw("woman", 17080, 17480), tw("he", 17480, 17630),
          tw("might", 17630, 18040), tw("have", 18040, 18360), tw("been", 18360, 18760), tw("made", 18760, 18970),
          tw("more", 19300, 19630), tw("respectable", 19640, 20300)},
         {}, 30000, {u"respectable"_s}, {}, u"{cur:9}"_s, 20300, quickSpeech},
        {"a decode that skipped the re-heard audio starts with new words, whatever their times", 2000,
         {tw("план", 500, 900), tw("работ", 900, 1300)}, {tw("план", 500, 900), tw("работ", 900, 1300)}, {}, 9000,
         {u"план"_s, u"работ"_s}, {}, u"{}"_s, 2000,
         {tw("сегодня", 0, 500), tw("мы", 600, 900), tw("обсудим", 1000, 2000)}},
    };
    for (const CommitRow& row : rows) {
        QList<microseconds> ends;
        for (int ms : row.speechEndsMs) ends << microseconds(qint64(ms) * 1000);
        const CommitDecision d = CommitPolicy::evaluate(microseconds(qint64(row.committedEndMs) * 1000), row.hypothesis,
                                                        row.previous, ends, microseconds(qint64(row.audioEndMs) * 1000),
                                                        row.committedWords);
        // Non-fatal checks carrying the row's name let the remaining rows run and show which case
        // differs.
        EXPECT_EQ(texts(d.committed), row.committed) << row.name;
        EXPECT_EQ(texts(d.pending), row.pending) << row.name;
        EXPECT_EQ(d.reasonsText(), row.reasons) << row.name;
        // For the row with the committed end at 2000 and new words timed 500 to 1300, the expected
        // value is 2000: the policy never reports an end behind the one it was given. Moving the
        // words themselves past that end is the transcript's part.
        EXPECT_EQ(d.lastCommittedEnd.count() / 1000, row.untilMs) << row.name;
    }
}

// ---------------------------------------------------------------- session

struct SessionTest : ::testing::Test {
    // The folder and the decoder are declared before the session, so they are destroyed after it.
    // The session needs both to the end: its spill lies in the folder, and its decode function
    // points into the decoder.
    QTemporaryDir root;
    std::shared_ptr<ManualEngineClock> clock = std::make_shared<ManualEngineClock>();
    ScriptedWindowDecoder decoder;
    std::unique_ptr<LongWhisperSlidingSession> session;
    void SetUp() override {
        session = std::make_unique<LongWhisperSlidingSession>(
            decoder.fn(), SessionAudioDrafter::open(root.filePath(QStringLiteral("sessions")), QStringLiteral("1-a")),
            &scriptedPrompt, clock);
    }
    // Audio and clock advance by the same amount, so the gate's times match the position in the
    // audio. Nothing decodes here by itself: in these tests a decode happens when tick or finish
    // is called. A length that is no multiple of 30 ends in a shorter chunk, as 2500 ms does with
    // 83 full chunks and one of 10 ms.
    void speak(int ms, bool silent = false, bool finalAtEnd = false) {
        for (int done = 0; done < ms; done += 30) {
            const int step = std::min(30, ms - done);
            // Only the chunk that reaches the requested length may be marked final, because the
            // session records an end of speech at a final chunk.
            session->append(chunk(step * 16, silent, finalAtEnd && done + 30 >= ms));
            clock->advance(milliseconds(step));
        }
    }
};

// Two separate conditions hold back a decode. An ordinary tick is stopped by the silence gate
// first; tick(true) passes the gate but still needs 3000 ms of audio. The second session hears
// speech, so its gate opens and the length is what stops it.
TEST_F(SessionTest, TooShortWindowsAndSilenceDoNotDecode) {
    speak(2500, true);
    EXPECT_EQ(session->tick().skipReason, QStringLiteral("cold start — речи ещё не было"));
    EXPECT_EQ(session->tick(true).skipReason, QStringLiteral("window too short 2500ms < 3000ms"));
    // The new session is constructed while the old one still exists and holds its spill open,
    // hence the different id for the second file in the same folder.
    session = std::make_unique<LongWhisperSlidingSession>(
        decoder.fn(), SessionAudioDrafter::open(root.filePath(QStringLiteral("sessions")), QStringLiteral("1-b")),
        &scriptedPrompt, clock);
    speak(2000);
    const SessionTickResult r = session->tick();
    EXPECT_FALSE(r.decoded);
    EXPECT_EQ(r.skipReason, QStringLiteral("window too short 2000ms < 3000ms"));
    EXPECT_TRUE(decoder.calls.isEmpty());
}

// The session is followed through five ticks: a first decode with nothing to compare, a commit, a
// window with a stretch of speech that got no words, a commit without new audio, and a window that
// has moved on. Expected prompts show which committed words lie before the window and which it
// hears again.
TEST_F(SessionTest, TwoDecodesCommitTheAgreedWordsAndTheWindowSlidesBehindThem) {
    const QList<TimedWord> first{tw("раз", 100, 500), tw("два", 600, 1000), tw("три", 3500, 3900)};
    // The last two answers are equal because a single tick can call the decoder twice, once for
    // the window and once more for speech the window left without words. The second call takes the
    // next scripted answer.
    decoder.script = {first, first, {tw("три", 3500, 3900), tw("четыре", 6000, 6500), tw("пять", 9000, 9500)},
                      {tw("три", 3500, 3900), tw("четыре", 6000, 6500), tw("пять", 9000, 9500)}};
    speak(4020);
    SessionTickResult r = session->tick();
    ASSERT_TRUE(r.decoded);
    EXPECT_TRUE(r.newlyCommitted.isEmpty()) << "nothing to agree with yet";
    EXPECT_EQ(decoder.calls.last().samples, std::size_t(4020 * 16));
    EXPECT_EQ(decoder.calls.last().prompt, QStringLiteral("P(|20)")) << "nothing committed: the minimum budget";
    speak(30);
    r = session->tick();
    // The word "три" is agreed on as well, but it ends at 3900 ms with the audio ending at 4050,
    // so it stays in the hypothesis.
    EXPECT_EQ(texts(r.newlyCommitted), (QStringList{u"раз"_s, u"два"_s}));
    EXPECT_EQ(texts(r.hypothesis), QStringList{u"три"_s});
    EXPECT_EQ(session->committedText(), QStringLiteral("раз два"));
    EXPECT_EQ(r.committedUntil, microseconds(1000000));
    speak(8000);
    // The index of this tick's first call is kept because a second decode follows in the same
    // tick, and calls.last() would then show that one and not the window.
    const qsizetype window = decoder.calls.size();
    r = session->tick();
    EXPECT_EQ(r.windowStart, microseconds(0)) << "1 s committed: the back-off reaches the start";
    EXPECT_EQ(decoder.calls[window].prompt, QStringLiteral("P(|80)")) << "the window hears both committed words again";
    EXPECT_EQ(session->redecodedSpans(), 1) << "the speech between \"два\" and \"три\" holds no word: heard again";
    EXPECT_EQ(decoder.calls.last().prompt, std::nullopt) << "on its own, unprompted";
    EXPECT_EQ(texts(r.newlyCommitted), QStringList{u"три"_s}) << "the one fresh word both decodes share";
    // No audio was added since the tick before. The new agreement comes from hearing the same
    // audio again, now that "четыре" and "пять" are in the previous hypothesis too.
    r = session->tick();
    EXPECT_EQ(texts(r.newlyCommitted), (QStringList{u"четыре"_s, u"пять"_s})) << "2.55 s before the end: not at the edge";
    EXPECT_EQ(r.committedUntil, microseconds(9500000));
    speak(30);
    r = session->tick();
    EXPECT_EQ(r.windowStart, microseconds(7000000)) << "2.5 s before the committed end";
    EXPECT_EQ(decoder.calls.last().offset, microseconds(7000000));
    EXPECT_EQ(decoder.calls.last().prompt, QStringLiteral("P(раз два три четыре|80)"))
        << "the words before the window, not \"пять\" that it hears again";
    // The audio now ends at 12,080 ms and the window starts at 9500 - 2500 = 7000 ms, so the
    // decoder receives 5080 ms, or 81,280 samples.
    EXPECT_EQ(decoder.calls.last().samples, std::size_t((12080 - 7000) * 16));
    EXPECT_EQ(session->committedText(), QStringLiteral("раз два три четыре пять"));
}

TEST_F(SessionTest, AWindowNeverCoversMoreThanThirtySeconds) {
    // One word in 40 s is enough, since the bounds of the window are what is tested. The remaining
    // 10.02 s are left for later ticks, once commits have moved the window on.
    decoder.script = {{tw("раз", 100, 500)}};
    speak(40020);
    const SessionTickResult r = session->tick();
    ASSERT_TRUE(r.decoded);
    EXPECT_EQ(r.windowStart, microseconds(0)) << "the uncommitted speech from its start, not the newest 30 s";
    EXPECT_EQ(r.windowEnd, microseconds(30000000));
    EXPECT_EQ(decoder.calls.last().samples, std::size_t(480000));
}

// The first two ticks agree and commit, which leaves the streak at 0. The third and fourth hear
// different words, agree with nothing and count one each. The script has one answer per tick up to
// there; the fifth repeats the last.
TEST_F(SessionTest, DecodesWithoutCommitsCountAsRejectionsAndShrinkThePrompt) {
    decoder.script = {{tw("раз", 100, 500), tw("два", 600, 1000)}, {tw("раз", 100, 500), tw("два", 600, 1000)},
                      {tw("один", 100, 500)}, {tw("другой", 100, 500)}};
    speak(4020);
    session->tick();
    session->tick();
    EXPECT_EQ(session->rejectionStreak(), 0);
    session->tick();
    session->tick();
    EXPECT_EQ(session->rejectionStreak(), 2);
    // The prompt is built before the decoder answers, so this call shows the effect of the streak
    // left by the ticks before it, whatever the fifth decode then brings.
    session->tick();
    EXPECT_EQ(decoder.calls.last().prompt, QStringLiteral("P(|20)")) << "after a rejection: the reduced budget";
}

TEST_F(SessionTest, AFailedDecodeIsNotInFlightAndAClosedSessionRefusesEverything) {
    speak(4020);
    decoder.fail = true;
    // The exception passes through tick to the caller. The session has to clear its in-flight mark
    // on that path too, since otherwise it would look busy for good; the attempt still counts as a
    // decode.
    EXPECT_THROW(session->tick(), StateError);
    EXPECT_FALSE(session->decodeInFlight());
    EXPECT_EQ(session->decodeCount(), 1);
    // The path is copied first, because the check after close must not depend on what a closed
    // session still answers.
    const QString spill = session->drafter().path();
    ASSERT_TRUE(QFileInfo::exists(spill));
    session->close();
    EXPECT_FALSE(QFileInfo::exists(spill));
    for (auto call : std::initializer_list<std::function<void()>>{
             [&] { session->append(chunk(480)); }, [&] { session->tick(); },
             [&] { session->prefill(std::vector<float>(10, 0.1f)); }}) {
        try {
            call();
            // A non-fatal failure lets the loop go on, so a single run shows every entry point
            // that still accepts calls after close.
            ADD_FAILURE() << "a closed session took a call";
        } catch (const StateError& e) {
            EXPECT_EQ(e.message(), QStringLiteral("LongWhisperSlidingSession уже закрыт"));
        }
    }
}

// "два" ends at 3950 ms in 4020 ms of audio, which normally leaves it waiting at the edge. The
// final chunk records an end of speech at 4020 ms, 70 ms from the word and thus within the 300 ms
// that confirm it. The tick supplies the first hearing and finish the second.
TEST_F(SessionTest, AFinalChunkRecordsAnEndOfSpeechThatLetsTheLastWordsCommit) {
    decoder.script = {{tw("раз", 100, 500), tw("два", 3500, 3950)}, {tw("раз", 100, 500), tw("два", 3500, 3950)}};
    speak(4020, false, true);
    EXPECT_EQ(session->speechEnds(), QList<microseconds>{microseconds(4020000)});
    session->tick(true);
    const SessionTickResult r = session->finish();
    EXPECT_EQ(texts(r.newlyCommitted), (QStringList{u"раз"_s, u"два"_s}));
}

// ---------------------------------------------------------------- strategy

struct LongStrategyTest : ::testing::Test {
    QTemporaryDir root;
    QString spill = root.filePath(QStringLiteral("sessions"));
    std::shared_ptr<ManualEngineClock> clock = std::make_shared<ManualEngineClock>();
    std::shared_ptr<FileLogger> logger = FileLogger::openPath(root.filePath(QStringLiteral("debug.log")));
    ScriptedWindowDecoder decoder;
    // Holds the promise behind an opening that the test completes itself. It is empty until the
    // strategy has asked for a drafter, so resolveOpen may be called only after start.
    std::shared_ptr<QPromise<std::shared_ptr<SessionAudioDrafter>>> pendingOpen;
    // Must be set before make, which reads it once to choose the opener.
    bool holdOpen = false;
    std::unique_ptr<LongContinuousStrategy> strategy;
    QList<PartialResult> partials;

    // Without holdOpen the opener stays an empty function and the strategy opens its spill in its
    // own way. The held variant returns a future that has started but has no result, which keeps
    // the strategy in its opening state as long as the test needs.
    void make() {
        LongContinuousStrategy::DrafterOpener opener;
        if (holdOpen) {
            opener = [this](const QString&, const QString&) {
                pendingOpen = std::make_shared<QPromise<std::shared_ptr<SessionAudioDrafter>>>();
                pendingOpen->start();
                return pendingOpen->future();
            };
        }
        // The 500 is the tick interval in milliseconds. The timer runs on the manual clock, so a
        // tick comes when a test advances that clock and not with real time.
        strategy = std::make_unique<LongContinuousStrategy>(decoder.fn(), spill, HallucinationGuard(), &scriptedPrompt,
                                                            logger, 500, clock, opener);
        QObject::connect(strategy.get(), &WhisperStrategy::partialResults,
                         [this](const PartialResult& p) { partials << p; });
    }
    // A real drafter is opened, so there is an actual file whose removal can be checked. What the
    // strategy attached to the future may arrive through the event loop; the second pass serves
    // events posted during the first.
    void resolveOpen() {
        pendingOpen->addResult(std::shared_ptr<SessionAudioDrafter>(
            SessionAudioDrafter::open(spill, SessionAudioDrafter::newSessionId())));
        pendingOpen->finish();
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
    }
    void speak(int ms, double vad = 0.9) {
        for (int done = 0; done < ms; done += 30) {
            const int step = std::min(30, ms - done);
            // The audio goes in before the clock moves. A tick that the advance releases at 3000
            // ms therefore finds the full 3000 ms, which is just the shortest window that decodes.
            strategy->pushAudio(chunk(step * 16, false, false, vad));
            clock->advance(milliseconds(step));
        }
    }
    QString log() {
        // The flush brings pending lines to the file before it is read. The whole file is returned
        // each time, so a check sees all lines since the start of the test.
        logger->flush();
        return readTextFile(root.filePath(QStringLiteral("debug.log")));
    }
    QStringList spills() const { return QDir(spill).entryList(QDir::Files); }
    // The strategy is destroyed here, while all members still exist. Left to the members' own
    // order, the list of partials would go first, being declared after the strategy whose signal
    // handler appends to it.
    void TearDown() override { strategy.reset(); }
};

// While the drafter is being opened, chunks wait in a queue of at most 200, which is 6 s. With 205
// pushed, the five oldest are dropped and each drop is logged; after the opening the session holds
// 200 × 480 samples, and the ticks begin.
TEST_F(LongStrategyTest, AudioThatArrivesWhileOpeningWaitsAndTheOldestGoesBeyond200) {
    holdOpen = true;
    make();
    strategy->start();
    ASSERT_TRUE(strategy->isOpening());
    for (int i = 0; i < 205; ++i) strategy->pushAudio(chunk(kChunkSamples));
    EXPECT_EQ(strategy->pendingChunks(), std::size_t(200));
    EXPECT_EQ(log().count(QStringLiteral("pending queue overflow (>200 chunks) — drop head")), 5);
    resolveOpen();
    ASSERT_NE(strategy->session(), nullptr);
    EXPECT_EQ(strategy->session()->drafter().totalSamples(), 200 * kChunkSamples);
    EXPECT_TRUE(log().contains(QStringLiteral(", prefill_seeded=0smp, pending_drained=200")));
    EXPECT_TRUE(strategy->tickTimerRunning());
}

// Each opening belongs to a generation, and stop moves on to the next one. The drafter that
// arrives afterwards is of generation 1 while 2 is current, so the strategy must close it: no
// session will own it, and its file would otherwise remain.
TEST_F(LongStrategyTest, ADisposeWhileOpeningClosesTheLateDrafterAndMakesNoSession) {
    holdOpen = true;
    make();
    strategy->start();
    strategy->pushAudio(chunk(kChunkSamples));
    strategy->stop();
    resolveOpen();
    EXPECT_EQ(strategy->session(), nullptr);
    EXPECT_TRUE(log().contains(QStringLiteral("stale open ignored: gen=1 current=2 — closing drafter")));
    EXPECT_TRUE(spills().isEmpty()) << "the late drafter's file is deleted";
}

// Stable partials contain only committed words. Previews show the committed words followed by the
// tail and pass through the deduplication, which holds back small changes for a while. Three
// ticks, at 3000, 3500 and 4000 ms, show a preview, a commit with its preview suppressed, and the
// delayed preview.
TEST_F(LongStrategyTest, TicksPublishCommittedWordsAsStableAndTheTailAsAThrottledPreview) {
    make();
    strategy->start();
    decoder.script = {{tw("раз", 100, 500, 0.8), tw("два", 600, 1000, 0.6), tw("три", 3000, 3500, 0.4)},
                      {tw("раз", 100, 500, 0.8), tw("два", 600, 1000, 0.6), tw("тру", 3000, 3500, 0.4)}};
    speak(3000);  // ticks every 500 ms: cold, then too short until the 3 s window at 3000 ms
    ASSERT_EQ(decoder.calls.size(), 1);
    ASSERT_EQ(partials.size(), 1);
    // Nothing is committed yet, so the confidence is the mean over all three words, 0.6, and the
    // committed count is 0.
    EXPECT_EQ(partials[0], (PartialResult{u"раз два три"_s, (0.8 + 0.6 + 0.4) / 3, false, 0, std::nullopt}));
    speak(500);
    ASSERT_EQ(decoder.calls.size(), 2);
    ASSERT_EQ(partials.size(), 2) << "a one-letter change 500 ms later is held back";
    // The stable partial averages its own two words: (0.8 + 0.6) / 2 = 0.7. The third word changed
    // from "три" to "тру" between the decodes, so it can't be part of it.
    EXPECT_EQ(partials[1], (PartialResult{u"раз два"_s, 0.7, true, 2, u"раз два"_s}));
    // Two of the three heard words agree with the decode before, and the third is the one ns
    // counts. The wall time is 0 because the manual clock stands still during a decode.
    EXPECT_TRUE(log().contains(
        u"[LONG] tick#2 audio=[0..3500]ms raw=3 la2match=2/3 commit=+2 cum=2 cur=1000ms hyp=1 rej={ns:1} wall=0ms"_s))
        << log().toStdString();
    speak(500);
    ASSERT_EQ(partials.size(), 3) << "more than 800 ms later it shows";
    // The text joins committed words and tail, while the confidence of 0.4 is that of the tail
    // alone. The last preview went out at 3000 ms, so at 4000 ms the 800 ms are over.
    EXPECT_EQ(partials[2], (PartialResult{u"раз два тру"_s, 0.4, false, 2, u"раз два"_s}));
    EXPECT_EQ(strategy->dedup().suppressed(), 1);
    // The script is used up and the second answer comes again. Its first two words are already
    // committed, and the third now agrees with the previous decode but ends at 3500 ms of 4000, so
    // it is held at the edge.
    EXPECT_TRUE(log().contains(u"[LONG] tick#3 audio=[0..4000]ms raw=3 la2match=1/1 commit=+0 cum=2 cur=1000ms hyp=1 rej={cur:2,lc:1,edge:1}"_s))
        << log().toStdString();
}

// The exception of a decode must not escape from the timer or stop it. It is logged, and the tick
// 500 ms later decodes as usual.
TEST_F(LongStrategyTest, AFailedTickIsLoggedAndTheNextOneDecodes) {
    make();
    strategy->start();
    decoder.fail = true;
    speak(3000);
    EXPECT_TRUE(log().contains(QStringLiteral("[LONG] tick failed: native decode failed")));
    decoder.fail = false;
    decoder.script = {{tw("раз", 100, 500)}};
    const int before = int(decoder.calls.size());
    speak(500);
    EXPECT_GT(decoder.calls.size(), before);
    EXPECT_FALSE(partials.isEmpty());
}

// The trigger name decides what follows the final: "endSegment" opens a new session with its own
// spill for the speech to come, "endStream" opens none. Both delete the finished session's spill.
// The words are committed by the ticks at 3000 and 3500 ms, before the first finish.
TEST_F(LongStrategyTest, EndSegmentOpensTheNextSessionAndSpillAndEndStreamLeavesNone) {
    make();
    strategy->start();
    decoder.script = {{tw("раз", 100, 500), tw("два", 600, 1000)}};
    speak(4020);
    ASSERT_EQ(spills().size(), 1);
    const QString first = spills().first();
    FinalResult f = awaitFuture(strategy->finish(QStringLiteral("endSegment")));
    EXPECT_EQ(f.text, QStringLiteral("раз два"));
    EXPECT_EQ(f.end, microseconds(4020000));
    EXPECT_EQ(f.decodeType, SttDecodeType::whisper);
    ASSERT_NE(strategy->session(), nullptr);
    ASSERT_EQ(spills().size(), 1);
    EXPECT_NE(spills().first(), first) << "a new session, a new spill file";
    f = awaitFuture(strategy->finish(QStringLiteral("endStream")));
    // The session opened after the segment received no audio, so its final is empty, yet it is
    // still delivered.
    EXPECT_EQ(f.text, QString());
    EXPECT_EQ(strategy->session(), nullptr);
    EXPECT_TRUE(spills().isEmpty());
    // A further finish with no session must still complete its future, as a caller waiting on it
    // would otherwise hang; the skip is noted in the log.
    f = awaitFuture(strategy->finish(QStringLiteral("endStream")));
    EXPECT_TRUE(log().contains(QStringLiteral("finalize skipped (trigger=endStream): no active session")));
    EXPECT_EQ(strategy->session(), nullptr);
}

TEST_F(LongStrategyTest, AFinalTheGuardRejectsStillDeliversTheCommittedWords) {
    make();
    strategy->start();
    // Committed "спасибо"; with its tail the whole text is a known
    // hallucination, which the guard rejects.
    const QList<TimedWord> words{tw("спасибо", 100, 500), tw("за", 3600, 3700), tw("просмотр", 3700, 3800)};
    // The ticks at 3000 and 3500 ms use up both answers and commit the first word. The other two
    // are timed beyond the 3500 ms of audio, so the edge keeps them in the tail until the stop.
    decoder.script = {words, words};
    speak(3500);
    ASSERT_EQ(strategy->session()->committedText(), QStringLiteral("спасибо"));
    const FinalResult f = awaitFuture(strategy->finish(QStringLiteral("endStream")));
    // The whole text is 7 + 1 + 2 + 1 + 8 = 19 characters and the guard leaves none of it. The
    // committed word was already shown as stable text, so the final falls back to it and drops
    // just the tail.
    EXPECT_EQ(f.text, QStringLiteral("спасибо")) << log().toStdString();
    // The fourth decode: the 2.5 s of speech between "спасибо" and "за", heard again.
    EXPECT_TRUE(log().contains(u"[LONG] FINAL: raw_len=19 filtered_len=0 (commits=1, tail=2, inferences=4, drafter_audioMs=3500)"_s));
}

// A recogniser that hears what its window holds: every sample carries the
// second it was spoken in, and second k says "слово<k>" from k s + 200 ms to
// k s + 700 ms (a word the window cuts is not heard). Ending on the prompt,
// it hears only the first 2.5 s of a prompted window past the start: the
// committed words it hears again, as whisper now and then does. Stopping
// short, it hears no more than the first stopsAfterMs of any window, as
// whisper now and then ends a long window seconds before its audio does.
// A window longer than skipsLongerThanMs is heard with the seconds
// [skipFromMs, skipToMs) left out, as whisper now and then skips through a
// long window. Samples below 0 are a pause: no word.
struct HearingDecoder {
    bool endsOnThePrompt = false;
    qint64 stopsAfterMs = 0;
    qint64 skipsLongerThanMs = 0;
    qint64 skipFromMs = 0;
    qint64 skipToMs = 0;
    QList<std::pair<microseconds, std::size_t>> windows;  // offset, samples
    LongWhisperSlidingSession::WindowDecoder fn() {
        return [this](std::span<const float> s, microseconds offset, const std::optional<QString>& prompt) {
            // Every window is noted, including decodes of skipped speech, so that tests can check
            // the 30 s limit on all of them.
            windows << std::pair{offset, s.size()};
            QList<TimedWord> words;
            const qint64 fromMs = offset.count() / 1000;
            qint64 toMs = fromMs + qint64(s.size()) / 16;
            // Both conditions matter: a window from the start of the dictation is heard whole, and
            // so is a decode without a prompt. The latter is how a second decode of the skipped
            // speech can recover what the prompted one left out.
            if (endsOnThePrompt && prompt && fromMs > 0) toMs = std::min(toMs, fromMs + 2500);
            if (stopsAfterMs > 0) toMs = std::min(toMs, fromMs + stopsAfterMs);
            // A word counts when it ends within the heard part. With 2500 ms heard from 0, the
            // words of seconds 0 and 1 are there, while the one of second 2 would end at 2700 and
            // is left out.
            for (qint64 k = 0; k * 1000 + 700 <= toMs; ++k) {
                if (k * 1000 + 200 < fromMs) continue;
                // The middle of the word, 450 ms into its second, decides what is heard. The index
                // stays inside the window because the word starts no earlier than the window and
                // ends no later.
                const float heard = s[std::size_t((k * 1000 + 450 - fromMs) * 16)];
                if (heard < 0) continue;
                // The length of the whole window is compared, not the part left after the cuts
                // above. A second decode over a shorter stretch of the same seconds therefore
                // hears them.
                if (skipsLongerThanMs > 0 && qint64(s.size()) / 16 > skipsLongerThanMs && k * 1000 >= skipFromMs &&
                    k * 1000 < skipToMs) {
                    continue;
                }
                // The number comes from the sample and the time from the offset. If a window were
                // cut from the wrong place in the audio, the two would disagree and a wrong word
                // would appear in the text.
                words << TimedWord{u"слово"_s + QString::number(int(heard)), microseconds((k * 1000 + 200) * 1000),
                                     microseconds((k * 1000 + 700) * 1000), 0.9, true};
            }
            return WhisperDecodeResult{words};
        };
    }
};

// The audio of seconds [fromMs, toMs) in 30 ms chunks, each sample the second it lies in.
QList<AudioChunk> spokenSeconds(qint64 fromMs, qint64 toMs) {
    QList<AudioChunk> out;
    // The loop counts in samples, so i is also the position in the whole dictation. The last chunk
    // is shorter when the span isn't a multiple of 30 ms.
    for (qint64 i = fromMs * 16; i < toMs * 16; i += kChunkSamples) {
        AudioChunk c = chunk(int(std::min<qint64>(kChunkSamples, toMs * 16 - i)));
        // The integer division gives every sample of a second the same whole number: samples
        // 16,000 to 31,999 are all 1. A caller turns a stretch into a pause by overwriting it with
        // a negative value.
        for (qsizetype j = 0; j < c.samples.size(); ++j) c.samples[j] = float((i + j) / 16000);
        out << c;
    }
    return out;
}

// The same property is checked over ten ways of falling behind: the final text must hold each
// spoken word once, in order, and no window may exceed 30 s. Because words carry their second, a
// lost or doubled one is visible directly in the text.
TEST_F(LongStrategyTest, DecodesThatFallBehindTheSpeechLoseAndRepeatNoWord) {
    // A dictation moved from the short road with its first 15 s (or none),
    // then audio that queued behind the short road's slow decodes arriving
    // at once, then speech at its pace with a tick per tickEveryMs of it
    // (0: none until the stop).
    struct Row {
        const char* name;
        qint64 prefillMs;
        qint64 backlogMs;
        qint64 pacedMs;
        qint64 tickEveryMs;
        bool endsOnThePrompt = false;
        qint64 stopsAfterMs = 0;
    };
    const QList<Row> rows = {
        {"decodes in time", 15000, 0, 28000, 500},
        {"slow previews before migration lose no word", 15000, 12000, 16000, 9000},
        {"no decode between the migration and the stop", 15000, 28000, 0, 0},
        {"three minutes with a decode per 40 s", 0, 0, 180000, 40000},
        {"two minutes of backlog, then ticks in time", 15000, 105000, 10000, 500},
        {"a recogniser that ends on the prompt, in time", 15000, 0, 28000, 500, true},
        {"a recogniser that ends on the prompt, behind", 15000, 60000, 0, 0, true},
        {"a recogniser that stops 20 s into a window, no decode before the stop", 15000, 28000, 0, 0, false, 20000},
        {"a recogniser that stops 20 s into a window, a decode per 40 s", 0, 0, 100000, 40000, false, 20000},
        {"a recogniser that stops 20 s into a window, in time", 15000, 0, 28000, 500, false, 20000},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        HearingDecoder hearing;
        hearing.endsOnThePrompt = row.endsOnThePrompt;
        hearing.stopsAfterMs = row.stopsAfterMs;
        strategy = std::make_unique<LongContinuousStrategy>(hearing.fn(), spill, HallucinationGuard(), &scriptedPrompt,
                                                            logger, 500, clock);
        // Rows without a prefill pass no value at all, and not an empty vector, as a dictation
        // does that begins in the long session.
        std::optional<std::vector<float>> prefill;
        if (row.prefillMs > 0) {
            prefill.emplace();
            for (const AudioChunk& c : spokenSeconds(0, row.prefillMs)) prefill->insert(prefill->end(), c.samples.begin(), c.samples.end());
        }
        strategy->openSession(std::move(prefill));
        const qint64 pacedFrom = row.prefillMs + row.backlogMs;
        // The clock doesn't move during this loop, so no tick comes and the entire backlog waits
        // undecoded.
        for (const AudioChunk& c : spokenSeconds(row.prefillMs, pacedFrom)) strategy->pushAudio(c);
        qint64 sinceTick = 0;
        for (const AudioChunk& c : spokenSeconds(pacedFrom, pacedFrom + row.pacedMs)) {
            strategy->pushAudio(c);
            sinceTick += c.samples.size() / 16;
            // Advancing by one 500 ms interval releases a tick whatever amount of audio came
            // before it, which imitates slow decodes without waiting. Chunks are 30 ms, so a 500
            // ms spacing really means a tick after each 510 ms.
            if (row.tickEveryMs > 0 && sinceTick >= row.tickEveryMs) {
                sinceTick = 0;
                clock->advance(milliseconds(500));
            }
        }
        const FinalResult f = awaitFuture(strategy->finish(u"endStream"_s));
        QStringList expected;
        // A word is expected if it ends within the audio. For 43 s that is second 0 to second 42,
        // or 43 words.
        for (qint64 k = 0; k * 1000 + 700 <= pacedFrom + row.pacedMs; ++k) expected << u"слово"_s + QString::number(k);
        EXPECT_EQ(f.text, expected.join(u' '));
        for (const auto& [offset, samples] : hearing.windows) {
            EXPECT_LE(samples, std::size_t(480000)) << "a window at " << offset.count() << " us";
        }
        EXPECT_TRUE(spills().isEmpty());
    }
}

TEST_F(SessionTest, AWindowBehindTheMemoryIsReadBackFromTheSpill) {
    HearingDecoder hearing;
    session = std::make_unique<LongWhisperSlidingSession>(
        hearing.fn(), SessionAudioDrafter::open(root.filePath(QStringLiteral("sessions")), QStringLiteral("1-c")),
        &scriptedPrompt, clock);
    // All 70 s arrive before the first tick. Memory then holds the seconds from 40 on, so the
    // first window must come completely from the file.
    for (const AudioChunk& c : spokenSeconds(0, 70000)) session->append(c);
    SessionTickResult r = session->tick();
    ASSERT_TRUE(r.decoded);
    EXPECT_EQ(r.windowStart, microseconds(0)) << "nothing committed: the oldest speech first";
    EXPECT_EQ(r.windowEnd, microseconds(30000000));
    EXPECT_EQ(r.rawWords->first().text, u"слово0"_s) << "the spill's first second, no longer in memory";
    r = session->tick();
    // The window ends at 30,000 ms. The word of second 26 ends 3300 ms before that and commits;
    // the one of second 27 ends 2300 ms before and waits.
    EXPECT_EQ(r.newlyCommitted.size(), 27) << "two decodes of the same window agree up to its edge";
    EXPECT_EQ(r.newlyCommitted.last().text, u"слово26"_s);
    r = session->tick();
    // The committed end is 26,700 ms, and the window steps back 2500 ms from it. The word of
    // second 24 begins exactly at that point and is therefore still heard.
    EXPECT_EQ(r.windowStart, microseconds(24200000));
    EXPECT_EQ(r.rawWords->first().text, u"слово24"_s);
}

// A negative duration is not recorded. With 1 to 100 in the window, p50 is 51, the upper of the
// two middle values. The next sample pushes out the 1, so the mean is (5050 - 1 + 1000) / 100 =
// 60.49, while n keeps counting past the window.
TEST(DecodeStatsTest, TheWindowKeepsTheLast100AndP95IsThe95thSmallest) {
    DecodeStats s;
    s.add(-5);
    EXPECT_EQ(s.count(), 0);
    for (int i = 1; i <= 100; ++i) s.add(i);
    DecodeStats::Summary sum = s.summary();
    EXPECT_EQ(sum.p95, 95);
    EXPECT_EQ(sum.p50, 51);
    s.add(1000);
    sum = s.summary();
    EXPECT_EQ(sum.n, 101);
    EXPECT_EQ(sum.window, 100);
    EXPECT_EQ(sum.max, 1000);
    EXPECT_EQ(sum.toString(), QStringLiteral("DecodeStats(n=101 window=100 p50=52ms p95=96ms max=1000ms mean=60.5ms)"));
}

// An identical text is held back however much time has passed. A small change has to wait until
// more than 800 ms after the last emitted text: 800 is too early, 801 is enough. A larger change
// goes out at once, as the four characters added just 99 ms later do.
TEST(PartialDedupTest, IdenticalAlwaysSmallChangesOnlyAfter800ms) {
    PartialDedup d;
    EXPECT_TRUE(d.shouldEmit(u"привет мир"_s, 0));
    EXPECT_FALSE(d.shouldEmit(u"привет мир"_s, 5000));
    EXPECT_FALSE(d.shouldEmit(u"привет мир!"_s, 800));
    EXPECT_TRUE(d.shouldEmit(u"привет мир!"_s, 801));
    EXPECT_TRUE(d.shouldEmit(u"привет мир! как"_s, 900));
    // The two held back are the repeat at 5000 and the added exclamation mark at 800. Neither
    // moved the reference time, or the call at 801 would have been refused as well.
    EXPECT_EQ(d.suppressed(), 2);
    EXPECT_EQ(PartialDedup::editDistance(u"kitten"_s, u"sitting"_s), 3);
}

// The seam check of the speech cases: a phrase said twice is a doubling,
// not only a word said twice; the speech's own repeats are none.
TEST(TranscriptSeamsTest, APhraseSaidTwiceAtASeamIsDoubledAndALostPairIsLost) {
    // The reference itself says "more" and "he" twice, so a check that merely counted repeated
    // words would report a correct transcript.
    const QString reference = u"had he married a more amiable woman he might have been made still more respectable than he was"_s;
    EXPECT_EQ(transcriptSeamFaults(reference, u"Had he married a more amiable woman, he might have been made still more "
                                               u"respectable than he still more respectable than he was."_s),
              QStringList{u"doubled: still more respectable than he"_s});
    EXPECT_EQ(transcriptSeamFaults(reference, u"had he married a more amiable woman he he might have been made still more "
                                               u"respectable than he was"_s),
              QStringList{u"doubled: he"_s});
    // Here "respectable" alone is missing, and the check stays silent: a loss is reported from two
    // neighbouring words on, since one absent word may be a plain mishearing.
    EXPECT_EQ(transcriptSeamFaults(reference, u"had he married a more amiable woman he might have been made still more "
                                               u"than he was"_s),
              QStringList());
    // Three words in a row are gone, and each neighbouring pair among them is reported, which
    // gives two overlapping entries.
    EXPECT_EQ(transcriptSeamFaults(reference, u"had he married a more amiable woman he might have been made than he was"_s),
              (QStringList{u"lost: still more"_s, u"lost: more respectable"_s}));
    // An amount said again in words is doubled too.
    EXPECT_EQ(transcriptSeamFaults(u"The total comes to $42.50. Send me the report by Friday."_s,
                                   u"The total comes to $42.50. 42 dollars and 50 cents. Send me the report by Friday."_s),
              QStringList{u"doubled: 42 dollars 50 cents"_s});
    // Both sides are folded to the same number before the comparison, so a different spelling of
    // an amount is neither a loss nor a doubling. Hyphens are treated alike in the next case.
    EXPECT_EQ(transcriptSeamFaults(u"I need forty two boxes"_s, u"I need 42 boxes"_s), QStringList());
    EXPECT_EQ(transcriptSeamFaults(u"unless to be rather cold hearted and rather selfish is to be ill disposed"_s,
                                   u"Unless to be rather cold-hearted and rather selfish is to be ill-disposed."_s),
              QStringList());
    // Russian is read as well (it once came out as no words at all), ё as е.
    const QString russian = u"Посылка пришла сегодня днём, но коробка была помята."_s;
    EXPECT_EQ(transcriptSeamFaults(russian, u"Посылка пришла сегодня днем, но коробка, но коробка была помята."_s),
              QStringList{u"doubled: но коробка"_s});
    EXPECT_EQ(transcriptSeamFaults(russian, u"Посылка пришла, но коробка была помята."_s),
              QStringList{u"lost: сегодня днем"_s});
}

// A sentence counts as pasted when at least half of its words are in their
// place, so one misheard word does not miss it and a lost half does.
TEST(TranscriptSeamsTest, ASentenceIsMissingWhenLessThanHalfOfItIsInItsPlace) {
    const QStringList said{u"Hi Sarah, I will send you the report after the meeting."_s, u"Yes, that works for me."_s,
                           u"Можно перенести наш звонок на четверг?"_s};
    struct Row {
        const char* name;
        QString pasted;
        QStringList missing;
    };
    // Of the five words in "Yes, that works for me." just "for me" remains, two of five, so it is
    // missing. In the Russian sentence two of six are in place. One misheard name among twelve
    // words leaves the first sentence well above half.
    const QList<Row> rows{
        {"all there, one word misheard",
         u"Hi Sara, I will send you the report after the meeting. Yes, that works for me. Можно перенести наш звонок на четверг?"_s,
         {}},
        {"the short one lost at a seam",
         u"Hi Sarah, I will send you the report after the meeting. for me. Можно перенести наш звонок на четверг?"_s,
         {said[1]}},
        {"the Russian one misheard through", u"Hi Sarah, I will send you the report after the meeting. Yes, that works for me. Можно нас на вечер"_s,
         {said[2]}},
    };
    for (const Row& row : rows) EXPECT_EQ(missingSentences(said, row.pasted), row.missing) << row.name;
}

// A sentence is dropped when most of its words are gone, not when the model
// misheard them.
TEST(TranscriptSeamsTest, ASentenceIsDroppedWhenMostOfItsWordsAreGone) {
    const QStringList said{u"Hi Sarah, I will send you the report after the meeting."_s, u"Yes, that works for me."_s,
                           u"Отправь счёт в бухгалтерию до пятницы."_s};
    struct Row {
        const char* name;
        QString pasted;
        QStringList dropped;
    };
    // In the misheard Russian row just two of six words match, less than half, but other words
    // stand where the rest should be, so nothing was dropped. In the last row nothing stands
    // there, and the sentence is reported.
    const QList<Row> rows{
        {"all there", u"Hi Sarah, I will send you the report after the meeting. Yes, that works for me. "
                      u"Отправь счёт в бухгалтерию до пятницы."_s,
         {}},
        {"the short one lost at a seam",
         u"Hi Sarah, I will send you the report after the meeting. for me. Отправь счёт в бухгалтерию до пятницы."_s,
         {said[1]}},
        {"the Russian one misheard", u"Hi Sarah, I will send you the report after the meeting. Yes, that works for me. "
                                     u"Отпрощу Двух Галтерию до пятницы."_s,
         {}},
        {"the Russian one gone", u"Hi Sarah, I will send you the report after the meeting. Yes, that works for me."_s,
         {said[2]}},
    };
    for (const Row& row : rows) EXPECT_EQ(droppedSentences(said, row.pasted), row.dropped) << row.name;
}

// ---------------------------------------------------------------- joins of minutes of dictation

// A commit of words whisper crowded behind the cursor moves the cursor past
// them all the same, and the words after it.
TEST(CommittedTranscriptTest, EveryAppendMovesTheCursorToTheEndOfItsWords) {
    struct Row {
        const char* name;
        QList<TimedWord> before;
        QList<TimedWord> words;
        int cursorMs;
        QList<int> startsMs;
    };
    // In the second row the cursor is at 30,500 ms. "by" lasts 150 ms and is placed at 30,500 to
    // 30,650, and "Friday." with its 450 ms follows up to 31,100. A word without length receives
    // 20 ms, so that an append moves the cursor in that case too.
    const QList<Row> rows{
        {"words after the cursor keep their times", {tw("send", 0, 400)}, {tw("me", 500, 700), tw("the", 700, 800)},
         800, {500, 700}},
        // The run that pasted "by Friday" nowhere: committed at 29.7-30.3 s
        // with the cursor at 30.5 s, the tick left the cursor where it was.
        {"words behind the cursor are placed after it with their lengths",
         {tw("report", 29800, 30500)},
         {tw("by", 29700, 29850), tw("Friday.", 29850, 30300)}, 31100, {30500, 30650}},
        {"a word without length still moves it", {tw("send", 0, 400)}, {tw("me", 400, 400)}, 420, {400}},
    };
    for (const Row& row : rows) {
        CommittedTranscript t;
        t.append(row.before);
        const microseconds was = t.cursor();
        // append returns the words with the times they were given, which may differ from those
        // passed in. Whoever uses the times afterwards has to take the returned list.
        const QList<TimedWord> placed = t.append(row.words);
        EXPECT_GT(t.cursor(), was) << row.name;
        EXPECT_EQ(t.cursor(), placed.last().end) << row.name;
        EXPECT_EQ(t.cursor().count() / 1000, row.cursorMs) << row.name;
        QList<int> starts;
        for (const TimedWord& w : placed) starts << int(w.start.count() / 1000);
        EXPECT_EQ(starts, row.startsMs) << row.name;
    }
    CommittedTranscript t;
    t.append({tw("a", 0, 500), tw("c", 3000, 3500)});
    // fill puts words into a gap in the order of time without touching the cursor. The skip to
    // 2000 ms lies behind the cursor at 3500 and so has no effect.
    t.fill({tw("b", 1000, 1500)});
    t.skipTo(microseconds(2000000));
    EXPECT_EQ(t.text(), u"a b c"_s) << "a gap's words go in their place";
    EXPECT_EQ(t.cursor(), microseconds(3500000)) << "neither a fill nor a skip moves it back";
}

// Folding turns digits, currency signs and number words, English or Russian, into one common form,
// so that two decodes spelling an amount differently can be compared. An "and" within an amount
// disappears; the one in "Rock and roll" must remain.
TEST(SpokenNumbersTest, AmountsSaidEitherWayFoldAlike) {
    const QList<std::pair<QString, QString>> same{
        {u"$42.50"_s, u"42 dollars and 50 cents"_s},
        {u"$42.50."_s, u"forty-two dollars and fifty cents"_s},
        {u"42"_s, u"forty two"_s},
        {u"1,250"_s, u"one thousand two hundred and fifty"_s},
        {u"105"_s, u"one hundred and five"_s},
        {u"50%"_s, u"fifty percent"_s},
        {u"42"_s, u"сорок два"_s},
        {u"2500"_s, u"две тысячи пятьсот"_s},
        {u"€3"_s, u"three euros"_s},
    };
    for (const auto& [a, b] : same) EXPECT_EQ(SpokenNumbers::foldText(a), SpokenNumbers::foldText(b)) << a.toStdString();
    EXPECT_EQ(SpokenNumbers::foldText(u"The total comes to $42.50."_s),
              (QStringList{u"the"_s, u"total"_s, u"comes"_s, u"to"_s, u"42"_s, u"dollars"_s, u"50"_s, u"cents"_s}));
    EXPECT_EQ(SpokenNumbers::foldText(u"one two, Rock and roll"_s),
              (QStringList{u"1"_s, u"2"_s, u"rock"_s, u"and"_s, u"roll"_s}))
        << "a number word after a unit starts a new number; an \"and\" outside one stays";
    // A single written word can fold into several, so each folded word remembers the index of its
    // source. "$42.50" gives four of them, all pointing to word 1.
    const SpokenNumbers::Folded f = SpokenNumbers::fold({u"to"_s, u"$42.50"_s, u"Send"_s});
    EXPECT_EQ(f.words, (QList<int>{0, 1, 1, 1, 1, 2}));
    // Three folded words, "to 42 dollars", end in the middle of "$42.50". The count is rounded up
    // to two source words, because a part of a written word can't be committed. Five folded words
    // end exactly after it and also give two.
    EXPECT_EQ(f.wordsIn(3, 3), 2) << "a match that ends inside a word takes it whole";
    EXPECT_EQ(f.wordsIn(5, 3), 2);
}

// The joins of a 102 s dictation (its recorded window results): the amount
// committed twice in two spellings, and the words whisper placed before the
// committed end while mishearing the committed ones it heard again.
TEST(CommitPolicyTest, ReheardWordsMatchByTimeAndTextAmountsFolded) {
    const QList<TimedWord> amount{tw("The", 10000, 10200), tw("total", 10200, 10600), tw("comes", 10600, 10900),
                                  tw("to", 10900, 11000), tw("$42.50.", 11000, 12600)};
    const QList<TimedWord> amountInWords{tw("The", 10000, 10200),  tw("total", 10200, 10600),
                                         tw("comes", 10600, 10900), tw("to", 10900, 11000),
                                         tw("42", 11000, 11400),    tw("dollars", 11400, 11800),
                                         tw("and", 11800, 11900),   tw("50", 11900, 12200),
                                         tw("cents.", 12200, 12600)};
    const QList<TimedWord> sendMe{tw("Send", 13200, 13500), tw("me", 13500, 13600), tw("the", 13600, 13700),
                                  tw("report", 13700, 14100), tw("by", 14100, 14300), tw("Friday.", 14300, 14900)};
    const QList<TimedWord> report{tw("Please", 27600, 28000), tw("send", 28000, 28500), tw("me", 28800, 29000),
                                  tw("the", 29000, 29200), tw("report", 29200, 30500)};
    struct Row {
        const char* name;
        QList<TimedWord> committed;
        QList<TimedWord> decode;
        QStringList expected;
    };
    // The last two rows differ in time. "report" is heard again within the span where it was
    // committed and is cut; "three" comes 800 ms after the committed one ended and counts as newly
    // spoken, although the text is the same.
    const QList<Row> rows{
        {"$42.50 heard again as words",
         amount,
         QList<TimedWord>{tw("42", 11100, 11500), tw("dollars", 11500, 11900), tw("and", 11900, 12000),
                          tw("50", 12000, 12300), tw("cents.", 12300, 12700)} +
             sendMe,
         {u"Send"_s, u"me"_s, u"the"_s, u"report"_s, u"by"_s, u"Friday."_s}},
        {"words heard again as $42.50", amountInWords, QList<TimedWord>{tw("$42.50.", 11100, 12700)} + sendMe,
         {u"Send"_s, u"me"_s, u"the"_s, u"report"_s, u"by"_s, u"Friday."_s}},
        {"forty two heard again as 42",
         {tw("I", 5000, 5200), tw("need", 5200, 5500), tw("forty", 5500, 5900), tw("two", 5900, 6300)},
         {tw("42", 5600, 6300), tw("boxes", 6400, 6900), tw("by", 7000, 7200), tw("Monday.", 7200, 7800)},
         {u"boxes"_s, u"by"_s, u"Monday."_s}},
        {"\"the report\" misheard as \"a report\", the new words placed before the committed end",
         report,
         {tw("me", 28700, 28900), tw("a", 28900, 29100), tw("report", 29100, 29700), tw("by", 29700, 29850),
          tw("Friday.", 29850, 30300), tw("Baker", 30900, 31300), tw("Street", 31300, 31700), tw("at", 31800, 31900),
          tw("noon.", 31900, 32500)},
         {u"by"_s, u"Friday."_s, u"Baker"_s, u"Street"_s, u"at"_s, u"noon."_s}},
        {"one committed word heard again where it was said",
         report,
         {tw("report", 29300, 30400), tw("by", 30600, 30800), tw("Friday.", 30800, 31400)},
         {u"by"_s, u"Friday."_s}},
        {"one committed word said again later is new speech",
         {tw("I", 5000, 5200), tw("need", 5200, 5500), tw("three", 5500, 6000)},
         {tw("three", 6800, 7200), tw("more", 7200, 7500), tw("days.", 7500, 8000)},
         {u"three"_s, u"more"_s, u"days."_s}},
    };
    for (const Row& row : rows) {
        const microseconds end = row.committed.last().end;
        // The decode is passed as its own predecessor, so all of its words agree, and the audio
        // ends at 40 s, 7.5 s after the latest word. Agreement and edge thus play no part, and the
        // result depends solely on which words are recognised as committed.
        const CommitDecision d = CommitPolicy::evaluate(end, row.decode, row.decode, {}, microseconds(40000000), row.committed);
        EXPECT_EQ(texts(d.committed), row.expected) << row.name;
        EXPECT_TRUE(d.pending.isEmpty()) << row.name;
    }
}

// The tick of the 102 s run that committed "by Friday." and left the cursor:
// whisper skipped the re-heard audio and placed the new words before the
// committed end. Every commit now moves the cursor to the end of its words.
TEST_F(SessionTest, ATickThatCommitsWordsMovesTheCursorToTheirEnd) {
    const QList<TimedWord> report{tw("Please", 6000, 6400), tw("send", 6400, 6800), tw("me", 6800, 7000),
                                  tw("the", 7000, 7200), tw("report", 7200, 8500)};
    // All these times lie before the committed end of 8500 ms, yet within the next window, which
    // starts at 8500 - 2500 = 6000 ms. None of the words was committed before, so they are new
    // speech in spite of their times.
    const QList<TimedWord> crowded{tw("by", 6200, 6350), tw("Friday.", 6350, 6800), tw("Baker", 7000, 7400),
                                   tw("Street", 7400, 7800)};
    decoder.script = {report, report, crowded, crowded};
    // The last word of the report ends 2600 ms before the end of this audio, just far enough for
    // the second tick to commit it.
    speak(11100);
    session->tick();
    SessionTickResult r = session->tick();
    ASSERT_EQ(r.committedUntil, microseconds(8500000));
    speak(30);
    session->tick();
    r = session->tick();
    ASSERT_EQ(texts(r.newlyCommitted), (QStringList{u"by"_s, u"Friday."_s, u"Baker"_s, u"Street"_s}));
    // The cursor, the returned words and the decision must name the same end. Comparing them with
    // each other catches a case where the words were moved but the decision still carries the
    // decoder's original times.
    EXPECT_EQ(r.committedUntil, r.newlyCommitted.last().end);
    EXPECT_EQ(r.commit->lastCommittedEnd, r.committedUntil);
    EXPECT_GT(r.committedUntil, microseconds(8500000)) << "the cursor left behind the committed words";
    EXPECT_EQ(r.newlyCommitted.first().start, microseconds(8500000)) << "placed after the words before them";
    EXPECT_EQ(session->committedText(), u"Please send me the report by Friday. Baker Street"_s);
}

// The stop of a dictation whose decodes fell behind: everything not yet
// committed in windows of at most 30 s ending at pauses, and the speech a
// window's decode skipped decoded again on its own.
TEST_F(SessionTest, TheStopDecodesEverySpanOfSpeechInWindowsEndingAtPauses) {
    struct Row {
        const char* name;
        qint64 speechMs;  // sentences of this much speech
        qint64 pauseMs;   // and this much pause after each
        qint64 totalMs;
        qint64 skipFromMs = 0;  // a window longer than 20 s skips these seconds
        qint64 skipToMs = 0;
    };
    const QList<Row> rows{
        {"sentences with pauses, a window per 30 s or less", 4500, 1000, 72000},
        {"whisper skips 13 s of the first window", 4500, 1000, 72000, 5000, 18000},
        {"continuous speech, whisper skips 13 s", 60000, 0, 60000, 5000, 18000},
    };
    // Gives every row's spill its own id, as the previous row's session is still open while the
    // next one is constructed.
    int n = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        HearingDecoder hearing;
        // Set for all rows, but in the first one the skipped range runs from 0 to 0 and is empty,
        // so that decoder leaves out nothing.
        hearing.skipsLongerThanMs = 20000;
        hearing.skipFromMs = row.skipFromMs;
        hearing.skipToMs = row.skipToMs;
        session = std::make_unique<LongWhisperSlidingSession>(
            hearing.fn(),
            SessionAudioDrafter::open(root.filePath(u"sessions"_s), u"2-"_s + QString::number(++n)), &scriptedPrompt,
            clock);
        QStringList expected;
        for (AudioChunk c : spokenSeconds(0, row.totalMs)) {
            // What the session already holds is the start of the chunk about to be appended. With
            // 4500 ms of speech and 1000 ms of pause, a chunk at 5000 ms falls in the pause and
            // one at 5500 ms begins the next sentence.
            const qint64 at = qint64(session->drafter().totalSamples()) / 16;
            const bool pause = row.pauseMs > 0 && at % (row.speechMs + row.pauseMs) >= row.speechMs;
            if (pause) {
                // The pause has to be marked twice: the negative samples keep the decoder from
                // hearing a word, and the flag tells the session that it is silence.
                c.samples.fill(-1.0f);
                c.metrics.isSilent = true;
            }
            session->append(c);
        }
        for (qint64 k = 0; k * 1000 + 700 <= row.totalMs; ++k) {
            // This is the same middle point the decoder samples. The word of second 4 is tested at
            // 4450 ms, just inside the first sentence, and is expected; second 5 is tested at 5450
            // ms, in the pause, and is not.
            const qint64 at = k * 1000 + 450;
            if (row.pauseMs == 0 || at % (row.speechMs + row.pauseMs) < row.speechMs) {
                expected << u"слово"_s + QString::number(k);
            }
        }
        const SessionTickResult r = session->finish();
        // Nothing has ticked before finish, so all words come from the stop itself. Committed and
        // pending words are joined, because the text of the dictation is made of both.
        QStringList heard = texts(session->committedWords()) + texts(session->hypothesisWords());
        EXPECT_EQ(heard, expected);
        EXPECT_GE(session->redecodedSpans(), row.skipToMs > 0 ? 1 : 0);
        for (const auto& [offset, samples] : hearing.windows) {
            EXPECT_LE(samples, std::size_t(480000));
            const qint64 endMs = offset.count() / 1000 + qint64(samples) / 16;
            // The pause check is limited to the row that has pauses and no skipped seconds, and
            // the window that closes with the audio itself is exempt. The 30 s limit above holds
            // in all rows.
            if (row.pauseMs == 0 || row.skipToMs > 0 || endMs >= row.totalMs) continue;
            bool inSpeech = false;
            for (const LongWhisperSlidingSession::Span& s : session->speech()) {
                // The comparison is strict on both sides, so a window may end exactly where a
                // stretch of speech starts or stops.
                inSpeech = inSpeech || (microseconds(endMs * 1000) > s.from && microseconds(endMs * 1000) < s.to);
            }
            EXPECT_FALSE(inSpeech) << "a window ends at " << endMs << " ms, inside a sentence";
        }
        Q_UNUSED(r);
    }
}


// Sentences of 4.5 s with a second's pause after each, a tick per 500 ms of
// audio. A sliding window starts inside a sentence, where a join loses or
// doubles words (its words are marked "~" here); once a pause ends a
// sentence, the stretch from the pause before it is decoded on its own
// (prompted with the dictionary's terms only) and its words stand in place
// of the sliding windows' ones. The stop does the
// same for the rest, so every word is there once and clean, and no
// sentence decode starts or ends inside a sentence.
TEST_F(SessionTest, SentencesBetweenPausesAreDecodedOnTheirOwnInPlaceOfTheSlidingWindowsWords) {
    // 33 s are exactly six periods, so the audio ends with a pause and the last sentence is
    // complete.
    constexpr qint64 kSpeechMs = 4500, kPeriodMs = 5500, kTotalMs = 33000;
    auto inPause = [&](qint64 ms) { return ms % kPeriodMs >= kSpeechMs; };
    // Also when one sentence decode hears a single word over its whole
    // stretch: the sliding windows' words for it stand.
    for (const bool oneWordDecode : {false, true}) {
        SCOPED_TRACE(oneWordDecode ? "one decode hears one word" : "every decode hears its words");
        bool spanned = false;
        HearingDecoder hearing;
        // The plain decoder is wrapped, so the test can classify each window by its start before
        // passing on the words.
        const LongWhisperSlidingSession::WindowDecoder heard = hearing.fn();
        QList<std::pair<qint64, qint64>> clean;  // the windows that start in a pause and end before the audio
        int termsOnly = 0;  // decodes prompted with the dictionary's terms alone
        auto decode = [&](std::span<const float> s, microseconds offset, const std::optional<QString>& prompt) {
            // This prompt has no preceding words and the smallest budget. A sliding window gets
            // the same one while nothing is committed, which is why the count is later compared as
            // a minimum and not for equality.
            if (prompt == scriptedPrompt({}, LongSessionPromptPolicy::kMinimumBudget)) ++termsOnly;
            const WhisperDecodeResult r = heard(s, offset, prompt);
            const qint64 fromMs = offset.count() / 1000;
            // The replacement happens once, for a decode after the first 10 s that heard several
            // words. Its one word stretches from its own start to the end of the audio it was
            // given, so by time alone it would appear to cover all the words it should have heard.
            if (oneWordDecode && prompt == scriptedPrompt({}, LongSessionPromptPolicy::kMinimumBudget) &&
                fromMs > 10000 && r.words.size() > 1 && !spanned) {
                // One sentence decode hears a single word over its whole stretch.
                spanned = true;
                TimedWord only = r.words.first();
                only.end = offset + microseconds(qint64(s.size()) * 1000 / 16);
                return WhisperDecodeResult{{only}};
            }
            // A window from 0 or from a pause cannot have cut a sentence at its start, so its
            // words are returned without a mark.
            if (fromMs == 0 || inPause(fromMs)) {
                // The sliding windows end at the audio's end.
                const qint64 toMs = fromMs + qint64(s.size()) / 16;
                if (toMs < session->drafter().audioEnd().count() / 1000 || inPause(toMs)) clean << std::pair{fromMs, toMs};
                return r;
            }
            // Words from a window that starts inside a sentence are marked. If one of them
            // survives into the final text, the comparison shows it, even though the word itself
            // would be right.
            QList<TimedWord> marked = r.words;
            for (TimedWord& w : marked) w.text += u'~';
            return WhisperDecodeResult{marked};
        };
        session = std::make_unique<LongWhisperSlidingSession>(
            decode, SessionAudioDrafter::open(root.filePath(u"sessions"_s), oneWordDecode ? u"3-b"_s : u"3-a"_s), &scriptedPrompt, clock);
        QStringList expected;
        for (qint64 k = 0; k * 1000 + 700 <= kTotalMs; ++k) {
            if (!inPause(k * 1000 + 450)) expected << u"слово"_s + QString::number(k);
        }
        qint64 sinceTick = 0;
        for (AudioChunk c : spokenSeconds(0, kTotalMs)) {
            const qint64 at = qint64(session->drafter().totalSamples()) / 16;
            if (inPause(at)) {
                c.samples.fill(-1.0f);
                c.metrics.isSilent = true;
            }
            session->append(c);
            // The clock follows the audio because the session's silence gate measures its cooldown
            // on it. The ticks don't come from the clock here: they are called directly below.
            clock->advance(milliseconds(30));
            sinceTick += c.samples.size() / 16;
            if (sinceTick >= 500) {
                sinceTick = 0;
                session->tick();
            }
        }
        // Before the stop: the sentences up to the last pause, clean.
        const qint64 anchorMs = session->sentenceAnchor().count() / 1000;
        // The last two periods are allowed to be unsettled, so at 33 s the anchor must have
        // reached at least 22 s.
        EXPECT_GE(anchorMs, kTotalMs - 2 * kPeriodMs);
        // The windows' words that stood for the deaf decode may carry their
        // mark; none is lost.
        const auto seen = [&](QStringList words) {
            // Only the run with the replaced decode may keep marked words, since there the sliding
            // windows' words have to serve. In the other run a remaining mark makes the comparison
            // fail.
            if (oneWordDecode) {
                for (QString& w : words) w.remove(u'~');
            }
            return words;
        };
        QStringList settled;
        for (const TimedWord& w : session->committedWords()) {
            // The middle of the word decides on which side of the anchor it lies. Start and end
            // are in microseconds, so dividing their sum by 2000 gives that middle in
            // milliseconds.
            if ((w.start + w.end).count() / 2000 < anchorMs) settled << w.text;
        }
        // The settled words must be the beginning of the expected ones without a gap. An empty
        // list would satisfy that as well, hence the check after it.
        EXPECT_EQ(seen(settled), expected.mid(0, settled.size()));
        EXPECT_FALSE(settled.isEmpty());
        session->finish();
        EXPECT_EQ(seen(texts(session->committedWords()) + texts(session->hypothesisWords())), expected);
        EXPECT_GE(session->sentenceDecodes(), 5);
        // Not the words before them: handed those, whisper misheard words the
        // sentence alone has right.
        EXPECT_GE(termsOnly, session->sentenceDecodes());
        for (const auto& [fromMs, toMs] : clean) {
            EXPECT_TRUE(fromMs == 0 || inPause(fromMs)) << fromMs;
            EXPECT_TRUE(toMs >= kTotalMs || inPause(toMs)) << "a sentence decode [" << fromMs << ", " << toMs << ") ms ends inside a sentence";
        }
        // Confirms that the replacement really took place; otherwise this run would have tested
        // nothing beyond the first one.
        if (oneWordDecode) EXPECT_TRUE(spanned);
    }
}


// The capture's chunks carry the denoised audio and the voice before the
// noise suppression: the session decodes the voice, as the short road does.
// Here the denoiser left nothing the decoder hears.
TEST_F(LongStrategyTest, TheSessionHearsTheVoiceAsItWasBeforeTheNoiseSuppression) {
    HearingDecoder hearing;
    strategy = std::make_unique<LongContinuousStrategy>(hearing.fn(), spill, HallucinationGuard(), &scriptedPrompt,
                                                        logger, 500, clock);
    strategy->openSession(std::nullopt);
    qint64 sinceTick = 0;
    for (AudioChunk c : spokenSeconds(0, 20000)) {
        // The copy has to be taken before the fill. QList shares its data until one side is
        // changed, so filling samples leaves the copied voice as it was. The decoder hears no word
        // in negative samples, so any text proves that the unsuppressed audio was used.
        c.unsuppressed = c.samples;
        c.samples.fill(-1.0f);
        strategy->pushAudio(c);
        sinceTick += c.samples.size() / 16;
        if (sinceTick >= 1500) {
            sinceTick = 0;
            clock->advance(milliseconds(500));
        }
    }
    const FinalResult f = awaitFuture(strategy->finish(u"endStream"_s));
    QStringList expected;
    for (qint64 k = 0; k * 1000 + 700 <= 20000; ++k) expected << u"слово"_s + QString::number(k);
    EXPECT_EQ(f.text, expected.join(u' '));
}

// Decodes that fall behind real time: a tick per 8 s of speech. The
// dictation says so, says when it caught up, and the stop's text holds
// every word of the backlog.
TEST_F(LongStrategyTest, DecodesBehindRealTimeSayItAndTheStopDecodesTheBacklog) {
    HearingDecoder hearing;
    strategy = std::make_unique<LongContinuousStrategy>(hearing.fn(), spill, HallucinationGuard(), &scriptedPrompt,
                                                        logger, 500, clock);
    // Both values of each signal are kept in order, so the test can check that the first report
    // says behind and the last says caught up.
    QList<std::pair<bool, qint64>> backlog;
    QObject::connect(strategy.get(), &LongContinuousStrategy::backlogChanged,
                     [&](bool behind, qint64 ms) { backlog << std::pair{behind, ms}; });
    strategy->openSession(std::nullopt);
    qint64 sinceTick = 0;
    for (const AudioChunk& c : spokenSeconds(0, 50000)) {
        strategy->pushAudio(c);
        sinceTick += c.samples.size() / 16;
        // With 30 ms chunks the tick comes after each 8010 ms of audio, six times in 50 s. Two
        // decodes must agree before anything is committed, so the uncommitted speech grows past
        // the limit.
        if (sinceTick >= 8000) {
            sinceTick = 0;
            clock->advance(milliseconds(500));
        }
    }
    ASSERT_FALSE(backlog.isEmpty());
    EXPECT_TRUE(backlog.first().first);
    EXPECT_GT(backlog.first().second, LongContinuousStrategy::kBehindMs);
    EXPECT_TRUE(strategy->isBehind());
    EXPECT_TRUE(log().contains(u"[LONG] ⚠ decodes behind real time: backlog="_s)) << log().toStdString();
    // Read before finish, which brings the backlog to 0. No audio follows, so the value must be
    // the very one the stop writes to the log.
    const qint64 left = strategy->backlogMs();
    const FinalResult f = awaitFuture(strategy->finish(u"endStream"_s));
    EXPECT_TRUE(log().contains(u"[LONG] stop decodes the backlog: backlog="_s + QString::number(left) + u"ms, limit="_s +
                               QString::number(LongContinuousStrategy::stopLimitMs(left)) + u"ms"_s))
        << log().toStdString();
    QStringList expected;
    // The last word, that of second 49, ends at 49,700 ms, so all 50 words are expected, including
    // those no tick had committed before the stop.
    for (qint64 k = 0; k * 1000 + 700 <= 50000; ++k) expected << u"слово"_s + QString::number(k);
    EXPECT_EQ(f.text, expected.join(u' '));
    EXPECT_EQ(backlog.last(), (std::pair<bool, qint64>{false, 0})) << "the stop ends the backlog";
    EXPECT_GT(LongContinuousStrategy::stopLimitMs(120000), LongContinuousStrategy::stopLimitMs(0))
        << "the stop's wait grows with the backlog";
}

}  // namespace
