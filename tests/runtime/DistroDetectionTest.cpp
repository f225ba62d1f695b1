/*
 * Turns os-release text into a distribution and a package manager and pins what is logged on the
 * way. The table test hands each text to a detector through a lambda reader, so its rows never
 * touch the disk, and compares the fields, the one-line text form and the log. A second test
 * counts reads to pin the cache inside one detector object. The last one uses the built-in reader
 * on temporary files and on the machine's own file. Log lines are mostly compared as whole lists,
 * so an extra line fails just as a missing one does.
 */
#include "runtime/LinuxDistroDetector.h"

#include "support/LogCapture.h"
#include "support/TestSupport.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace varnel;
using namespace varnel::test;

namespace {

// Stands in front of each expected line, trailing space included, because the lists are compared
// character for character.
const QString kDistroPrefix = QStringLiteral("[setup] [LinuxDistroDetector] ");

TEST(DistroDetection, OsReleaseTextsResolveThroughTheTable) {
    struct Row {
        const char* name;
        const char* text;
        LinuxDistro distro;
        PackageManager manager;
        const char* viaIdLike;  // the ID_LIKE line's text, or null
        const char* detected;   // after "detected: "
        // The full toString() result. An absent version prints as null here but as a dash in the
        // detected line, so the two forms need separate columns.
        const char* textForm;
    };
    // The rows also fix the parsing rules. ID and ID_LIKE come out in lower case, while
    // PRETTY_NAME keeps its capitals. ID_LIKE splits at runs of blanks and tabs, so the zorin row
    // yields custom and debian. Quotes are dropped only as a pair, so a lone one stays as the
    // version. An ID the table knows wins at once: linuxmint has an ID_LIKE but expects no line
    // about it.
    const Row rows[] = {
        {"linuxmint", "NAME=\"Linux Mint\"\nID=linuxmint\nID_LIKE=\"ubuntu debian\"\nVERSION_ID=\"21.1\"\nPRETTY_NAME=\"Linux Mint 21.1\"\n",
         LinuxDistro::ubuntu, PackageManager::apt, nullptr,
         R"(id="linuxmint", id_like=[ubuntu, debian], version="21.1", resolved=ubuntu (apt))",
         "LinuxDistroInfo(distro=ubuntu, rawId=linuxmint, versionId=21.1, idLike=[ubuntu, debian], prettyName=Linux Mint 21.1)"},
        {"neon through ID_LIKE", "ID=neon\nID_LIKE=\"ubuntu debian\"\nVERSION_ID=\"22.04\"\n", LinuxDistro::ubuntu,
         PackageManager::apt, "resolved via ID_LIKE: ubuntu → ubuntu",
         R"(id="neon", id_like=[ubuntu, debian], version="22.04", resolved=ubuntu (apt))",
         "LinuxDistroInfo(distro=ubuntu, rawId=neon, versionId=22.04, idLike=[ubuntu, debian], prettyName=null)"},
        {"a later ID_LIKE piece", "ID=zorin\nID_LIKE=\"  Custom\tDebian  \"\n", LinuxDistro::debian, PackageManager::apt,
         "resolved via ID_LIKE: debian → debian", R"(id="zorin", id_like=[custom, debian], version="-", resolved=debian (apt))",
         "LinuxDistroInfo(distro=debian, rawId=zorin, versionId=null, idLike=[custom, debian], prettyName=null)"},
        {"Fedora in double quotes", "ID=\"Fedora\"\nVERSION_ID=39\n", LinuxDistro::fedora, PackageManager::dnf, nullptr,
         R"(id="fedora", id_like=[], version="39", resolved=fedora (dnf))",
         "LinuxDistroInfo(distro=fedora, rawId=fedora, versionId=39, idLike=[], prettyName=null)"},
        {"single quotes, a lone double quote kept", "ID='arch'\nVERSION_ID=\"\nPRETTY_NAME='Arch Linux'\n", LinuxDistro::arch,
         PackageManager::pacman, nullptr, R"(id="arch", id_like=[], version=""", resolved=arch (pacman))",
         "LinuxDistroInfo(distro=arch, rawId=arch, versionId=\", idLike=[], prettyName=Arch Linux)"},
        {"lines without a key or without =", "=x\nGARBAGE\n# ID=fedora\n  ID = rocky  \n", LinuxDistro::rhel, PackageManager::dnf,
         nullptr, R"(id="rocky", id_like=[], version="-", resolved=rhel (dnf))",
         "LinuxDistroInfo(distro=rhel, rawId=rocky, versionId=null, idLike=[], prettyName=null)"},
        {"CRLF and CR line ends, a later line wins", "ID=debian\r\nID=opensuse-leap\rVERSION_ID=\"15.5\"\r\n",
         LinuxDistro::opensuse, PackageManager::zypper, nullptr,
         R"(id="opensuse-leap", id_like=[], version="15.5", resolved=opensuse (zypper))",
         "LinuxDistroInfo(distro=opensuse, rawId=opensuse-leap, versionId=15.5, idLike=[], prettyName=null)"},
        {"empty values are skipped", "ID=manjaro\nVERSION_ID=\"\"\nID_LIKE=''\n", LinuxDistro::manjaro, PackageManager::pacman,
         nullptr, R"(id="manjaro", id_like=[], version="-", resolved=manjaro (pacman))",
         "LinuxDistroInfo(distro=manjaro, rawId=manjaro, versionId=null, idLike=[], prettyName=null)"},
        {"an ID nobody knows", "ID=gentoo\nID_LIKE=source\n", LinuxDistro::unknown, PackageManager::unknown, nullptr,
         R"(id="gentoo", id_like=[source], version="-", resolved=unknown (unknown))",
         "LinuxDistroInfo(distro=unknown, rawId=gentoo, versionId=null, idLike=[source], prettyName=null)"},
        {"no ID at all", "NAME=Thing\n", LinuxDistro::unknown, PackageManager::unknown, nullptr,
         R"(id="", id_like=[], version="-", resolved=unknown (unknown))",
         "LinuxDistroInfo(distro=unknown, rawId=, versionId=null, idLike=[], prettyName=null)"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        QStringList reads;
        // Takes the place of the disk and notes each path asked for, which lets the row's last
        // check prove that detect() read one file once.
        LinuxDistroDetector detector([&](const QString& path) {
            reads << path;
            return std::optional<QString>(QString::fromUtf8(r.text));
        });
        LogCapture log;
        const LinuxDistroInfo info = detector.detect();
        EXPECT_EQ(info.distro, r.distro);
        EXPECT_EQ(LinuxDistroDetector::packageManagerFor(info.distro), r.manager);
        EXPECT_EQ(info.toString(), QString::fromUtf8(r.textForm));
        QStringList lines{kDistroPrefix + QStringLiteral("reading /etc/os-release")};
        // This line sits between the two fixed ones, and only when ID itself did not resolve but
        // one of its ID_LIKE pieces did. The gentoo row resolves through neither and expects no
        // such line.
        if (r.viaIdLike) lines << kDistroPrefix + QString::fromUtf8(r.viaIdLike);
        lines << kDistroPrefix + QStringLiteral("detected: ") + QString::fromUtf8(r.detected);
        EXPECT_EQ(log.lines, lines);
        EXPECT_EQ(reads, QStringList{QStringLiteral("/etc/os-release")});
    }
}

// An empty optional from the reader means there is no file. The result then equals a default
// LinuxDistroInfo, and this outcome is cached just like a successful one.
TEST(DistroDetection, NoFileGivesUnknownAndTheFileIsReadOnce) {
    int reads = 0;
    LinuxDistroDetector detector([&reads](const QString&) {
        ++reads;
        return std::optional<QString>();
    });
    LogCapture log;
    const LinuxDistroInfo info = detector.detect();
    EXPECT_EQ(info, LinuxDistroInfo{});
    EXPECT_EQ(info.toString(), QStringLiteral("LinuxDistroInfo(distro=unknown, rawId=, versionId=null, idLike=[], prettyName=null)"));
    EXPECT_EQ(log.lines, (QStringList{kDistroPrefix + QStringLiteral("reading /etc/os-release"),
                                      kDistroPrefix + QStringLiteral("/etc/os-release not available — falling back to LinuxDistro.unknown")}));
    // Cleared so that the second detect() shows its own line alone; the counter staying at 1
    // proves the reader was not called again.
    log.clear();
    EXPECT_EQ(detector.detect(), info);
    EXPECT_EQ(reads, 1);
    EXPECT_EQ(log.lines, QStringList{kDistroPrefix + QStringLiteral("cache hit: unknown")});

    // A known distribution is cached the same way.
    LinuxDistroDetector debian([&reads](const QString&) {
        ++reads;
        return std::optional<QString>(QStringLiteral("ID=debian\n"));
    });
    debian.detect();
    log.clear();
    EXPECT_EQ(debian.detect().distro, LinuxDistro::debian);
    // The counter is shared by both detectors: one read for the first, one for this one, and none
    // for its second detect().
    EXPECT_EQ(reads, 2);
    EXPECT_EQ(log.lines, QStringList{kDistroPrefix + QStringLiteral("cache hit: debian")});
}

TEST(DistroDetection, TheDefaultReaderReadsTheFileFromTheDisk) {
    QTemporaryDir dir;
    const QString present = dir.filePath(QStringLiteral("os-release"));
    ASSERT_TRUE(writeFile(present, "ID=\"pop\"\nVERSION_ID=\"22.04\"\n"));
    LogCapture log;
    // A null reader selects the built-in one, and the second argument replaces /etc/os-release.
    // The text has no ID_LIKE, so pop reaches ubuntu through its own table entry.
    EXPECT_EQ(LinuxDistroDetector(nullptr, present).detect().distro, LinuxDistro::ubuntu);

    const QString absent = dir.filePath(QStringLiteral("nothing"));
    log.clear();
    EXPECT_EQ(LinuxDistroDetector::readTextFile(absent), std::nullopt);
    EXPECT_EQ(log.lines, QStringList{kDistroPrefix + absent + QStringLiteral(" does not exist")});

    log.clear();
    // A folder does exist, so this takes the failed to read branch and not the one above. What
    // follows the colon is left open, hence the comparison of the start only.
    EXPECT_EQ(LinuxDistroDetector::readTextFile(dir.path()), std::nullopt) << "a folder cannot be read as text";
    ASSERT_EQ(log.lines.size(), 1);
    EXPECT_TRUE(log.lines[0].startsWith(kDistroPrefix + QStringLiteral("failed to read ") + dir.path() + QStringLiteral(": ")))
        << log.lines[0].toStdString();

    // This machine's own file, whatever it says, resolves without failing.
    const LinuxDistroInfo here = LinuxDistroDetector().detect();
    EXPECT_FALSE(here.toString().isEmpty());
}

}  // namespace
