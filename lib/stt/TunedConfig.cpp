#include "stt/TunedConfig.h"

namespace varnel {

TunedConfig TunedConfig::fromJson(const Json& object) {
    if (!object.is_object()) {
        throw TunedConfigTypeError(QStringLiteral("TunedConfig: ожидался JSON-объект, получено ") +
                                   QString::fromUtf8(object.type_name()));
    }
    TunedConfig config;
    for (auto it = object.begin(); it != object.end(); ++it) {
        if (!it.value().is_object()) continue;
        QMap<QString, double> parameters;
        for (auto inner = it.value().begin(); inner != it.value().end(); ++inner) {
            if (!inner.value().is_number()) {
                throw TunedConfigTypeError(QStringLiteral("TunedConfig: параметр ") + fromStd(it.key()) +
                                           QLatin1Char('.') + fromStd(inner.key()) + QStringLiteral(" не число (") +
                                           QString::fromUtf8(inner.value().type_name()) + QLatin1Char(')'));
            }
            parameters.insert(fromStd(inner.key()), inner.value().get<double>());
        }
        config.components.insert(fromStd(it.key()), parameters);
    }
    return config;
}

}  // namespace varnel
