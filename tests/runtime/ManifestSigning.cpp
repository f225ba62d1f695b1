/*
 * Gets manifests signed by a node script outside the C++ code, and builds a sample document of any
 * size to feed it. The signing half writes key names and jobs to one JSON file, runs node on it,
 * and turns the JSON printed on standard output into maps looked up by key or job name. Failures
 * to find node, prepare the input or finish the run end in std::runtime_error. The sample half
 * uses no clock or random source, so equal arguments give equal documents.
 */
#include "ManifestSigning.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <stdexcept>

#ifndef VARNEL_MANIFEST_SIGNER_JS
#error "VARNEL_MANIFEST_SIGNER_JS names tests/runtime/manifest_signer.js"
#endif

namespace varnel::test {

SignedManifests signManifests(const QStringList& keyNames, const QList<SignJob>& jobs) {
    if (!QFile::exists(QStringLiteral("/usr/bin/node"))) throw std::runtime_error("the signer needs /usr/bin/node");
    Json input = Json::object();
    // Created up front, as "documents" is below, so that an empty list reaches the script as []
    // and not as a missing field.
    input["keys"] = Json::array();
    for (const QString& k : keyNames) input["keys"].push_back(k.toStdString());
    input["documents"] = Json::array();
    for (const SignJob& j : jobs) {
        Json d = {{"name", j.name.toStdString()}, {"doc", j.doc}, {"key", j.key.toStdString()},
                  {"over", j.overText ? "text" : "canonical"}};
        if (j.signature) d["signature"] = j.signature->toStdString();
        // Base64 because a JSON string must be valid UTF-8: dump() throws on other bytes.
        if (j.raw) d["raw"] = j.raw->toBase64().toStdString();
        input["documents"].push_back(d);
    }
    QTemporaryDir dir;
    if (!dir.isValid()) throw std::runtime_error("no temporary folder");
    const QString inputFile = dir.filePath(QStringLiteral("input.json"));
    QFile f(inputFile);
    if (!f.open(QIODevice::WriteOnly)) throw std::runtime_error("cannot write the signer's input");
    f.write(QByteArray::fromStdString(input.dump()));
    // Closing flushes the buffer, so node finds the whole text on disk when it starts.
    f.close();

    QProcess node;
    node.start(QStringLiteral("/usr/bin/node"), {QStringLiteral(VARNEL_MANIFEST_SIGNER_JS), inputFile});
    // waitForFinished gives false both when node does not start and when it runs past 60 seconds.
    // The exit status is looked at after that, because it has a meaning once the process has
    // ended.
    if (!node.waitForFinished(60000) || node.exitStatus() != QProcess::NormalExit || node.exitCode() != 0) {
        throw std::runtime_error("manifest signer failed: " + node.readAllStandardError().toStdString());
    }
    const Json out = Json::parse(node.readAllStandardOutput().toStdString());
    SignedManifests result;
    for (const auto& [name, key] : out["keys"].items()) {
        const QByteArray b64 = QByteArray::fromStdString(key["public"].get<std::string>());
        result.publicKeysBase64.insert(QString::fromStdString(name), b64);
        result.publicKeys.insert(QString::fromStdString(name), QByteArray::fromBase64(b64));
        result.pems.insert(QString::fromStdString(name), QByteArray::fromStdString(key["pem"].get<std::string>()));
    }
    for (const auto& [name, body] : out["bodies"].items()) {
        result.bodies.insert(QString::fromStdString(name), QByteArray::fromStdString(body.get<std::string>()));
    }
    for (const auto& [name, text] : out["signed"].items()) {
        result.signedTexts.insert(QString::fromStdString(name), QByteArray::fromStdString(text.get<std::string>()));
    }
    // out is const, so operator[] cannot create a missing key. This one may be absent, and the map
    // then stays empty.
    if (out.contains("signatures")) {
        for (const auto& [name, sig] : out["signatures"].items()) {
            result.signatures.insert(QString::fromStdString(name), QByteArray::fromStdString(sig.get<std::string>()));
        }
    }
    return result;
}

Json sampleManifest(int count, const QString& version) {
    static const char* kinds[] = {"stt_model", "onnx_model", "llm_model", "stt_runtime", "onnx_runtime", "llm_runtime"};
    Json doc = {{"schema_version", 2}, {"version", version.toStdString()}, {"created_at", "2026-12-01T10:00:00Z"},
                {"base_url", "https://models.example.test/files/"}};
    Json components = Json::object();
    for (int i = 0; i < count; ++i) {
        char sha[65];
        // A pattern, not a hash of content. For i = 0 the indexes run 0, 13, 10, 7, giving "0da7"
        // at the start; components 16 apart share a digest.
        for (int k = 0; k < 64; ++k) sha[k] = "0123456789abcdef"[(i * 7 + k * 13) % 16];
        sha[64] = 0;
        const std::string id = "model-" + std::to_string(i) + (i % 5 == 4 ? "-linux-x64" : "");
        Json c = {{"display_name", "Модель № " + std::to_string(i)},
                  {"kind", kinds[i % 6]},
                  {"url", "https://models.example.test/files/m" + std::to_string(i) + "/weights.bin"},
                  {"sha256", sha},
                  {"size_bytes", 1000000 + i * 4097}};
        if (i % 2 == 0) c["recommended_for"] = Json::array({"mid-range", "low-end"});
        if (i % 3 == 0) c["required_for_engine"] = "whisper";
        if (i % 4 == 0) c["metadata"] = {{"license", "MIT"}, {"n_params", 5}};
        // i = 1 gives 0.126, and the largest possible value is 0.125 + 0.799 = 0.924, within the
        // 0..1 range the parser accepts.
        if (i % 3 == 1) c["wer_ru"] = 0.125 + (i % 800) / 1000.0;
        if (i % 4 == 1) c["speed"] = "fast";
        if (i % 2 == 1) c["languages"] = Json::array({"ru", "en"});
        if (i % 7 == 0) c["on_demand"] = true;
        if (i % 6 == 2) c["quant"] = "q5_1";
        components[id] = c;
    }
    doc["components"] = components;
    return doc;
}

}  // namespace varnel::test
