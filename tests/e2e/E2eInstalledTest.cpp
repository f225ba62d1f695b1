// The installed program: `cmake --install` of this build tree into a
// temporary prefix gives bin/varnel, lib/varnel/libvarnelapp.so and
// lib/varnel/assets with a manifest of every installed library, and the
// desktop entry, AppStream data and icons under share/. The
// installed varnel (no build-tree marker above it) finds its assets there,
// checks each library it opens against the manifest and dictates; a library
// changed after the install is refused before it is opened.
#include "E2eCase.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include "benchmark/TranscriptMetrics.h"
#include "runtime/FileDigest.h"

#include <csignal>
#include <iostream>
#include <memory>

using namespace varnel;
using namespace varnel::e2e;

namespace {

// A prefix with this build tree installed into it.
class InstalledPrefix {
public:
    // Installs the tree into a new temporary folder. Empty on success, else
    // what went wrong.
    QString install() {
        QString error = makeFolder(QDir::tempPath() + QStringLiteral("/varnel-installed.XXXXXX"), QStringLiteral("prefix"));
        if (!error.isEmpty()) return error;
        QProcess p;
        p.setProcessChannelMode(QProcess::MergedChannels);
        p.start(QStringLiteral(VARNEL_CMAKE_COMMAND),
                {QStringLiteral("--install"), test::buildDir(), QStringLiteral("--prefix"), path_});
        if (!p.waitForFinished(300000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
            return QStringLiteral("cmake --install failed:\n") + QString::fromUtf8(p.readAll());
        }
        return {};
    }
    // The install the ctest fixture made for every case (tests/e2e/installed_prefix.sh,
    // its path in the file VARNEL_E2E_INSTALLED_RECORD names); run without
    // ctest, an install of this process.
    QString useShared() {
        const QString record = qEnvironmentVariable("VARNEL_E2E_INSTALLED_RECORD");
        if (record.isEmpty()) return install();
        path_ = test::readTextFile(record).trimmed();
        if (path_.isEmpty()) return QStringLiteral("no installed prefix in ") + record + QStringLiteral(" (fixture e2e_installed)");
        if (!QFileInfo(program()).isExecutable()) return QStringLiteral("no installed program at ") + program();
        return outsideBuildTrees();
    }
    // A copy of another install, of its own: the files are hard links,
    // which the program (reading its installed files only) shares, and a
    // case that changes a file replaces it (replaceWithChanged). It lies in
    // the folder that holds the other install, so the removal of that one
    // (the fixture's) takes along a copy whose case was killed.
    QString copyOf(const InstalledPrefix& other) {
        QString error = makeFolder(QFileInfo(other.path()).path() + QStringLiteral("/copy.XXXXXX"), {});
        if (!error.isEmpty()) return error;
        QProcess p;
        p.setProcessChannelMode(QProcess::MergedChannels);
        p.start(QStringLiteral("cp"), {QStringLiteral("-a"), QStringLiteral("-l"), other.path() + QStringLiteral("/."), path_});
        if (!p.waitForFinished(300000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
            return QStringLiteral("copying the install failed:\n") + QString::fromUtf8(p.readAll());
        }
        return {};
    }
    QString path() const { return path_; }
    QString program() const { return path_ + QStringLiteral("/bin/varnel"); }
    QString assets() const { return path_ + QStringLiteral("/lib/varnel/assets"); }

private:
    // A new temporary folder; the install's path is `sub` in it (the folder
    // itself when empty), as in the fixture's.
    QString makeFolder(const QString& pattern, const QString& sub) {
        own_ = std::make_unique<QTemporaryDir>(pattern);
        if (!own_->isValid()) return QStringLiteral("no temporary folder");
        path_ = sub.isEmpty() ? own_->path() : own_->filePath(sub);
        return outsideBuildTrees();
    }
    // An installed program below a build tree would take that tree's files.
    QString outsideBuildTrees() const {
        for (QDir up(path_); up.cdUp();) {
            if (QFileInfo::exists(up.filePath(QStringLiteral("varnel-build-tree")))) {
                return QStringLiteral("the installed prefix lies inside a build tree: ") + up.path();
            }
        }
        return {};
    }

    std::unique_ptr<QTemporaryDir> own_;
    QString path_;
};

// The file given a byte more, as a file of its own: a hard link to it is left
// as it was.
bool replaceWithChanged(const QString& path) {
    QFile in(path);
    if (!in.open(QIODevice::ReadOnly)) return false;
    const QByteArray bytes = in.readAll();
    const QFile::Permissions permissions = in.permissions();
    in.close();
    if (!QFile::remove(path)) return false;
    QFile out(path);
    if (!out.open(QIODevice::WriteOnly) || out.write(bytes + "x") != bytes.size() + 1) return false;
    out.close();
    return out.setPermissions(permissions);
}

// The value of a key of the [Desktop Entry] group ("" when missing).
QString desktopEntryValue(const QString& path, const QString& key) {
    bool inEntry = false;
    for (const QString& line : test::readTextFile(path).split(u'\n')) {
        if (line.startsWith(u'[')) inEntry = line == QStringLiteral("[Desktop Entry]");
        else if (inEntry && line.startsWith(key + u'=')) return line.mid(key.size() + 1);
    }
    return {};
}

QJsonObject readManifest(const QString& assets) {
    QFile f(assets + QStringLiteral("/libs/libs_manifest.json"));
    if (!f.open(QIODevice::ReadOnly)) return {};
    return QJsonDocument::fromJson(f.readAll()).object();
}

class InstalledProgram : public E2eCase {
protected:
    static void SetUpTestSuite() {
        prefix_ = new InstalledPrefix;
        installError_ = new QString(prefix_->useShared());
    }
    static void TearDownTestSuite() {
        delete prefix_;
        delete installError_;
        prefix_ = nullptr;
        installError_ = nullptr;
    }
    void SetUp() override {
        E2eCase::SetUp();
        ASSERT_EQ(*installError_, QString());
    }

    static InstalledPrefix* prefix_;
    static QString* installError_;
};

InstalledPrefix* InstalledProgram::prefix_ = nullptr;
QString* InstalledProgram::installError_ = nullptr;

TEST_F(InstalledProgram, TheManifestNamesEveryInstalledLibraryWithItsDigest) {
    const QString assets = prefix_->assets();
    const QJsonObject manifest = readManifest(assets);
    ASSERT_FALSE(manifest.isEmpty()) << "no libs/libs_manifest.json under " << assets.toStdString();

    QStringList installed;
    for (const QString& folder : QDir(assets).entryList({QStringLiteral("libs*")}, QDir::Dirs | QDir::NoDotAndDotDot)) {
        for (QDirIterator it(assets + u'/' + folder, QDir::Files, QDirIterator::Subdirectories); it.hasNext();) {
            const QString rel = QDir(assets).relativeFilePath(it.next());
            if (rel != QStringLiteral("libs/libs_manifest.json")) installed << rel;
        }
    }
    installed.sort();
    QStringList listed = manifest.keys();
    listed.sort();
    EXPECT_EQ(listed, installed);
    // The MLX files keep the wheel's layout beside libmerlin, so libmlx's own
    // run path finds its BLAS.
    for (const char* rel : {"libs-stt/libmerlin.so", "libs-stt/mlx/lib/libmlx.so", "libs/libheron.so"}) {
        EXPECT_TRUE(manifest.contains(QString::fromLatin1(rel))) << rel;
    }
    for (const QString& rel : installed) {
        EXPECT_EQ(manifest.value(rel).toString(), sha256OfFile(assets + u'/' + rel)) << rel.toStdString();
    }

    // Nothing in the prefix leads back into the build tree or the set-up's
    // folder: no links, and the bundled models are there as files.
    QStringList links;
    for (QDirIterator it(prefix_->path(), QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
         it.hasNext();) {
        const QString path = it.next();
        if (QFileInfo(path).isSymLink()) links << path;
    }
    EXPECT_TRUE(links.isEmpty()) << links.join(u'\n').toStdString();
    EXPECT_TRUE(QFileInfo(assets + QStringLiteral("/models/ggml-base.bin")).isFile());
}

TEST_F(InstalledProgram, TheDesktopFilesValidateInPlace) {
    QString out;
    EXPECT_EQ(session->runAsProgram({prefix_->program(), QStringLiteral("--version")}, 30000, &out), 0) << out.toStdString();
    EXPECT_EQ(out.trimmed(), QStringLiteral("varnel " VARNEL_VERSION));
    const QString share = prefix_->path() + QStringLiteral("/share");
    const QString entry = share + QStringLiteral("/applications/com.varnel.app.desktop");
    EXPECT_EQ(session->runAsProgram({QStringLiteral("desktop-file-validate"), entry}, 30000, &out), 0) << out.toStdString();
    const QString metainfo = share + QStringLiteral("/metainfo/com.varnel.app.metainfo.xml");
    EXPECT_EQ(session->runAsProgram({QStringLiteral("appstreamcli"), QStringLiteral("validate"), QStringLiteral("--no-net"), metainfo},
                                    30000, &out),
              0)
        << out.toStdString();
    for (const char* rel : {"scalable/apps/com.varnel.app.svg", "16x16/apps/com.varnel.app.png", "48x48/apps/com.varnel.app.png",
                            "512x512/apps/com.varnel.app.png"}) {
        EXPECT_TRUE(QFileInfo(share + QStringLiteral("/icons/hicolor/") + QString::fromLatin1(rel)).isFile()) << rel;
    }
}

// Started from its installed desktop entry, as a menu starts it (dex runs the
// entry's Exec from the PATH), the program's window carries the icon and the
// class the entry names, so the task switcher shows the icon and matches the
// window to the entry. In English and in Russian, with a picture of each.
TEST_F(InstalledProgram, StartedFromItsDesktopEntryTheWindowCarriesTheIconAndTheEntrysClass) {
    const QString entry = prefix_->path() + QStringLiteral("/share/applications/com.varnel.app.desktop");
    const QString wmClass = desktopEntryValue(entry, QStringLiteral("StartupWMClass"));
    ASSERT_FALSE(wmClass.isEmpty()) << entry.toStdString();
    QTemporaryDir launcherDir;
    ASSERT_TRUE(launcherDir.isValid());
    const QString launcher = launcherDir.filePath(QStringLiteral("launch-entry"));
    ASSERT_TRUE(test::writeFile(launcher, "#!/bin/sh\nexec dex --wait '" + entry.toUtf8() + "'\n"));
    ASSERT_TRUE(QFile::setPermissions(launcher, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    session->setProgramVariable(QStringLiteral("PATH"), prefix_->path() + QStringLiteral("/bin:/usr/local/bin:/usr/bin:/bin"));
    session->setProgramVariable(QStringLiteral("XDG_DATA_DIRS"), prefix_->path() + QStringLiteral("/share:/usr/share"));
    session->setProgramPath(launcher);
    QString error;
    ASSERT_TRUE(session->writeDictationPreferences(true, &error)) << error.toStdString();

    for (const QString& locale : {QStringLiteral("en"), QStringLiteral("ru")}) {
        SCOPED_TRACE(locale.toStdString());
        ASSERT_TRUE(session->writePreferences({QStringLiteral("ui.locale=string:") + locale}, &error)) << error.toStdString();
        session->startProgram();
        ASSERT_TRUE(session->waitForEngineReady()) << session->console().toStdString();
        QRect window;
        QString id;
        ASSERT_TRUE(session->waitForMainWindow(&window, &id)) << "no main window";

        QString out;
        ASSERT_EQ(session->runAsProgram({QStringLiteral("xprop"), QStringLiteral("-id"), id, QStringLiteral("WM_CLASS")}, 30000, &out), 0);
        // WM_CLASS(STRING) = "instance", "class"
        const QStringList names = out.section(u'=', 1).split(u',', Qt::SkipEmptyParts);
        ASSERT_EQ(names.size(), 2) << out.toStdString();
        EXPECT_EQ(names[1].trimmed().remove(u'"'), wmClass) << out.toStdString();
        // The icon property: one or more "width, height, pixels…" runs.
        ASSERT_EQ(session->runAsProgram({QStringLiteral("xprop"), QStringLiteral("-id"), id, QStringLiteral("-notype"),
                                         QStringLiteral("32c"), QStringLiteral("_NET_WM_ICON")},
                                        30000, &out),
                  0);
        const QStringList values = out.section(u'=', 1).split(u',', Qt::SkipEmptyParts);
        ASSERT_GE(values.size(), 3) << out.left(200).toStdString();
        const int width = values[0].trimmed().toInt();
        const int height = values[1].trimmed().toInt();
        EXPECT_GE(width, 16);
        EXPECT_EQ(width, height);
        EXPECT_GE(values.size(), 2 + width * height);
        ASSERT_EQ(session->runAsProgram({QStringLiteral("xprop"), QStringLiteral("-id"), id, QStringLiteral("_NET_WM_PID")}, 30000, &out), 0);
        const qint64 pid = out.section(u'=', 1).trimmed().toLongLong();
        ASSERT_GT(pid, 0) << out.toStdString();

        session->idle(800);
        const QImage desktop = session->screenshot(QStringLiteral("desktop-entry-") + locale);
        ASSERT_FALSE(desktop.isNull());
        EXPECT_TRUE(desktop.copy(window).save(QStringLiteral(VARNEL_E2E_BUILD_DIR "/artifacts/screens/desktop-entry-window-") +
                                              locale + QStringLiteral(".png")));
        // dex waits for the program: the program's SIGTERM ends both.
        ASSERT_EQ(::kill(static_cast<pid_t>(pid), SIGTERM), 0);
        EXPECT_EQ(session->waitForProgramExit(60000), 0) << session->console().toStdString();
    }
}

TEST_F(InstalledProgram, ChecksEveryLibraryAgainstTheManifestAndDictates) {
    const int listed = static_cast<int>(readManifest(prefix_->assets()).size());
    ASSERT_GT(listed, 0);
    session->setProgramPath(prefix_->program());
    session->startTarget();
    startDictationReadyProgram();
    EXPECT_GE(session->findLine(QStringLiteral("[di] T5 integrity: %1 ожидаемых path-хэшей (bundle=%1, runtime=0; enforcement активен)")
                                    .arg(listed)),
              0)
        << session->console().toStdString();
    EXPECT_LT(session->findLine(QStringLiteral("ОТКАЗ загрузки")), 0) << session->console().toStdString();

    const QString sentence = E2eSession::referenceSentences().value(0);
    ASSERT_FALSE(sentence.isEmpty());
    const QString wav = session->renderSpeech(QStringLiteral("installed-sentence"), sentence);
    ASSERT_FALSE(wav.isEmpty()) << "espeak-ng or sox failed";
    const std::optional<QString> before = dictateWavOverTarget(wav);
    ASSERT_TRUE(before.has_value());
    const QString added = addedText(*before, session->targetText());
    const TranscriptMetrics m = TranscriptMetrics::compute(sentence, added);
    std::cout << "[e2e] installed program pasted \"" << added.toStdString() << "\" (WER " << m.wer << ")" << std::endl;
    EXPECT_LE(m.wer, 0.35) << m.toString().toStdString();
    EXPECT_EQ(session->terminateProgram(), 0);
}

TEST_F(InstalledProgram, ALibraryChangedAfterTheInstallIsRefusedBeforeItOpens) {
    // A prefix of its own: the change must not reach the other cases.
    InstalledPrefix changed;
    ASSERT_EQ(changed.copyOf(*prefix_), QString());
    const QStringList whisper = QDir(changed.assets() + QStringLiteral("/libs")).entryList({QStringLiteral("libwhisper-*.so*")}, QDir::Files);
    ASSERT_EQ(whisper.size(), 1);
    const QString target = changed.assets() + QStringLiteral("/libs/") + whisper.first();
    const QString original = prefix_->assets() + QStringLiteral("/libs/") + whisper.first();
    const QString originalDigest = sha256OfFile(original);
    ASSERT_TRUE(replaceWithChanged(target)) << target.toStdString();
    ASSERT_NE(sha256OfFile(target), originalDigest);
    ASSERT_EQ(sha256OfFile(original), originalDigest) << "the change reached the shared install";

    QString error;
    ASSERT_TRUE(session->writeDictationPreferences(true, &error)) << error.toStdString();
    session->setProgramPath(changed.program());
    session->startProgram();
    const QString refused = QStringLiteral("[FfiLoader] ОТКАЗ загрузки (integrity failedMismatch): ") + target;
    EXPECT_GE(session->waitForLine(refused, 0, 120000), 0) << session->console().toStdString();
    EXPECT_LT(session->findLine(QStringLiteral("[main] STT движок (*) готов")), 0) << session->console().toStdString();
    EXPECT_TRUE(session->programRunning()) << "a refused library must not take the program down";
    EXPECT_EQ(session->terminateProgram(), 0);
}

}  // namespace
