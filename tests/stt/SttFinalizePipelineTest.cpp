/*
 * Checks the last steps between a decoded text and a published final. filterWithGuard drops blank
 * or suspicious text and may shorten repetitions, emit builds the final or refuses to, and
 * isRepeatOfPrevious compares two texts loosely. The steps are called separately here, and each
 * one's log lines are compared as a complete list, so an extra or missing line fails as well.
 */
#include "core/FileLogger.h"
#include "stt/SttFinalizePipeline.h"
#include "support/TestSupport.h"

#include <QTemporaryDir>
#include "support/LogCapture.h"

#include <gtest/gtest.h>

using namespace varnel;
using namespace std::chrono;
using varnel::test::LogCapture;

namespace {

// A debug logger on a temporary file and the messages written to it.
class LogFile {
public:
    LogFile() : logger_(FileLogger::openPath(dir_.filePath(QStringLiteral("debug.log")))) {}
    FileLogger* get() { return logger_.get(); }
    QStringList messages() {
        logger_->flush();
        QStringList out;
        for (const QString& line : test::readTextFile(logger_->path()).split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
            const QString marker = QStringLiteral("[SttFinalizePipeline] ");
            // Drops the prefix up to and including the marker. A line without the marker is kept
            // whole, so an unexpected message shows up in the comparison.
            const qsizetype at = line.indexOf(marker);
            out.append(at < 0 ? line : line.mid(at + marker.size()));
        }
        return out;
    }

private:
    // Must be declared before the logger, whose path is taken from it during construction. The
    // reverse order of destruction also releases the logger before the directory is removed.
    QTemporaryDir dir_;
    std::shared_ptr<FileLogger> logger_;
};

}  // namespace

TEST(SttFinalizePipelineTest, FilterWithGuard) {
    const HallucinationGuard guard;
    LogFile log;
    LogCapture console;

    EXPECT_FALSE(SttFinalizePipeline::filterWithGuard(0us, 2s, guard, QStringLiteral("  "), log.get()));
    EXPECT_FALSE(SttFinalizePipeline::filterWithGuard(0us, 2s, guard, std::nullopt, log.get()));
    // 250 ms with confidence 0 is mumbling.
    EXPECT_FALSE(SttFinalizePipeline::filterWithGuard(1s, 1250ms, guard, QStringLiteral("привет мир"), log.get()));
    // The run of four equal words shrinks to one and the text is kept. No message is expected for
    // this, which is why the list below has only three entries.
    EXPECT_EQ(SttFinalizePipeline::filterWithGuard(1s, 3s, guard, QStringLiteral("да да да да нет"), log.get()),
              QStringLiteral("да нет"));
    // Durations are truncated to whole milliseconds: 299.9 ms is still mumbling.
    EXPECT_FALSE(SttFinalizePipeline::filterWithGuard(0us, 299999us, guard, QStringLiteral("привет мир")));
    // 300 ms exactly is accepted, so the limit itself is not mumbling, while 299999 µs truncates
    // to 299 ms and falls below it.
    EXPECT_TRUE(SttFinalizePipeline::filterWithGuard(0us, 300us * 1000, guard, QStringLiteral("привет мир")));

    EXPECT_EQ(log.messages(), (QStringList{
                                  QStringLiteral("filterWithGuard: empty rawText — nothing to filter"),
                                  QStringLiteral("filterWithGuard: empty rawText — nothing to filter"),
                                  QStringLiteral("filterWithGuard: guard-rejected: Mumbling: confidence=0.00, duration=250ms"),
                              }));
    // Without a logger nothing is written and nothing fails.
    EXPECT_FALSE(SttFinalizePipeline::filterWithGuard(0us, 1s, guard, QString()));
}

TEST(SttFinalizePipelineTest, Emit) {
    LogFile log;
    LogCapture console;
    const auto f = SttFinalizePipeline::emit(SttDecodeType::whisper, 1s, 2500ms, QStringLiteral("привет"), false,
                                             std::nullopt, log.get(), 40ms, 0.8);
    ASSERT_TRUE(f);
    // The duration logged for this result below is 2500 ms less 1000 ms, which gives dur=1500ms,
    // and len=6 is the number of letters.
    EXPECT_EQ(*f, (FinalResult{QStringLiteral("привет"), 0.8, 1s, 2500ms, 40ms, SttDecodeType::whisper, {}, {}}));

    const auto empty = SttFinalizePipeline::emit(SttDecodeType::greedy, 2s, 3s, std::nullopt, true,
                                                 QStringLiteral("guard-rejected"), log.get(), 5ms, 0.9);
    ASSERT_TRUE(empty);
    // An empty final carries confidence 0.0 although 0.9 was passed in. The times and the latency
    // are kept.
    EXPECT_EQ(*empty, (FinalResult{QString(), 0.0, 2s, 3s, 5ms, SttDecodeType::greedy, {}, {}}));

    EXPECT_FALSE(SttFinalizePipeline::emit(SttDecodeType::greedy, 0us, 1s, QString(), false,
                                           QStringLiteral("rms-silence"), log.get()));
    // With no reason given the warning says "empty". No logger is passed either, so this warning
    // reaches the console but not the file: two console lines against one in the log.
    EXPECT_TRUE(SttFinalizePipeline::emit(SttDecodeType::greedy, 0us, 0us, QString(), true));

    EXPECT_EQ(console.lines, (QStringList{
                                   QStringLiteral("[SttFinalizePipeline] WARN empty emit (mustEmit=true): guard-rejected"),
                                   QStringLiteral("[SttFinalizePipeline] WARN empty emit (mustEmit=true): empty"),
                               }));
    // The refusal with mustEmit=false is written to the log file only, while a forced empty final
    // warns in both places.
    EXPECT_EQ(log.messages(), (QStringList{
                                  QStringLiteral("emit: len=6 decodeType=whisper dur=1500ms"),
                                  QStringLiteral("WARN empty emit (mustEmit=true): guard-rejected"),
                                  QStringLiteral("reject (no emit, mustEmit=false): rms-silence"),
                              }));
}

// Case, punctuation and outer spaces do not count. In the second row the comma has no space after
// it and still separates the words; simply deleting it would give one joined word and no match.
// Two empty texts are not a repeat, and one differing letter is enough to make a text new.
TEST(SttFinalizePipelineTest, RepeatOfPrevious) {
    struct Case {
        const char* text;
        const char* previous;
        bool repeat;
    } cases[] = {
        {"Привет, мир!", "привет мир", true},
        {"Привет,мир", "привет мир", true},
        {"привет мир", "", false},
        {"", "", false},
        {"привет мир", "привет миры", false},
        {"  Да...  ", "да", true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(SttFinalizePipeline::isRepeatOfPrevious(QString::fromUtf8(c.text), QString::fromUtf8(c.previous)),
                  c.repeat)
            << c.text << " / " << c.previous;
    }
}
