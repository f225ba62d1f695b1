// The logs a feedback report collects from a real run: the app log that the
// real program wrote goes into the bundle byte for byte.
#include "E2eCase.h"
#include "FeedbackBundleReading.h"

#include "core/Async.h"
#include "core/FileLogger.h"
#include "updates/FeedbackArchiveBuilder.h"
#include "updates/FeedbackLogCollector.h"

#include <QFileInfo>

using namespace varnel::e2e;

namespace {

using FeedbackLogs = E2eCase;

TEST_F(FeedbackLogs, TheAppLogOfARealRunGoesIntoTheBundleWhole) {
    QString error;
    ASSERT_TRUE(session->writeDictationPreferences(true, &error)) << error.toStdString();
    session->startProgram();
    ASSERT_GE(session->waitForLine(QStringLiteral("[AppRoot] setContent: переключаю фазу"), 0, 120000), 0)
        << session->console().toStdString();
    // Stopped before the log is read: a line written between this read and the collector's would
    // make the two copies differ.
    ASSERT_EQ(session->terminateProgram(), 0) << session->console().toStdString();
    const QString path = session->appLogPath();
    ASSERT_FALSE(path.isEmpty());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // The bytes serve the exact comparison, the decoded text the length limit: a Cyrillic letter
    // is two bytes in UTF-8 but one QChar.
    const QByteArray written = file.readAll();
    const QString text = QString::fromUtf8(written);

    // The collector gets the log's folder, not its path, so it has to find the file itself.
    auto collector = std::make_shared<varnel::FeedbackLogCollector>(QFileInfo(path).path());


    const varnel::FeedbackEntries logs = varnel::awaitFuture(collector->collect());
    varnel::FeedbackReport::Fields fields;
    fields.logs = logs;
    const QByteArray zip = varnel::FeedbackArchiveBuilder(std::make_shared<varnel::FileLogger>())
                               .buildZip(varnel::FeedbackReport(std::move(fields)));
    const varnel::test::ReadBundle bundle = varnel::test::readBundle(zip);
    const QString entry = QStringLiteral("logs/") + QFileInfo(path).fileName();
    // Fatal, because the at() calls below need this key.
    ASSERT_EQ(bundle.files.count(entry), 1u) << bundle.order.join(u',').toStdString();
    // A text of exactly kMaxChars is still expected whole; one QChar more and the marker replaces
    // the first one.
    if (text.size() <= varnel::FeedbackLogCollector::kMaxChars) {
        EXPECT_EQ(bundle.files.at(entry), written);
    } else {
        EXPECT_EQ(bundle.files.at(entry),
                  (QStringLiteral("...(truncated)\n") + text.right(varnel::FeedbackLogCollector::kMaxChars)).toUtf8());
    }

}

}  // namespace
