// The real varnel-bench in a project root that scripts/download_public_datasets.sh
// built: whisper "tiny.en" (a bundled model, in engine workers; what is checked
// is the program's counting and reporting, not the model) over the five
// LibriVox recordings, its progress as it goes, its counts against sclite
// (Debian's sctk) on the same normalised words; autotune and regress on the
// shortest recording alone; and its argument errors.
#include "ScliteScores.h"
#include "benchmark/MetricsNormalization.h"
#include "core/Json.h"
#include "stt/RnntTestModels.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <iostream>

using namespace varnel;
using namespace Qt::StringLiterals;

namespace {

// What one run of the program left behind. The defaults describe a program that never started:
// exit code -1, no lines and no report.
struct Ran {
    int exitCode = -1;
    // Split at each newline, so output that ends in a newline leaves an empty last element.
    QStringList lines;  // standard error, by line
    // The whole lines of standard error read before standard output began
    // (the report), or -1 when nothing came on standard output.
    qsizetype linesBeforeReport = -1;
    QString out;  // standard output alone
};

// Runs in the test's sandboxed HOME and XDG folders.
Ran bench(const QString& root, const QStringList& args) {
    // Runs the program to its end while collecting both streams through signal handlers. It also
    // notes how much standard error had come in when standard output began, which lets the tests
    // check that progress was printed before the report and not along with it.
    Ran ran;
    QProcess p;
    p.setWorkingDirectory(root);
    // The two streams are kept apart: read into one buffer, a line of one
    // could be cut by a piece of the other.
    QByteArray out, err;
    // A byte offset into err, fixed once at the first sign of standard output; -1 until then.
    qsizetype errAtOut = -1;
    // Waiting inside the handler can bring further output and enter the handler again. The flag
    // keeps such a nested call from starting a second drain or setting the mark early; it then
    // just collects standard output.
    bool draining = false;
    QObject::connect(&p, &QProcess::readyReadStandardOutput, [&] {
        if (errAtOut < 0 && !draining) {
            // What the program wrote on standard error before the report may
            // still wait in its pipe, unread: take it in first.
            draining = true;
            // waitForReadyRead watches the current read channel only, so standard error has to be
            // selected for the drain and standard output put back after it.
            p.setReadChannel(QProcess::StandardError);
            // A timeout of 0 takes what is already in the pipe and ends the loop as soon as
            // nothing more is waiting. The body is empty because the wait itself moves the bytes
            // into the process object's buffer, or through the other handler into err.
            while (p.waitForReadyRead(0)) {
            }
            p.setReadChannel(QProcess::StandardOutput);
            draining = false;
            err += p.readAllStandardError();
            // Set only after the drain, so that the progress lines just taken in count as coming
            // before the report.
            errAtOut = err.size();
        }
        out += p.readAllStandardOutput();
    });
    QObject::connect(&p, &QProcess::readyReadStandardError, [&] { err += p.readAllStandardError(); });
    p.start(test::buildPath(VARNEL_BENCH), args);
    if (!p.waitForStarted()) return ran;
    // The handlers above run from the event loop, which therefore has to be pumped while the
    // program works. The limit is 15 minutes.
    test::pumpUntil([&] { return p.state() == QProcess::NotRunning; }, 900000);
    err += p.readAllStandardError();
    const QByteArray rest = p.readAllStandardOutput();
    // Standard output that shows up only in this last read never reached the handler's mark. All
    // of standard error then counts as earlier.
    if (errAtOut < 0 && !rest.isEmpty()) errAtOut = err.size();
    out += rest;
    // A crash is reported as -1, so it can't be mistaken for one of the program's own exit codes.
    ran.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    ran.lines = QString::fromUtf8(err).split(u'\n');
    // Counting newlines leaves out a line cut at the mark: "a\nb\npar" gives 2, and lines[0] and
    // lines[1] are the whole ones.
    if (errAtOut >= 0) ran.linesBeforeReport = err.left(errAtOut).count('\n');
    ran.out = QString::fromUtf8(out);
    return ran;
}

// A temporary project root filled by the download script, removed again with the object. The
// checks are EXPECT because the ASSERT macros return from the function, which a constructor
// doesn't allow; a failed script is thus recorded, and the test goes on.
struct Root {
    QTemporaryDir dir;
    Root() {
        QProcess script;
        script.start(u"/bin/bash"_s, {test::sourcePath("scripts/download_public_datasets.sh"), u"--root"_s, dir.path()});
        EXPECT_TRUE(script.waitForFinished(300000));
        EXPECT_EQ(script.exitCode(), 0) << script.readAllStandardError().toStdString();
    }
};

}  // namespace

TEST(BenchCliTest, WhisperOnLibrivoxReportsAsItGoesAndCountsLikeSclite) {
    test::UserDirsSandbox home;
    Root root;
    const Ran ran = bench(root.dir.path(),
                          {u"run"_s, u"--engine"_s, u"whisper"_s, u"--whisper-model"_s, u"tiny.en"_s, u"--tier"_s,
                           u"public_sanity"_s, u"--json"_s});
    // Either code lets the test continue, since the checks below look at the counts and the report
    // and not at the program's verdict.
    ASSERT_EQ(ran.exitCode == 0 || ran.exitCode == 1, true) << ran.lines.join(u'\n').toStdString();

    // Each file's start and its figures, in file order, all before the report.
    const qsizetype report = ran.linesBeforeReport;
    ASSERT_GE(report, 0) << ran.out.toStdString();
    // This index only moves forward through both searches, which enforces the order: a start line
    // for file 2 printed before the figures of file 1 would be passed over and then not found.
    qsizetype at = 0;
    for (int k = 1; k <= 5; ++k) {
        const QString start = u"[BenchmarkRunner] ["_s + QString::number(k) + u"/5] "_s;
        while (at < report && !ran.lines[at].startsWith(start)) ++at;
        ASSERT_LT(at, report) << k;
        while (at < report && !ran.lines[at].startsWith(u"[BenchmarkRunner]   WER="_s)) ++at;
        ASSERT_LT(at, report) << k;
    }

    const Json json = Json::parse(ran.out.trimmed().toStdString());
    EXPECT_EQ(json["engine"], "whisper");
    ASSERT_EQ(json["files"].size(), 5u);
    QList<QPair<QString, QString>> pairs;
    const QString librivox = root.dir.path() + u"/test/datasets/librivox/"_s;
    QList<int> edits;
    int totalEdits = 0, totalWords = 0;
    for (const Json& f : json["files"]) {
        const QString audio = fromStd(f["audio"].get<std::string>());
        // Cuts the four characters of ".wav" to find the transcript of the same name.
        const QString reference = test::readTextFile(librivox + audio.chopped(4) + u".txt"_s).trimmed();
        const QStringList hyp = ran.lines.filter(u"[varnel-bench] "_s + audio + u" hyp: "_s);
        ASSERT_EQ(hyp.size(), 1) << audio.toStdString();
        // Takes everything after the first separator, even if the recognised text should contain
        // the separator itself.
        const QString hypothesis = hyp.first().section(u" hyp: "_s, 1);
        // Both sides get the program's own normalisation, so that sclite splits the same words.
        // The pairs follow the order of the JSON files, which lets the loop below match results by
        // index.
        pairs << qMakePair(normalizeForMetrics(reference), normalizeForMetrics(hypothesis));
        const int e = f["substitutions"].get<int>() + f["deletions"].get<int>() + f["insertions"].get<int>();
        const int n = f["ref_words"].get<int>();
        EXPECT_EQ(n, int(normalizeForMetrics(reference).split(u' ', Qt::SkipEmptyParts).size())) << audio.toStdString();
        edits << e;
        totalEdits += e;
        totalWords += n;
        std::cout << "[bench-cli] " << audio.toStdString() << " \"" << hypothesis.toStdString() << "\" edits=" << e
                  << " N=" << n << std::endl;
    }
    QString error;
    const QList<test::ScliteScores> sclite = test::scliteScores(pairs, &error);
    ASSERT_EQ(sclite.size(), 5) << error.toStdString();
    // Only the sum of edits is compared: alignments of equal cost can divide it differently among
    // substitutions, deletions and insertions.
    for (int i = 0; i < 5; ++i) EXPECT_EQ(edits[i], sclite[i].edits()) << i + 1;
    // The aggregate pools edits over all words and is not a mean of the files' rates. One edit in
    // 5 words and none in 15 give 1/20 = 0.05, where the mean of the rates would be 0.1.
    EXPECT_NEAR(json["aggregate"]["wer"].get<double>(), double(totalEdits) / totalWords, 1e-4);
    // A loose bound, which only rules out output that has little to do with the speech.
    EXPECT_LT(json["aggregate"]["wer"].get<double>(), 0.5);
}

TEST(BenchCliTest, GigaAmOnTheGeneratedSetGivesItsText) {
    test::GigaAmModelSandbox box;
    Root root;
    const Ran ran = bench(root.dir.path(), {u"run"_s, u"--engine"_s, u"gigaamRnnt"_s, u"--tier"_s, u"smoke"_s,
                                            u"--language"_s, u"ru"_s, u"--json"_s});
    ASSERT_TRUE(ran.exitCode == 0 || ran.exitCode == 1) << ran.lines.join(u'\n').toStdString();
    const QStringList hyps = ran.lines.filter(u"[varnel-bench] "_s);
    ASSERT_EQ(hyps.size(), 3) << ran.lines.join(u'\n').toStdString();  // two cards, the Russian fixture
    // The set's text once for every segment the runner ended (every 4 s of audio, and the last).
    for (const QString& line : hyps) {
        const QString hyp = line.section(u" hyp: "_s, 1);
        // Needed beside the next check, which an empty hypothesis would pass.
        EXPECT_TRUE(hyp.startsWith(test::kModelText)) << line.toStdString();
        // Removing each copy of the model's text must leave only spaces, however many segments
        // there were.
        EXPECT_TRUE(hyp.split(test::kModelText).join(QString()).trimmed().isEmpty()) << line.toStdString();
    }
    EXPECT_EQ(Json::parse(ran.out.trimmed().toStdString())["engine"], "gigaamRnnt");
}

TEST(BenchCliTest, BadArgumentsAndEmptyDatasets) {
    test::UserDirsSandbox home;
    QTemporaryDir empty;
    // The message belongs on standard error, and standard output stays empty, so a reader of the
    // report never meets anything but a report.
    const Ran unknown = bench(empty.path(), {u"run"_s, u"--engine"_s, u"nosuch"_s});
    EXPECT_EQ(unknown.exitCode, 2);
    EXPECT_TRUE(unknown.lines.join(u'\n').contains(u"Неизвестный движок: nosuch. Допустимые: gigaamRnnt, whisper, realtimeWhisper"_s));
    EXPECT_TRUE(unknown.out.isEmpty());
    const Ran nothing = bench(empty.path(), {u"run"_s, u"--engine"_s, u"whisper"_s});
    EXPECT_EQ(nothing.exitCode, 2);
    EXPECT_TRUE(nothing.lines.contains(u"Dataset пуст — нечего бенчмаркить"_s));
    EXPECT_EQ(bench(empty.path(), {u"run"_s, u"--engine"_s, u"whisper"_s, u"--tier"_s, u"gold"_s}).exitCode, 2);
    EXPECT_EQ(bench(empty.path(), {u"bench"_s}).exitCode, 2);
}

namespace {

// A project root with the shortest LibriVox recording as its only sample
// and the shipped search space.
struct OneRecordingRoot {
    QTemporaryDir dir;
    // Builds the folder layout and manifest by hand instead of running the download script, which
    // keeps the root to one short recording. The audio is copied from the system's pocketsphinx
    // test data, which has to be installed.
    OneRecordingRoot() {
        const QString name = u"sense_and_sensibility_01_austen_64kb-0880"_s;
        const QString folder = dir.path() + u"/test/datasets/librivox/"_s;
        EXPECT_TRUE(QDir().mkpath(folder));
        EXPECT_TRUE(QDir().mkpath(dir.path() + u"/configs"_s));
        EXPECT_TRUE(QFile::copy(u"/usr/share/pocketsphinx/test/data/librivox/"_s + name + u".wav"_s, folder + name + u".wav"_s));
        EXPECT_TRUE(test::writeFile(folder + name + u".txt"_s, "he was not an ill disposed young man\n"));
        // The raw string is closed and reopened around the file name. The tier given here decides
        // which tier the regress test finds filled.
        EXPECT_TRUE(test::writeFile(folder + u"manifest.json"_s,
                                    R"({"files": [{"audio": ")" + name.toUtf8() +
                                        R"(.wav", "lang": "en", "category": "clean", "tier": "public_sanity"}]})"));
        EXPECT_TRUE(QFile::copy(test::sourcePath("configs/tuning_search_space.json"),
                                dir.path() + u"/configs/tuning_search_space.json"_s));
    }
    // A new QDir on each call reads the folder afresh, so files the program has written since are
    // seen.
    QStringList configs() const { return QDir(dir.path() + u"/configs"_s).entryList(QDir::Files); }
};

}  // namespace

TEST(BenchCliTest, AutotuneOnOneRecording) {
    test::UserDirsSandbox home;
    OneRecordingRoot root;
    const Ran ran = bench(root.dir.path(), {u"autotune"_s, u"--engine"_s, u"whisper"_s, u"--whisper-model"_s,
                                            u"tiny.en"_s, u"--iterations"_s, u"3"_s, u"--language"_s, u"en"_s});
    const QString log = ran.lines.join(u'\n');
    const QStringList canon = ran.lines.filter(u"[Canon] kept="_s);
    ASSERT_EQ(canon.size(), 1) << log.toStdString();
    // Reads the number between "kept=" and the next space. Text that isn't a number gives 0, which
    // the next check catches.
    const int kept = canon.first().section(u"kept="_s, 1).section(u' ', 0, 0).toInt();
    EXPECT_GE(kept, 1);
    // Each configuration's start and its outcome, all before the report.
    ASSERT_GE(ran.linesBeforeReport, 0) << log.toStdString();
    const QStringList before = ran.lines.mid(0, ran.linesBeforeReport);
    // The count comes from the log, not from the --iterations argument, so the checks hold for
    // however many configurations were kept.
    for (int i = 1; i <= kept; ++i)
        EXPECT_EQ(before.filter(u"[ConfigGenerator] ["_s + QString::number(i) + u'/' + QString::number(kept) +
                                u"] Прогон..."_s).size(), 1) << i;
    EXPECT_EQ(before.filter(u"[ConfigGenerator] Завершено: "_s).size(), 1);

    const Json json = Json::parse(ran.out.trimmed().toStdString());
    // Each kept configuration ends either as a run or as skipped, and only the runs print a score
    // line.
    EXPECT_EQ(int(json["runs"].size()) + json["skipped"].get<int>(), kept);
    EXPECT_EQ(before.filter(u"[ConfigGenerator]   Score: "_s).size(), json["runs"].size());
    // Finding no best configuration is exit code 1, and the diagnosis is null in exactly that
    // case.
    EXPECT_EQ(ran.exitCode, json["best"].is_null() ? 1 : 0);
    EXPECT_EQ(json["diagnosis"].is_null(), json["best"].is_null());
    if (!json["best"].is_null()) {
        EXPECT_TRUE(json["best"]["configuration"].contains("whisper"));
        EXPECT_TRUE(json["diagnosis"].contains("summary"));
    }
    EXPECT_FALSE(json.contains("regression"));
    EXPECT_EQ(root.configs(), QStringList{u"tuning_search_space.json"_s});  // no baseline written
}

// The first run finds no baseline and writes one into the root's configs folder; the second, in
// the same root, compares against it. The first must therefore succeed before the rest means
// anything.
TEST(BenchCliTest, RegressTwiceOnOneRecording) {
    test::UserDirsSandbox home;
    OneRecordingRoot root;
    const Ran first = bench(root.dir.path(), {u"regress"_s, u"--engine"_s, u"whisper"_s, u"--whisper-model"_s, u"tiny.en"_s});
    ASSERT_EQ(first.exitCode, 0) << first.lines.join(u'\n').toStdString();
    EXPECT_TRUE(first.lines.contains(u"  tier=smoke: empty dataset — skip"_s));
    EXPECT_TRUE(first.lines.contains(u"  tier=public_sanity: 1 файлов"_s));
    const Json one = Json::parse(first.out.trimmed().toStdString());
    EXPECT_EQ(one["tiers"]["smoke"]["verdict"], "SKIPPED");
    EXPECT_EQ(one["tiers"]["frozen"]["verdict"], "SKIPPED");
    // The sample belongs to public_sanity alone, so the other two tiers are skipped, each with a
    // reason. Frozen is second in the list.
    ASSERT_EQ(one["skipped_reasons"].size(), 2u);
    EXPECT_EQ(one["skipped_reasons"][1],
              "frozen: нет benchmark result (возможно пустой dataset — запустить scripts/download_public_datasets.sh)");
    EXPECT_EQ(one["tiers"]["public_sanity"]["details"][0], "Начальный baseline создан");
    EXPECT_TRUE(root.configs().contains(u"baseline_whisper_public_sanity.json"_s));

    // Greedy whisper decodes alike on one machine.
    const Ran second = bench(root.dir.path(), {u"regress"_s, u"--engine"_s, u"whisper"_s, u"--whisper-model"_s, u"tiny.en"_s});
    EXPECT_NE(second.exitCode, 3) << second.lines.join(u'\n').toStdString();
    const Json two = Json::parse(second.out.trimmed().toStdString());
    // This message shows that the stored baseline was read back, as a run without one reports a
    // newly created baseline instead.
    EXPECT_EQ(two["tiers"]["public_sanity"]["details"][0], "WER без изменений");
    EXPECT_EQ(two["engine"], "whisper");
}

TEST(BenchCliTest, TuningCommandsRejectBadArguments) {
    test::UserDirsSandbox home;
    QTemporaryDir empty;
    const QString missing = empty.path() + u"/nothing.json"_s;
    EXPECT_EQ(bench(empty.path(), {u"autotune"_s, u"--engine"_s, u"whisper"_s, u"--iterations"_s, u"-1"_s}).exitCode, 2);
    EXPECT_EQ(bench(empty.path(), {u"autotune"_s, u"--engine"_s, u"whisper"_s, u"--tier"_s, u"smoke"_s}).exitCode, 2);
    EXPECT_EQ(bench(empty.path(), {u"regress"_s, u"--engine"_s, u"whisper"_s, u"--config"_s, missing}).exitCode, 2);
    // The same path now exists and holds valid JSON, but an array. A configuration of the wrong
    // shape has to end with the same code as a missing file.
    EXPECT_TRUE(test::writeFile(missing, "[1, 2]"));
    EXPECT_EQ(bench(empty.path(), {u"regress"_s, u"--engine"_s, u"whisper"_s, u"--config"_s, missing}).exitCode, 2);
    // No search space in the root.
    const Ran nospace = bench(empty.path(), {u"autotune"_s, u"--engine"_s, u"whisper"_s});
    EXPECT_EQ(nospace.exitCode, 2);
    EXPECT_TRUE(nospace.lines.join(u'\n').contains(u"tuning_search_space.json"_s));
}
