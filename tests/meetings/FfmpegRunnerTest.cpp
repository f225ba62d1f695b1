/*
 * Runs the ffmpeg and ffprobe wrapper against generated media and against small shell scripts that
 * stand in for the tools. A Runner gives each case a private bundle folder and a list of log
 * lines, so a test can plant a tool with putAsset, call probe, decodeToBuffer or locate, and then
 * read the result and the logged command. The calls that return futures are awaited with a time
 * limit, and expectFailure turns an expected exception into a value to inspect. Cases without a
 * planted tool need ffmpeg and ffprobe installed on the system.
 */
#include "MeetingsMedia.h"
#include "core/Async.h"
#include "meetings/FfmpegRunner.h"
#include "meetings/FileTranscriptionErrors.h"
#include "support/FixedAppPaths.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace varnel;
using namespace varnel::test;
using namespace Qt::StringLiterals;

namespace {

// A runner whose bundle folder starts out empty, so locate falls through to the system copy until
// putAsset places a file. The log callback captures this, so a Runner has to stay where it was
// built.
struct Runner {
    QTemporaryDir bundle;
    QStringList lines;
    std::shared_ptr<FfmpegRunner> runner;

    // The options are moved into the runner, so hooks and folder lists must be set before
    // construction.
    explicit Runner(FfmpegRunner::Options options = FfmpegRunner::Options()) {
        runner = std::make_shared<FfmpegRunner>(std::make_shared<FixedAppPaths>(QString(), bundle.path() + u'/'),
                                                [this](const QString& line) { lines << line; }, std::move(options));
    }
    QString assetPath(const QString& name) const { return bundle.path() + QStringLiteral("/libs-ffmpeg/") + name; }
    // The execute permission is what lets the planted script be started as a process. ASSERT_TRUE
    // in a void helper leaves only the helper, and the calling test runs on.
    void putAsset(const QString& name, const QByteArray& script) {
        QDir().mkpath(bundle.path() + QStringLiteral("/libs-ffmpeg"));
        ASSERT_TRUE(writeFile(assetPath(name), script));
        QFile::setPermissions(assetPath(name), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
};

// Both the call and the wait sit inside the try, so an exception thrown at once and one stored in
// the future are caught alike. An exception of another type passes through and fails the test
// under its own message.
template <typename E, typename F>
E expectFailure(F&& call) {
    try {
        awaitFuture(call(), 60000);
    } catch (const E& e) {
        return e;
    }
    ADD_FAILURE() << "no " << typeid(E).name();
    // The function has to return an E and has none to give, so it ends the test by throwing after
    // the failure is recorded.
    throw std::runtime_error("expected failure");
}

}  // namespace

// Every container the bench feeds it: probed for its streams and decoded to
// 16 kHz mono s16le (two seconds are 64,000 bytes).
TEST(FfmpegRunnerTest, ProbesAndDecodesEveryContainer) {
    for (const QString& ext : {u"wav"_s, u"mp3"_s, u"ogg"_s, u"flac"_s, u"m4a"_s, u"mkv"_s, u"mp4"_s}) {
        SCOPED_TRACE(ext.toStdString());
        const QString path = MeetingsMedia::tone(ext);
        ASSERT_FALSE(path.isEmpty());
        Runner r;
        const MediaProbeResult probe = awaitFuture(r.runner->probe(path), 60000);
        EXPECT_EQ(probe.hasVideo, ext == u"mkv"_s || ext == u"mp4"_s);
        ASSERT_EQ(probe.audioTracks.size(), 1);
        ASSERT_TRUE(probe.durationSeconds);
        EXPECT_NEAR(*probe.durationSeconds, 2.0, 0.2);
        // Collected by reference from the decoder's callback, so the list has to outlive the
        // awaited future.
        QList<double> progress;
        const QByteArray pcm = awaitFuture(
            r.runner->decodeToBuffer(path, std::nullopt, probe.durationSeconds, [&](double v) { progress << v; }), 60000);
        // The tolerance of 3,200 bytes is 5 percent, or 0.1 s at 32,000 bytes per second; it
        // leaves room for the padding that lossy codecs add.
        EXPECT_NEAR(double(pcm.size()), 64000.0, 3200.0);
        ASSERT_FALSE(progress.isEmpty());
        EXPECT_EQ(progress.last(), 1.0);
        // Progress may repeat a value but must not go back, and the last report is exactly 1.0.
        EXPECT_TRUE(std::is_sorted(progress.cbegin(), progress.cend()));
        EXPECT_EQ(r.lines.filter(u"[FfmpegRunner] probe("_s + path + u"): hasVideo="_s).size(), 1) << r.lines.join(u'\n').toStdString();
        EXPECT_EQ(r.lines.filter(u"[FfmpegRunner] decodeToBuffer: готово, "_s).size(), 1);
    }
}

TEST(FfmpegRunnerTest, ProbeListsTracksAndDecodesTheChosenOne) {
    const QString path = MeetingsMedia::twoTrackMkv();
    ASSERT_FALSE(path.isEmpty());
    Runner r;
    const MediaProbeResult probe = awaitFuture(r.runner->probe(path), 60000);
    ASSERT_EQ(probe.audioTracks.size(), 2);
    EXPECT_EQ(probe.audioTracks[0].index, 0);
    EXPECT_EQ(probe.audioTracks[0].language, u"eng"_s);
    EXPECT_EQ(probe.audioTracks[0].channels, 1);
    EXPECT_EQ(probe.audioTracks[1].textForm(), u"AudioTrackInfo(index=1, codec=vorbis, lang=rus, ch=2)"_s);
    // The argument is the index that probe reported, and it comes out in the command as "-map
    // 0:1".
    const QByteArray pcm = awaitFuture(r.runner->decodeToBuffer(path, 1), 60000);
    EXPECT_NEAR(double(pcm.size()), 64000.0, 3200.0);
    // The slash in the filter picks the line that holds the command, which begins with the tool's
    // absolute path, and passes over the closing summary line.
    const QStringList command = r.lines.filter(u"[FfmpegRunner] decodeToBuffer: /"_s);
    ASSERT_EQ(command.size(), 1);
    // Only the end is compared, because the path of the tool differs between machines. The option
    // order matters to ffmpeg: what follows -i applies to the output, so -ar, -ac and -f shape the
    // PCM.
    EXPECT_TRUE(command[0].endsWith(u" -y -i "_s + path + u" -map 0:1 -vn -ar 16000 -ac 1 -f s16le pipe:1"_s))
        << command[0].toStdString();
}

TEST(FfmpegRunnerTest, FailuresCarryTheirMessages) {
    Runner r;
    const QString noAudio = MeetingsMedia::videoWithoutAudio();
    ASSERT_FALSE(noAudio.isEmpty());
    // The file is valid and ffprobe can read it; the refusal comes from finding no audio stream,
    // hence a type of its own and not a decode error.
    const auto none = expectFailure<NoAudioTrackException>([&] { return r.runner->probe(noAudio); });
    EXPECT_EQ(none.message(), u"В этом файле нет аудиодорожки — транскрибировать нечего."_s);
    EXPECT_EQ(none.textForm(), u"NoAudioTrackException: "_s + none.message());

    // 4,096 equal letters carry no audio frame, so the .mp3 extension alone has to lead both tools
    // into an error.
    const QString garbage = QDir(MeetingsMedia::dir()).filePath(u"garbage.mp3"_s);
    ASSERT_TRUE(writeFile(garbage, QByteArray(4096, 'x')));
    const auto probeFailed = expectFailure<FfmpegDecodeException>([&] { return r.runner->probe(garbage); });
    EXPECT_NE(probeFailed.exitCode(), 0);
    EXPECT_FALSE(probeFailed.output().isEmpty());
    EXPECT_EQ(probeFailed.message(),
              u"FfmpegDecodeException(exit="_s + QString::number(probeFailed.exitCode()) + u"): "_s + probeFailed.output());
    QByteArray wiped;
    Runner w([&] {
        FfmpegRunner::Options o;
        o.onBufferWiped = [&](const QByteArray& pcm) { wiped = pcm; };
        return o;
    }());
    const auto decodeFailed = expectFailure<FfmpegDecodeException>([&] { return w.runner->decodeToBuffer(garbage); });
    EXPECT_NE(decodeFailed.exitCode(), 0);
    // The text kept from a failed run is bounded at 40 lines, while the line that names the input
    // must still be among them.
    EXPECT_LE(decodeFailed.output().split(u'\n').size(), 40);
    EXPECT_TRUE(decodeFailed.output().contains(garbage)) << decodeFailed.output().toStdString();
}

// ffprobe's answers that do not hold what the probe reads.
TEST(FfmpegRunnerTest, ProbeRejectsOutputWithoutTheFieldsItReads) {
    const struct {
        const char* name;
        QByteArray json;
    } cases[] = {
        {"not an object", "[1, 2]"},
        {"not JSON", "Input #0"},
        {"index not an integer", R"({"streams": [{"codec_type": "audio", "index": "1"}]})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Runner r;
        // The quoted 'EOF' keeps the shell from expanding anything in the JSON, so the runner
        // receives it byte for byte apart from the final newline.
        r.putAsset(u"ffprobe"_s, "#!/bin/sh\ncat <<'EOF'\n" + c.json + "\nEOF\n");
        expectFailure<ArgumentError>([&] { return r.runner->probe(MeetingsMedia::tone(u"wav"_s)); });
    }
    Runner r;
    // The stream index 3 must come back as it is, though the track is first in the list. "N/A" is
    // no number and leaves the duration empty, while the bit rate is read from a string.
    r.putAsset(u"ffprobe"_s, R"(#!/bin/sh
echo '{"streams": [{"codec_type": "audio", "index": 3}], "format": {"duration": "N/A", "bit_rate": "64000"}}'
)");
    const MediaProbeResult probe = awaitFuture(r.runner->probe(MeetingsMedia::tone(u"wav"_s)));
    ASSERT_EQ(probe.audioTracks.size(), 1);
    EXPECT_EQ(probe.audioTracks[0], (AudioTrackInfo{3, std::nullopt, std::nullopt, std::nullopt}));
    EXPECT_FALSE(probe.durationSeconds);
    EXPECT_EQ(probe.bitRate, 64000);
    // An absent duration is printed as null with the unit still attached, hence "nulls".
    EXPECT_TRUE(r.lines.last().endsWith(u"duration=nulls, bitRate=64000bps"_s)) << r.lines.last().toStdString();
}

TEST(FfmpegRunnerTest, ProgressComesFromTimeLines) {
    // 01:02:03.50 is 3600 + 120 + 3.5 = 3723.5 s, which is half of 7447; against 100 s the
    // quotient 37.2 is capped at 1.0. A zero duration gives no value instead of a division by
    // zero, and neither does a line without a two-digit time field.
    const struct {
        const char* line;
        double duration;
        std::optional<double> progress;
    } cases[] = {
        {"size=  1kB time=01:02:03.50 bitrate= 1.0kbits/s", 7447, 0.5},
        {"size=  1kB time=01:02:03.50 bitrate= 1.0kbits/s", 100, 1.0},
        {"size=  1kB time=00:00:00.00 bitrate= 1.0kbits/s", 100, 0.0},
        {"size=  1kB time=01:02:03.50", 0, std::nullopt},
        {"Stream #0:0: Audio: pcm_s16le", 7447, std::nullopt},
        {"time=1:2:3.5", 7447, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(FfmpegRunner::progressOf(QString::fromUtf8(c.line), c.duration), c.progress);
    }
    // With no duration there is nothing to divide by, so the completion value is the single
    // report.
    Runner r;
    QList<double> progress;
    awaitFuture(r.runner->decodeToBuffer(MeetingsMedia::tone(u"flac"_s), std::nullopt, std::nullopt,
                                         [&](double v) { progress << v; }), 60000);
    EXPECT_EQ(progress, QList<double>{1.0});
}

TEST(FfmpegRunnerTest, LocatePrefersTheAssetFolderAndCachesWhatItFound) {
    Runner r;
    r.putAsset(u"ffmpeg"_s, "#!/bin/sh\nexit 0\n");
    EXPECT_EQ(r.runner->locate(u"ffmpeg"_s), r.assetPath(u"ffmpeg"_s));
    // The file is gone before the second call, so only a remembered path can give the same answer.
    ASSERT_TRUE(QFile::remove(r.assetPath(u"ffmpeg"_s)));
    EXPECT_EQ(r.runner->locate(u"ffmpeg"_s), r.assetPath(u"ffmpeg"_s));
    EXPECT_TRUE(r.lines.isEmpty());

    // ffprobe was not planted, so this lookup leaves the bundle and logs both the path it missed
    // and the one it took. The hit in the bundle above logs nothing.
    const QString system = r.runner->locate(u"ffprobe"_s);
    EXPECT_TRUE(QFileInfo(system).isFile());
    EXPECT_EQ(r.lines, QStringList{u"[FfmpegRunner] ffprobe: бандл не найден (\""_s + r.assetPath(u"ffprobe"_s) +
                                   u"\"), использую системный \""_s + system + u'"'});
}

TEST(FfmpegRunnerTest, WithoutWhichTheSystemFoldersAreTriedInOrder) {
    QTemporaryDir emptyPath, first, second;
    EnvGuard env;
    // An empty PATH folder rules out a copy installed on the machine, which would otherwise win
    // over the listed folders.
    env.set("PATH", emptyPath.path());
    // Both folders hold a copy, so the answer shows that the order of the list decides.
    for (QTemporaryDir* d : {&first, &second}) ASSERT_TRUE(writeFile(d->filePath(u"ffmpeg"_s), "#!/bin/sh\n"));
    FfmpegRunner::Options options;
    options.systemFolders = {first.path(), second.path()};
    Runner r(options);
    EXPECT_EQ(r.runner->locate(u"ffmpeg"_s), first.filePath(u"ffmpeg"_s));
}

TEST(FfmpegRunnerTest, NoCopyAnywhereGivesTheInstallAdviceAndCachesNothing) {
    QTemporaryDir emptyPath, emptyFolder;
    EnvGuard env;
    env.set("PATH", emptyPath.path());
    FfmpegRunner::Options options;
    options.systemFolders = {emptyFolder.path()};
    Runner r(options);
    try {
        r.runner->locate(u"ffmpeg"_s);
        ADD_FAILURE() << "found";
    } catch (const FfmpegNotBundledException& e) {
        EXPECT_EQ(e.message(), u"ffmpeg не найден по пути \""_s + r.assetPath(u"ffmpeg"_s) +
                                   u"\". Установите пакет ffmpeg: sudo apt install ffmpeg"_s);
        EXPECT_EQ(e.textForm(), u"FfmpegNotBundledException: "_s + e.message());
    }
    // The same exception reaches the caller through decodeToBuffer, which needs the tool before it
    // can start.
    expectFailure<FfmpegNotBundledException>([&] { return r.runner->decodeToBuffer(MeetingsMedia::tone(u"wav"_s)); });
    // The same runner now finds the tool, so a failed lookup must not be remembered.
    r.putAsset(u"ffmpeg"_s, "#!/bin/sh\n");
    EXPECT_EQ(r.runner->locate(u"ffmpeg"_s), r.assetPath(u"ffmpeg"_s));
}

// A name that reads as an option or a protocol reaches the tools as a plain file.
TEST(FfmpegRunnerTest, PathsThatLookLikeOptionsOrProtocolsAreFiles) {
    const QString source = MeetingsMedia::tone(u"mp3"_s);
    QTemporaryDir work;
    const QString previous = QDir::currentPath();
    // The names are relative and resolve against the working directory, which belongs to the whole
    // process; it is put back after the loop.
    ASSERT_TRUE(QDir::setCurrent(work.path()));
    for (const QString& name : {u"-x.mp3"_s, u"concat:x.mp3"_s, u"./sub/../-y.mp3"_s}) {
        SCOPED_TRACE(name.toStdString());
        // The third name passes through "sub", and the system can only resolve "./sub/../-y.mp3"
        // if that folder exists.
        QDir().mkpath(u"sub"_s);
        QFile::remove(QDir::cleanPath(name));
        ASSERT_TRUE(QFile::copy(source, QDir::cleanPath(name)));
        Runner r;
        // The argument is made absolute and cleaned, so it begins with a slash: "-x.mp3" can't be
        // read as an option, nor "concat:x.mp3" as a protocol.
        EXPECT_EQ(FfmpegRunner::toolArgumentPath(name), QDir::cleanPath(work.path() + u'/' + name));
        const MediaProbeResult probe = awaitFuture(r.runner->probe(name), 60000);
        EXPECT_EQ(probe.audioTracks.size(), 1);
        EXPECT_NEAR(double(awaitFuture(r.runner->decodeToBuffer(name), 60000).size()), 64000.0, 3200.0);
        EXPECT_EQ(r.lines.filter(u" -i "_s + FfmpegRunner::toolArgumentPath(name) + u" -vn"_s).size(), 1);
    }
    QDir::setCurrent(previous);
}
