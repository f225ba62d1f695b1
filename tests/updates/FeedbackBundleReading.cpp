/*
 * Unpacks a ZIP archive held in memory by writing it to a temporary file and running unzip and
 * Python on it. Their output fills one ReadBundle, whose lookups need no further process. Both
 * programs must be installed; a failed run throws.
 */
#include "FeedbackBundleReading.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QFile>
#include <stdexcept>

namespace varnel::test {

namespace {
QByteArray run(const QString& program, const QStringList& args) {
    QProcess p;
    p.start(program, args);
    // A program that cannot be started fails the wait too, so a missing tool also ends here.
    if (!p.waitForFinished(30000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        throw std::runtime_error((program + QStringLiteral(" failed: ") + QString::fromUtf8(p.readAllStandardError())).toStdString());
    }
    return p.readAllStandardOutput();
}

// Base64 carries the bytes because JSON strings cannot hold arbitrary ones. A name stored twice
// appears once here, with its last entry.
const char* kZipfileReader = R"(import base64, json, sys, zipfile
z = zipfile.ZipFile(sys.argv[1])
print(json.dumps({i.filename: [base64.b64encode(z.read(i)).decode(), i.compress_type] for i in z.infolist()}))
)";
}  // namespace

QString ReadBundle::file(const QString& name) const {
    const auto it = files.find(name);
    return it == files.end() ? QString() : QString::fromUtf8(it->second);
}

OrderedJson ReadBundle::json(const QString& name) const {
    const auto it = files.find(name);
    // An absent entry reads as JSON null, while malformed content throws.
    if (it == files.end()) return nullptr;
    return OrderedJson::parse(it->second.toStdString());
}

ReadBundle readBundle(const QByteArray& zip) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("bundle.zip"));
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(zip) != zip.size()) throw std::runtime_error("cannot write the bundle");
    // Flushes the data to disk before the tools open the file.
    f.close();
    ReadBundle out;
    for (const QByteArray& line : run(QStringLiteral("unzip"), {QStringLiteral("-Z1"), path}).split('\n')) {
        if (!line.isEmpty()) out.order << QString::fromUtf8(line);
    }
    const Json all = Json::parse(run(QStringLiteral("python3"), {QStringLiteral("-c"), QString::fromUtf8(kZipfileReader), path}).toStdString());
    for (const auto& [name, value] : all.items()) {
        out.files[QString::fromStdString(name)] = QByteArray::fromBase64(QByteArray::fromStdString(value[0].get<std::string>()));
        out.methods[QString::fromStdString(name)] = value[1].get<int>();
    }
    return out;
}

}  // namespace varnel::test
