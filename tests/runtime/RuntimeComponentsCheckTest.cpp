// Which runtime components are missing or damaged: real files in a runtime
// folder and a bundle, a manifest parsed from its JSON text.
#include "support/LogCapture.h"
#include "support/TestSupport.h"

#include "core/Json.h"
#include "runtime/RuntimeIntegrityChecker.h"
#include "runtime/RuntimeManifest.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <unistd.h>

using namespace varnel;
using namespace varnel::test;

namespace {

// Lower-case hex, the form used in the manifest. The tests also cut its first 16 characters to
// build the expected mismatch messages.
QString rcSha(const QByteArray& bytes) {
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

// A file of `size` zero bytes (sparse).
bool rcZeros(const QString& path, qint64 size) {
    // Opening a file for writing does not create its folders, so they have to exist first.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    // Truncating first drops any older content, so growing the file to its size leaves nothing but
    // zeros.
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.resize(size);
}

// The default kind is stt_runtime, which the checker takes into account. Keys in extra are written
// last, so they can add to the basic fields or replace them.
OrderedJson rcComponent(const QString& file, qint64 size, const QString& sha, OrderedJson extra = OrderedJson::object()) {
    OrderedJson c = {{"display_name", file.toStdString()}, {"kind", "stt_runtime"}, {"url", ("https://example.test/" + file).toStdString()},
              {"sha256", sha.toStdString()},         {"size_bytes", size}};
    for (auto it = extra.begin(); it != extra.end(); ++it) c[it.key()] = it.value();
    return c;
}

// Goes through JSON text, so the tests use the same parser as a real document. OrderedJson keeps
// the components in the order they are written, and the expected result lists depend on that
// order.
RuntimeManifest rcManifest(const OrderedJson& components) {
    OrderedJson doc = {{"schema_version", 2}, {"version", "2026.12.1"}, {"signature", "c2lnbmF0dXJl"}, {"components", components}};
    return RuntimeManifest::parse(QByteArray::fromStdString(doc.dump()));
}

// Lays out a runtime folder, with its libraries under libs, next to a bundle folder. A test writes
// files there and describes them in a manifest, so the outcome depends on how the two agree. The
// checker receives only the two paths.
class RuntimeComponentsCheckTest : public ::testing::Test {
protected:
    QString runtimeDir() const { return dir.filePath("runtime"); }
    QString bundle() const { return dir.filePath("bundle"); }
    QString lib(const QString& file) const { return runtimeDir() + "/libs/" + file; }
    // A new checker for each call, so no result can be carried over from an earlier check after a
    // file has changed.
    RuntimeIntegrityChecker checker() const { return RuntimeIntegrityChecker(runtimeDir(), bundle()); }
    // Checks a manifest holding a single component. Its id is "c-" plus the file name, which is
    // how it appears in the log lines.
    ComponentCheckResult one(const QString& file, qint64 size, const QString& sha, OrderedJson extra = OrderedJson::object()) {
        const RuntimeManifest m = rcManifest(OrderedJson{{"c-" + file.toStdString(), rcComponent(file, size, sha, extra)}});
        return checker().checkComponent(m.components.first());
    }

    QTemporaryDir dir;
    LogCapture log;
};

// The checks run from cheap to costly: existence, then size, then digest. The first that fails
// decides the status and the detail text.
TEST_F(RuntimeComponentsCheckTest, OneFileBySizeThenDigestWithLargeFilesBySizeAlone) {
    const QByteArray lib = "ELF library bytes";
    ASSERT_TRUE(writeFile(this->lib("libgood.so"), lib));
    ASSERT_TRUE(writeFile(this->lib("libother.so"), "ELF other library"));
    // Sizes on either side of the hashing limit. Both are checked against a wrong digest, so only
    // the file that is actually hashed can fail.
    ASSERT_TRUE(rcZeros(this->lib("libexact.so"), 10485760));
    ASSERT_TRUE(rcZeros(this->lib("libabove.so"), 10485761));
    const QString wrong = rcSha("something else");
    struct Case {
        QString file;
        qint64 size;
        QString sha;
        ComponentIntegrityStatus status;
        std::optional<QString> detail;
    };
    // To reach the digest step a file must first have the right size: "ELF other library" is 17
    // bytes and is listed as 17, so only its digest is wrong. The first 16 hex digits of each
    // digest appear in the message.
    const QList<Case> cases{
        {"libgood.so", lib.size(), rcSha(lib), ComponentIntegrityStatus::valid, std::nullopt},
        {"libabsent.so", 10, wrong, ComponentIntegrityStatus::missing, "файл не найден: " + this->lib("libabsent.so")},
        {"libgood.so", 99, rcSha(lib), ComponentIntegrityStatus::sizeMismatch,
         QString("размер не совпадает: ожидалось 99, найдено %1").arg(lib.size())},
        {"libother.so", 17, wrong, ComponentIntegrityStatus::hashMismatch,
         "SHA mismatch: expected " + wrong.left(16) + "..., got " + rcSha("ELF other library").left(16) + "..."},
        // 10 MiB exactly is still hashed; one byte more is checked by size alone.
        {"libexact.so", 10485760, wrong, ComponentIntegrityStatus::hashMismatch,
         "SHA mismatch: expected " + wrong.left(16) + "..., got " + rcSha(QByteArray(10485760, '\0')).left(16) + "..."},
        {"libabove.so", 10485761, wrong, ComponentIntegrityStatus::valid, std::nullopt},
    };
    for (const Case& c : cases) {
        const ComponentCheckResult r = one(c.file, c.size, c.sha);
        EXPECT_EQ(r.status, c.status) << c.file.toStdString() << " " << c.size;
        EXPECT_EQ(r.detail, c.detail) << c.file.toStdString();
    }
    // Root can read a file whatever its permission bits are, so the case is left out for root. For
    // other users the size can still be read, so the check gets as far as hashing and fails there
    // with an I/O error.
    if (::geteuid() != 0) {
        ASSERT_TRUE(QFile::setPermissions(this->lib("libgood.so"), QFileDevice::Permissions()));
        const ComponentCheckResult r = one("libgood.so", lib.size(), rcSha(lib));
        EXPECT_EQ(r.status, ComponentIntegrityStatus::ioError);
        EXPECT_TRUE(r.detail && r.detail->startsWith("не удалось посчитать SHA-256: ")) << r.detail.value_or("").toStdString();
    }
}

// The runtime copy is looked at first, and the bundle is consulted only when that copy fails and
// the component has both "bundled" and "bundle_subdir".
TEST_F(RuntimeComponentsCheckTest, TheBundleCopyStandsInOnlyWhenTheComponentShipsInASubfolder) {
    const QByteArray lib = "bundled library";
    // These 20 bytes differ in size from the 15 of the real library, so the runtime copy fails at
    // the size step throughout this test.
    ASSERT_TRUE(writeFile(this->lib("libbundled.so"), "wrong size here!!!!!"));
    ASSERT_TRUE(writeFile(bundle() + "/libs-stt/libbundled.so", lib));
    const OrderedJson bundled = {{"bundled", true}, {"bundle_subdir", "libs-stt"}};

    // The runtime copy is present but wrong, and the valid bundle copy still makes the component
    // valid. The log line names the bundle path that was accepted.
    ComponentCheckResult r = one("libbundled.so", lib.size(), rcSha(lib), bundled);
    EXPECT_EQ(r.status, ComponentIntegrityStatus::valid);
    EXPECT_TRUE(log.hasLine("[runtime] [RuntimeIntegrityChecker] c-libbundled.so: отсутствует в runtimeDir, но валиден в bundle (" +
                            bundle() + "/libs-stt/libbundled.so) — считаем valid"))
        << log.text().toStdString();

    // Without "bundle_subdir" there is no fallback.
    r = one("libbundled.so", lib.size(), rcSha(lib), OrderedJson{{"bundled", true}});
    EXPECT_EQ(r.status, ComponentIntegrityStatus::sizeMismatch);
    // "bundled" counts only as the literal true.
    r = one("libbundled.so", lib.size(), rcSha(lib), OrderedJson{{"bundled", "true"}, {"bundle_subdir", "libs-stt"}});
    EXPECT_EQ(r.status, ComponentIntegrityStatus::sizeMismatch);

    // A bundle copy that fails as well: the runtime copy's result.
    ASSERT_TRUE(QFile::remove(bundle() + "/libs-stt/libbundled.so"));
    // The first check printed the phrase that is counted below, so it must be cleared for the
    // count of 0 to speak for this check alone.
    log.clear();
    r = one("libbundled.so", lib.size(), rcSha(lib), bundled);
    EXPECT_EQ(r.status, ComponentIntegrityStatus::sizeMismatch);
    // The detail describes the runtime copy, 20 bytes found where 15 were expected, and not the
    // bundle file that is gone.
    EXPECT_EQ(r.detail, QString("размер не совпадает: ожидалось %1, найдено 20").arg(lib.size()));
    EXPECT_EQ(log.count("валиден в bundle"), 0);
}

// check() first picks the components that apply, then examines each one and collects the results
// in a report. From the report come the lists of missing and corrupt components, the download
// order and the byte total.
TEST_F(RuntimeComponentsCheckTest, TheChoiceTheReportAndItsDownloadList) {
    const QByteArray good = "good";
    // Four bytes, as the manifest says, but listed with another digest. This is the one component
    // that ends up corrupt rather than missing.
    ASSERT_TRUE(writeFile(lib("libb.so"), "bbbb"));
    ASSERT_TRUE(writeFile(lib("libgood.so"), good));
    ASSERT_TRUE(writeFile(lib("libdemand-ok.so"), good));
    const QString wrong = rcSha("x");
    // Each entry after c-lib is there to be left out of the normal check for one reason: two are
    // on demand, one is for another device profile, one is for another engine, and one is a model
    // rather than a runtime.
    const RuntimeManifest m = rcManifest(OrderedJson{
        {"a-lib", rcComponent("liba.so", 100, wrong)},
        {"b-lib", rcComponent("libb.so", 4, wrong)},
        {"good-lib", rcComponent("libgood.so", 4, rcSha(good))},
        {"c-lib", rcComponent("libc.so", 1000, wrong)},
        {"cuda-lib", rcComponent("libcuda-x.so", 5000, wrong, OrderedJson{{"on_demand", true}})},
        {"demand-ok", rcComponent("libdemand-ok.so", 4, rcSha(good), OrderedJson{{"on_demand", true}})},
        {"high-only", rcComponent("libhigh.so", 7, wrong, OrderedJson{{"recommended_for", {"high-end"}}})},
        {"canary-only", rcComponent("libcanary.so", 9, wrong, OrderedJson{{"required_for_engine", "canary"}})},
        {"model", OrderedJson{{"display_name", "m"}, {"kind", "stt_model"}, {"url", "https://example.test/m.bin"},
                       {"sha256", wrong.toStdString()}, {"size_bytes", 3}}},
    });
    // A QSet has no fixed order, while the log line below expects "gigaam/whisper", so the checker
    // has to sort the names before printing them.
    const QSet<QString> families{"whisper", "gigaam"};

    RuntimeIntegrityReport base = checker().check(families, m, DeviceProfile::midRange);
    QStringList ids;
    for (const ComponentCheckResult& r : base.results()) ids << r.component.id;
    // Results keep the manifest order and include valid components too.
    EXPECT_EQ(ids, (QStringList{"a-lib", "b-lib", "good-lib", "c-lib"})) << "no on-demand, profile or engine misfits, no models";
    QStringList download;
    for (const ManifestComponent& c : base.componentsNeedingDownload()) download << c.id;
    // Missing components come before corrupt ones, so c-lib moves ahead of b-lib although the
    // manifest lists it later.
    EXPECT_EQ(download, (QStringList{"a-lib", "c-lib", "b-lib"}));
    // 100 for a-lib, 1000 for c-lib and 4 for b-lib; the valid good-lib adds nothing.
    EXPECT_EQ(base.totalDownloadBytes(), 1104);
    EXPECT_EQ(base.missing().size(), 2);
    EXPECT_EQ(base.corrupt().size(), 1);
    EXPECT_TRUE(log.hasLine("[runtime] [RuntimeIntegrityChecker] check start: quick=true, runtime=" + runtimeDir() +
                            ", onlyOnDemand=false, profile=mid-range, engines=gigaam/whisper"))
        << log.text().toStdString();
    EXPECT_TRUE(log.hasLine("[runtime] [RuntimeIntegrityChecker] a-lib: missing (файл не найден: " + lib("liba.so") + ")"));
    EXPECT_TRUE(log.hasLine("[runtime] [RuntimeIntegrityChecker] good-lib: valid"));
    EXPECT_TRUE(log.hasLine("[runtime] [RuntimeIntegrityChecker] check done: total=4, missing=2, corrupt=1, allValid=false"));

    log.clear();
    // The last argument reverses the choice: on-demand components are now the only ones checked,
    // where the call above left them out.
    RuntimeIntegrityReport demand = checker().check(families, m, DeviceProfile::midRange, true);
    ids.clear();
    for (const ComponentCheckResult& r : demand.results()) ids << r.component.id;
    EXPECT_EQ(ids, (QStringList{"cuda-lib", "demand-ok"})) << "only on-demand components";
    // Only cuda-lib is counted, since demand-ok is already in place and valid.
    EXPECT_EQ(demand.totalDownloadBytes(), 5000);
    EXPECT_TRUE(log.hasLine("[runtime] [RuntimeIntegrityChecker] check done: total=2, missing=1, corrupt=0, allValid=false"));

    log.clear();
    // With nothing to check, the report counts as all valid and asks for no download, so a caller
    // need not treat an empty manifest as a special case.
    RuntimeIntegrityReport none = checker().check(families, rcManifest(OrderedJson::object()), DeviceProfile::lowEnd, true);
    EXPECT_TRUE(none.results().isEmpty());
    EXPECT_TRUE(none.allValid());
    EXPECT_EQ(none.totalDownloadBytes(), 0);
    EXPECT_TRUE(log.hasLine("[runtime] [RuntimeIntegrityChecker] check done: total=0, missing=0, corrupt=0, allValid=true"));
}

}  // namespace
