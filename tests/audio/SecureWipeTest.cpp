/*
 * Runs SecureWipe::wipeFile on real paths in a temporary folder and judges it by three things: the
 * awaited result, what is left on disk and the captured log. The log is the only sign here of the
 * separate passes, since the file is gone by the time it can be looked at. One test varies the
 * file size, the other uses paths that hold no regular file.
 */
#include "support/LogCapture.h"
#include "support/TestSupport.h"

#include "audio/SecureWipe.h"
#include "core/Async.h"

#include <QDir>
#include <QFileInfo>

#include <gtest/gtest.h>

using namespace varnel;
using namespace varnel::test;

namespace {

TEST(SecureWipeTest, WipesInThreePassesAndDeletes) {
    QTemporaryDir dir;
    LogCapture log;
    struct Case {
        const char* name;
        qint64 size;
    };
    // Empty, one byte, exactly one block, a block and a bit, several blocks.
    for (const Case& c : {Case{"empty", 0}, Case{"one byte", 1}, Case{"one block", 65536}, Case{"block and a bit", 65537},
                          Case{"several blocks", 300000}}) {
        SCOPED_TRACE(c.name);
        const QString path = dir.filePath(QString::fromLatin1(c.name));
        ASSERT_TRUE(writeFile(path, QByteArray(static_cast<int>(c.size), 'A')));
        // Drops the lines of the previous size, as the count at the end of the loop must cover
        // this wipe alone.
        log.clear();
        EXPECT_TRUE(awaitFuture(SecureWipe::wipeFile(path)));
        EXPECT_FALSE(QFileInfo::exists(path));
        EXPECT_TRUE(log.has(QStringLiteral("[SecureWipe] wipeFile: ") + path + QStringLiteral(" (") + QString::number(c.size) +
                            QStringLiteral(" bytes, passes=3)")));
        // Passes are numbered from 0, so the last of three reads 2/3.
        EXPECT_TRUE(log.has(QStringLiteral("[SecureWipe] wipeFile: pass 0/3 (zero) done")));
        EXPECT_TRUE(log.has(QStringLiteral("[SecureWipe] wipeFile: pass 1/3 (ones) done")));
        EXPECT_TRUE(log.has(QStringLiteral("[SecureWipe] wipeFile: pass 2/3 (random) done")));
        // One opening line with the size and one line per pass make 4; the empty file logs all of
        // them too.
        EXPECT_EQ(log.matching(QStringLiteral("[security]")).size(), 4);
    }
}

TEST(SecureWipeTest, AMissingFileCountsAsWipedAndErrorsGiveFalse) {
    QTemporaryDir dir;
    LogCapture log;
    const QString missing = dir.filePath(QStringLiteral("gone.wav"));
    EXPECT_TRUE(awaitFuture(SecureWipe::wipeFile(missing)));
    EXPECT_TRUE(log.has(QStringLiteral("[SecureWipe] wipeFile: файл не существует: ") + missing));
    // A folder in place of the file: it can be neither overwritten nor unlinked.
    const QString folder = dir.filePath(QStringLiteral("folder.wav"));
    ASSERT_TRUE(QDir().mkpath(folder));
    EXPECT_FALSE(awaitFuture(SecureWipe::wipeFile(folder)));
    EXPECT_TRUE(log.has(QStringLiteral("[SecureWipe] wipeFile: ошибка overwrite ") + folder + QStringLiteral(": ")));
    // The delete is still tried after the overwrite has failed, so both errors are logged.
    EXPECT_TRUE(log.has(QStringLiteral("[SecureWipe] wipeFile: ошибка delete ") + folder + QStringLiteral(": ")));
    // The failed overwrite ends the passes: the second one is never reported.
    EXPECT_FALSE(log.has(QStringLiteral("pass 1/3")));
}

}  // namespace
