#include "benchmark/TuningConfig.h"

#include "core/AppLog.h"
#include "core/AppPaths.h"
#include "core/Async.h"
#include "core/Errors.h"
#include "core/Json.h"
#include "core/enums/EnumSupport.h"
#include "stt/SttEngineFactory.h"
#include "stt/TunedConfig.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace varnel {

namespace {
QString tunedFileName(SttEngineType type) { return QStringLiteral("tuned_") + enumName(type) + QStringLiteral(".json"); }
}  // namespace

QStringList TuningConfig::overridesFolders() {
    return {QDir(AppPaths::dataDir()).filePath(QStringLiteral("configs")),
            QDir::cleanPath(AppPaths::executableDir() + QStringLiteral("/../share/varnel/configs"))};
}

QString TuningConfig::overridesFolder(SttEngineType type) {
    const QStringList folders = overridesFolders();
    for (const QString& folder : folders) {
        if (QFileInfo(QDir(folder).filePath(tunedFileName(type))).isFile()) return folder;
    }
    return folders.first();
}

QFuture<QVariantMap> TuningConfig::loadTunedOverrides(SttEngineType type, const QString& given) {
    const QString folder = given.isEmpty() ? overridesFolder(type) : given;
    const QString path = QDir(folder).filePath(tunedFileName(type));
    if (!QFile::exists(path)) {
        AppLog::debugPrint(QStringLiteral("[TuningConfig] Tuned config не найден: ") + path +
                           QStringLiteral(" — используем defaults"));
        return readyFuture(QVariantMap());
    }
    try {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) throw VarnelError(file.errorString());
        const QByteArray bytes = file.readAll();
        const TunedConfig tuned = TunedConfig::fromJson(Json::parse(bytes.constData(), bytes.constData() + bytes.size()));
        QVariantMap out;
        const QStringList components = SttEngineFactory::pipelineComponents(type);
        for (const QString& component : components) {
            const auto it = tuned.components.constFind(component);
            if (it == tuned.components.cend()) continue;
            for (auto p = it->cbegin(); p != it->cend(); ++p) out.insert(p.key(), p.value());
        }
        AppLog::debugPrint(QStringLiteral("[TuningConfig] Загружен tuned config: ") + path + QStringLiteral(" (") +
                           QString::number(out.size()) + QStringLiteral(" параметров для ") + enumName(type) +
                           QStringLiteral(")"));
        return readyFuture(out);
    } catch (...) {
        AppLog::debugPrint(QStringLiteral("[TuningConfig] WARN: ошибка загрузки tuned config ") + path +
                           QStringLiteral(": ") + currentErrorText());
        return readyFuture(QVariantMap());
    }
}

}  // namespace varnel
