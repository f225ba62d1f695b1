/*
 * Picks how long the model stays loaded, and turns a model path into a name for screens. The two
 * functions share no state.
 */
#include "llm/LlmPolicy.h"

#include "core/AppLog.h"
#include "core/FileLogger.h"
#include "core/text/TextFormat.h"

#include <QFileInfo>

namespace varnel {

LlmMemoryPolicy LlmPolicy::resolveDefault(int vramMb, bool appleSilicon, const std::shared_ptr<FileLogger>& logger) {
    LlmMemoryPolicy policy;
    if (vramMb >= 10240) {
        policy = LlmMemoryPolicy::alwaysLoaded;
    } else if (vramMb > 0) {
        policy = LlmMemoryPolicy::idleEvict;
    } else {
        // Zero and negative sizes both land here, the only place where appleSilicon changes the
        // result.
        policy = appleSilicon ? LlmMemoryPolicy::idleEvict : LlmMemoryPolicy::evictAfterEach;
    }
    const QString line = QStringLiteral("resolveDefault: vram=") + QString::number(vramMb) + QStringLiteral("MB, apple=") +
                         boolText(appleSilicon) + QStringLiteral(" → ") + enumName(policy);
    if (logger) logger->log(QStringLiteral("llm-policy"), line);
    AppLog::debugPrint(QStringLiteral("[llm-policy] ") + line);
    return policy;
}

QString llmDisplayName(const QString& path) {
    QString name = QFileInfo(path).fileName();
    // Only the file name is looked at, and both checks are case-sensitive: "/m/qwen.gguf" shows as
    // "qwen", while "qwen.GGUF" stays as it is.
    if (name.startsWith(QLatin1String("sha256-"))) return QStringLiteral("LLM (Ollama)");
    if (name.endsWith(QLatin1String(".gguf"))) return name.remove(QStringLiteral(".gguf"));
    return name;
}

}  // namespace varnel
