// The cancel token, the progress tracker's throttle and average, the text
// forms of the download records and errors, and the address helpers.
#include "support/LogCapture.h"
#include "support/TestSupport.h"

#include "runtime/CancelToken.h"
#include "runtime/DownloadException.h"
#include "runtime/DownloadProgress.h"
#include "runtime/DownloadSpeedTracker.h"
#include "runtime/ManifestComponent.h"
#include "runtime/ManifestFormatException.h"
#include "runtime/ModelChecksumException.h"
#include "runtime/ModelDownloadStatus.h"
#include "runtime/UrlText.h"

#include <gtest/gtest.h>
#include <stdexcept>

using namespace varnel;
using namespace varnel::test;

namespace {

// One scenario: the script works on a fresh token and notes in its list what ran, and calls is the
// exact order expected. A script must cancel the token itself, because the loop checks
// isCancelled() after it.
struct TokenCase {
    const char* name;
    std::function<void(CancelToken&, QStringList&)> script;
    QStringList calls;
};

// The rows that use it print the id alone, so the other fields keep their defaults.
ModelFileEntry vadEntry() {
    ModelFileEntry e;
    e.id = "vad";
    return e;
}

}  // namespace

TEST(CancelToken, EdgeCases) {
    const QList<TokenCase> cases = {
        {"twice runs each listener once",
         [](CancelToken& t, QStringList& calls) {
             t.addOnCancel([&calls] { calls << "a"; });
             t.addOnCancel([&calls] { calls << "b"; });
             t.cancel();
             t.cancel();
         },
         {"a", "b"}},
        {"added after cancel runs at once and is not kept",
         [](CancelToken& t, QStringList& calls) {
             t.cancel();
             // The listener runs inside addOnCancel(), so "late" is noted before the id. The id is
             // 0 because nothing was stored, and the second cancel() finds nothing to run.
             const int id = t.addOnCancel([&calls] { calls << "late"; });
             calls << QString::number(id);
             t.cancel();
         },
         {"late", "0"}},
        {"removed before cancel never runs",
         [](CancelToken& t, QStringList& calls) {
             const int id = t.addOnCancel([&calls] { calls << "gone"; });
             t.addOnCancel([&calls] { calls << "kept"; });
             t.removeOnCancel(id);
             // An id that was not handed out is ignored, and the remaining listener stays
             // registered.
             t.removeOnCancel(999);
             t.cancel();
         },
         {"kept"}},
        {"a throwing listener does not stop the next",
         [](CancelToken& t, QStringList& calls) {
             t.addOnCancel([] { throw std::runtime_error("boom"); });
             t.addOnCancel([&calls] { calls << "after"; });
             t.cancel();
         },
         {"after"}},
        {"removed by another during the pass still runs",
         [](CancelToken& t, QStringList& calls) {
             // The first listener needs the id of one registered after it, so the id sits in a
             // shared cell that is filled before cancel().
             auto second = std::make_shared<int>(0);
             t.addOnCancel([&t, second, &calls] {
                 calls << "first";
                 // The removal comes too late for this pass: listeners registered when cancel()
                 // began still get their call.
                 t.removeOnCancel(*second);
             });
             *second = t.addOnCancel([&calls] { calls << "second"; });
             t.cancel();
         },
         {"first", "second"}},
        {"added during the pass runs at once",
         [](CancelToken& t, QStringList& calls) {
             // The token must already count as cancelled while its listeners run. That is why
             // "inner" is called on the spot, between "outer" and "outer-end", and not queued
             // behind "next".
             t.addOnCancel([&t, &calls] {
                 calls << "outer";
                 t.addOnCancel([&calls] { calls << "inner"; });
                 calls << "outer-end";
             });
             t.addOnCancel([&calls] { calls << "next"; });
             t.cancel();
             t.cancel();
         },
         {"outer", "inner", "outer-end", "next"}},
    };
    for (const TokenCase& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture log;
        CancelToken token;
        QStringList calls;
        c.script(token, calls);
        EXPECT_TRUE(token.isCancelled());
        EXPECT_EQ(calls, c.calls);
        // The case is picked by a word in its name, so renaming it would silently drop this check
        // of the log line.
        if (QString(c.name).contains("throwing")) {
            EXPECT_TRUE(log.hasLine("[runtime] [CancelToken] onCancel callback failed: boom")) << log.text().toStdString();
        }
    }
}

TEST(CancelToken, StartsUncancelled) {
    CancelToken token;
    EXPECT_FALSE(token.isCancelled());
}

// Feeds byte counts at chosen times and checks which updates are reported and with what speed. The
// clock is a variable, so the 250 ms throttle is tested to the microsecond without sleeping.
TEST(DownloadSpeedTracker, ThrottleAndAverage) {
    struct Step {
        qint64 atUs;
        qint64 bytes;
        std::optional<double> reportedSpeed;  // none: no report
    };
    struct Case {
        const char* name;
        qint64 startBytes;
        QList<Step> steps;
    };
    // The rate is measured from the last report, not from the last quiet update: 500000 bytes in
    // 0.25 s give 2,000,000. Start bytes are left out of it: (1001000 - 1000) / 0.5 s is also
    // 2,000,000. Later reports mix 0.3 of the new rate with 0.7 of the stored one: 750000 - 250000
    // bytes in 0.25 s are 2,000,000, so 600,000 + 700,000 = 1,300,000.
    const QList<Case> cases = {
        {"nothing within the first 250 ms", 0, {{100000, 1000, {}}, {249999, 2000, {}}, {250000, 500000, 2000000.0}}},
        {"first report carries the instant rate", 1000, {{500000, 1001000, 2000000.0}}},
        {"chunks 100 ms after a report are quiet, 250 ms after reports",
         0,
         {{250000, 250000, 1000000.0}, {350000, 300000, {}}, {450000, 350000, {}}, {500000, 750000, 0.3 * 2000000 + 0.7 * 1000000}}},
        {"stored 1,000,000 and instant 2,000,000 give 1,300,000",
         0,
         {{1000000, 1000000, 1000000.0}, {1500000, 2000000, 1300000.0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Zero when the tracker is built, so atUs counts from its start.
        qint64 now = 0;
        QList<DownloadProgress> reports;
        DownloadSpeedTracker tracker(
            "libgrebe", [&reports](const DownloadProgress& p) { reports << p; }, 2, c.startBytes, 9000000, [&now] { return now; });
        for (const Step& s : c.steps) {
            now = s.atUs;
            const qsizetype before = reports.size();
            tracker.update(s.bytes);
            if (!s.reportedSpeed) {
                EXPECT_EQ(reports.size(), before) << "at " << s.atUs;
                continue;
            }
            // Stops the test here on a missing report, since last() on an empty list is not
            // allowed.
            ASSERT_EQ(reports.size(), before + 1) << "at " << s.atUs;
            const DownloadProgress& p = reports.last();
            // The averaged speeds come out of floating-point sums, so the comparison allows for
            // rounding.
            EXPECT_DOUBLE_EQ(p.bytesPerSecond, *s.reportedSpeed);
            EXPECT_EQ(p.downloadedBytes, s.bytes);
            EXPECT_EQ(p.totalBytes, 9000000);
            EXPECT_EQ(p.state, ComponentDownloadState::downloading);
            EXPECT_EQ(p.retry, 2);
            EXPECT_EQ(p.componentId, "libgrebe");
        }
    }
}

TEST(DownloadTextForms, RecordsAndErrors) {
    const QString sha(64, u'a');
    // The first 16 characters differ from the rest, which shows that the short form cuts exactly
    // there.
    const QString other = QStringLiteral("0123456789abcdef") + QString(48, u'f');
    struct Row {
        QString got;
        QString want;
    };
    // Sizes are divided by 1048576: 1572864 bytes are 1.5 MB and 262144 are 0.25. The retry, cause
    // and error parts appear only when there is something to show. A hash shorter than 16
    // characters is printed whole and still gets its dots.
    const QList<Row> rows = {
        {DownloadProgress{"whisper-base", 1572864, 3145728, 262144, ComponentDownloadState::downloading, 0}.toString(),
         "DownloadProgress(whisper-base, 1.5/3.0 MB, 0.25 MB/s, state=downloading)"},
        {DownloadProgress{"libkite", 0, 1048576, 0, ComponentDownloadState::paused, 2}.toString(),
         "DownloadProgress(libkite, 0.0/1.0 MB, 0.00 MB/s, state=paused, retry=2)"},
        {ModelChecksumException("whisper-base", sha, other).toString(),
         "ModelChecksumException(model=whisper-base, expected=aaaaaaaaaaaaaaaa..., actual=0123456789abcdef...)"},
        {ModelChecksumException("m", "abc", "").toString(), "ModelChecksumException(model=m, expected=abc..., actual=...)"},
        {DownloadException::allAttemptsFailed("libkite", 3, "HTTP 503 от http://x/y").toString(),
         "DownloadException[libkite]: все 3 попыток завершились ошибкой; последняя: HTTP 503 от http://x/y (cause: HTTP 503 от "
         "http://x/y)"},
        {DownloadCancelledException("libkite").toString(), "DownloadException[libkite]: загрузка отменена пользователем"},
        {ChecksumMismatchException("libkite", sha, other).message(),
         "SHA-256 mismatch: expected aaaaaaaaaaaaaaaa..., got 0123456789abcdef..."},
        {ModelDownloadStatus{vadEntry(), DownloadState::failed, 0, 0, QString("HTTP 404")}.toString(),
         "ModelDownloadStatus(vad, state=failed, 0/0 bytes, error=HTTP 404)"},
        {ModelDownloadStatus{vadEntry(), DownloadState::downloading, 1000, 5000, {}}.toString(),
         "ModelDownloadStatus(vad, state=downloading, 1000/5000 bytes)"},
    };
    for (const Row& r : rows) EXPECT_EQ(r.got, r.want);
    EXPECT_TRUE(SwapFailedException("x").message().endsWith("повторная загрузка по сети не потребуется"));
}

TEST(DownloadUrls, ResolveDirectoryAndFileName) {
    // Builds a component with the given url and resolves it against the base, which may be absent.
    auto resolve = [](const char* url, std::optional<QString> base) {
        ManifestComponent c;
        c.id = "libgrebe";
        c.url = url;
        return ManifestComponent::resolveUrl(c, base);
    };
    // Whichever side brings the slash, or both, exactly one ends up between base and path.
    EXPECT_EQ(resolve("/libs/a.so", "https://h.test/runtime"), "https://h.test/runtime/libs/a.so");
    EXPECT_EQ(resolve("libs/a.so", "https://h.test/runtime/"), "https://h.test/runtime/libs/a.so");
    EXPECT_EQ(resolve("/libs/a.so", "https://h.test/runtime/"), "https://h.test/runtime/libs/a.so");
    // An absolute address stands on its own, so a missing base does no harm here; the relative one
    // below fails without it.
    EXPECT_EQ(resolve("https://cdn.test/a.so", std::nullopt), "https://cdn.test/a.so");
    EXPECT_EQ(resolve("http://cdn.test/a.so", QString()), "http://cdn.test/a.so");
    try {
        resolve("libs/a.so", QString());
        ADD_FAILURE() << "a relative url without a base must fail";
    } catch (const ManifestFormatException& e) {
        EXPECT_EQ(e.message(), "компонент \"libgrebe\" имеет relative URL \"libs/a.so\" но manifest.baseUrl не задан");
    }

    struct Dir {
        const char* in;
        std::optional<QString> out;
    };
    // The text is cut at its last slash. When there is none, or it is the first character, the
    // input comes back whole.
    for (const Dir& d : QList<Dir>{{"a/b/c", QString("a/b")},
                                   {"/c", QString("/c")},
                                   {"c", QString("c")},
                                   {"", std::nullopt},
                                   {"https://h.test/runtime/linux/1.0/manifest.json", QString("https://h.test/runtime/linux/1.0")}}) {
        EXPECT_EQ(urlDirectory(d.in), d.out) << d.in;
    }
    EXPECT_EQ(urlFileName("https://h.test/libs/libkite.so"), "libkite.so");
    // Nothing follows the last slash, so the whole address is returned rather than an empty name.
    EXPECT_EQ(urlFileName("https://h.test/libs/"), "https://h.test/libs/");
    EXPECT_EQ(urlFileName("plain"), "plain");
}
