/*
 * Reads a tuning search space from JSON, counts and samples its grid, narrows it around a best
 * result, and finds tuned engine settings on disk. load() checks structure and JSON types only;
 * finite values, bound order and step are checked when combinationCount() asks each parameter for
 * its grid size, so sampling and narrowing call it before their own arithmetic. narrow() returns a
 * new space and leaves its input alone, so rounds can be chained. Tuned overrides take a separate
 * path, where a bad file ends as an empty map and not as an error.
 */
#include "benchmark/TuningConfig.h"

#include "core/AppLog.h"
#include "core/AppPaths.h"
#include "core/Async.h"
#include "core/Errors.h"
#include "core/Json.h"
#include "core/enums/EnumSupport.h"
#include "core/text/TextFormat.h"
#include "stt/SttEngineFactory.h"
#include "stt/TunedConfig.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QRandomGenerator>

#include <algorithm>
#include <cmath>

namespace varnel {

namespace {
// The folder search and the loader both take the name from here, so they look for the same file.
QString tunedFileName(SttEngineType type) { return QStringLiteral("tuned_") + enumName(type) + QStringLiteral(".json"); }
}  // namespace

namespace {

QString typeText(const OrderedJson& v) { return jsonTypeName(v); }

// An empty key leaves out the quoted name, for errors about a whole group or parameter. Because
// this never returns, callers can use the iterator straight after their check.
[[noreturn]] void keyError(const QString& where, const char* key, const QString& what) {
    const QString name = *key ? QStringLiteral("\"") + QLatin1String(key) + QStringLiteral("\" ") : QString();
    throw ArgumentError(QStringLiteral("TuningConfig: ") + where + QStringLiteral(": ") + name + what);
}

// Whole and fractional JSON numbers are both accepted; a number in quotes is an error.
double numberAt(const OrderedJson& object, const char* key, const QString& where) {
    const auto it = object.find(key);
    if (it == object.end()) keyError(where, key, QStringLiteral("отсутствует"));
    if (!it->is_number()) keyError(where, key, QStringLiteral("не число (") + typeText(*it) + u')');
    return it->get<double>();
}

double clamp(double v, double lo, double hi) { return std::min(std::max(v, lo), hi); }

}  // namespace

TuningConfig TuningConfig::load(const QString& path) {
    AppLog::debugPrint(QStringLiteral("[TuningConfig] Загрузка search space: ") + path);
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw ArgumentError(QStringLiteral("TuningConfig: не удалось прочитать ") + path + QStringLiteral(": ") +
                            file.errorString());
    const QByteArray bytes = file.readAll();
    OrderedJson root;
    // Syntax errors and a root that is not an object both leave as TuningFormatError with the
    // path. The key checks further down stand outside this try, so they keep their ArgumentError
    // type.
    try {
        root = OrderedJson::parse(bytes.constData(), bytes.constData() + bytes.size());
        if (!root.is_object())
            throw VarnelError(QStringLiteral("TuningConfig JSON: ожидался объект, получен ") + typeText(root));
    } catch (...) {
        throw TuningFormatError(QStringLiteral("TuningConfig JSON parse error: ") + currentErrorText(), path);
    }
    TuningConfig config;
    // The key may be absent, and the default version then stays; a value of another type is
    // refused.
    if (const auto v = root.find("version"); v != root.end()) {
        if (!v->is_string()) keyError(QStringLiteral("корень"), "version", QStringLiteral("не текст (") + typeText(*v) + u')');
        config.version = fromStd(v->get<std::string>());
    }
    // Without this key the space is valid but empty, and combinationCount() gives 0 for it.
    if (const auto groups = root.find("parameters"); groups != root.end()) {
        if (!groups->is_object())
            keyError(QStringLiteral("корень"), "parameters", QStringLiteral("не объект (") + typeText(*groups) + u')');
        for (auto g = groups->begin(); g != groups->end(); ++g) {
            const QString group = fromStd(g.key());
            if (!g->is_object()) keyError(group, "", QStringLiteral("группа не объект (") + typeText(*g) + u')');
            for (auto p = g->begin(); p != g->end(); ++p) {
                const QString where = group + u'.' + fromStd(p.key());
                if (!p->is_object()) keyError(where, "", QStringLiteral("параметр не объект (") + typeText(*p) + u')');
                TuningParameter parameter;
                parameter.group = group;
                parameter.name = fromStd(p.key());
                const auto range = p->find("range");
                if (range == p->end()) keyError(where, "range", QStringLiteral("отсутствует"));
                // The size is tested before the elements are indexed. Elements after the second
                // are ignored, so [0, 1, 5] reads as min 0 and max 1. Bounds in the wrong order
                // pass here and are refused later by TuningParameter::check().
                if (!range->is_array() || range->size() < 2 || !(*range)[0].is_number() || !(*range)[1].is_number())
                    keyError(where, "range", QStringLiteral("не список [min, max] чисел"));
                parameter.min = (*range)[0].get<double>();
                parameter.max = (*range)[1].get<double>();
                const auto type = p->find("type");
                if (type == p->end()) keyError(where, "type", QStringLiteral("отсутствует"));
                if (!type->is_string()) keyError(where, "type", QStringLiteral("не текст (") + typeText(*type) + u')');
                parameter.type = fromStd(type->get<std::string>());
                parameter.step = numberAt(*p, "step", where);
                parameter.defaultValue = numberAt(*p, "default", where);
                config.parameters.append(parameter);
            }
        }
    }
    AppLog::debugPrint(QStringLiteral("[TuningConfig] Загружено: ") + QString::number(config.parameters.size()) +
                       QStringLiteral(" параметров, version=") + config.version);
    return config;
}

BigCount TuningConfig::combinationCount(const TuningConfig& config) {
    // The product below starts at 1, so without this line an empty space would report one
    // combination.
    if (config.parameters.isEmpty()) return BigCount();
    BigCount count(1);
    // Grids of 5 and 3 points give 15. The product is a BigCount because a few dozen parameters
    // can outgrow the built-in integers.
    for (const TuningParameter& p : config.parameters) count = count * BigCount::fromWhole(p.gridSize());
    return count;
}

QString TuningConfig::countText(const BigCount& count) {
    static const BigCount kPlain = BigCount::powerOfTen(18);
    static const BigCount kInfinite = BigCount::powerOfTen(100);
    if (count <= kPlain) return count.toString();
    if (count > kInfinite) return QStringLiteral("∞");
    // Counts that get here have at least 19 digits, so the slices stay in range. 2567 followed by
    // 18 zeros has 22 digits and gives "≈2.56e21".
    const QString digits = count.toString();
    return QStringLiteral("≈") + digits[0] + u'.' + digits.mid(1, 2) + u'e' + QString::number(digits.size() - 1);
}

QList<TunedConfig> TuningConfig::randomConfigurations(const TuningConfig& config, int count) {
    const BigCount combinations = combinationCount(config);  // checks every parameter first
    AppLog::debugPrint(QStringLiteral("[TuningConfig] Генерация ") + QString::number(count) +
                       QStringLiteral(" random конфигураций (из ") + countText(combinations) +
                       QStringLiteral(" возможных)"));
    QRandomGenerator* random = QRandomGenerator::global();
    // The sizes are taken once, since gridSize() repeats all its checks on each call and the loop
    // below runs for every configuration.
    QList<double> sizes;
    for (const TuningParameter& p : config.parameters) sizes << p.gridSize();
    QList<TunedConfig> out;
    for (int i = 0; i < count; ++i) {
        TunedConfig c;
        for (qsizetype j = 0; j < config.parameters.size(); ++j) {
            const TuningParameter& p = config.parameters[j];
            // bounded() excludes its limit and generateDouble() stays below 1, so k runs from 0 to
            // size - 1. With min 1, max 7 and step 2 the size is 4, and k picks 1, 3, 5 or 7. The
            // first branch ends at the largest quint32, beyond which the cast would not hold the
            // size.
            const double k = sizes[j] <= 4294967295.0 ? double(random->bounded(quint32(sizes[j])))
                                                      : std::floor(random->generateDouble() * sizes[j]);
            double value = p.min + k * p.step;
            // Rounding comes after the grid point is computed, so a fractional step can give the
            // same whole number for two values of k.
            if (p.isInt()) value = std::round(value);
            c.set(p.group, p.name, value);
        }
        out << c;
    }
    return out;
}

TuningConfig TuningConfig::narrow(const TuningConfig& config, const TunedConfig& best,
                                  const QList<Recommendation>& recommendations) {
    // The keys have the form of TuningParameter::key(), which the lookup below relies on. When
    // several recommendations name one parameter, the last direction replaces the earlier ones.
    QHash<QString, QString> directions;
    for (const Recommendation& r : recommendations)
        for (const ParameterChange& c : r.parameterChanges) directions.insert(c.group + u'.' + c.name, c.direction);
    // Besides feeding the log line, this throws for an invalid parameter before any bound is
    // computed.
    const BigCount before = combinationCount(config);
    TuningConfig out;
    out.version = config.version;
    for (const TuningParameter& p : config.parameters) {
        // The centre is the best configuration's value, or the default when it has none. That
        // value did not pass through the check above, so it is tested for being finite here.
        const double e = best.value(p.group, p.name).value_or(p.defaultValue);
        if (!std::isfinite(e))
            throw TuningRangeError(QStringLiteral("Недопустимый параметр ") + p.key() + QStringLiteral(": value=") +
                                   formatReal(e));
        const QString direction = directions.value(p.key());
        double lo, hi;
        // With min 0, max 10, step 1 and e = 6, "increase" gives 6 to 10, "decrease" 0 to 6, and
        // any other or missing direction 3 to 9. Near an edge the clamp cuts the window: e = 9
        // without a direction gives 6 to 10.
        if (direction == QLatin1String("increase")) {
            lo = e;
            hi = p.max;
        } else if (direction == QLatin1String("decrease")) {
            lo = p.min;
            hi = e;
        } else {
            lo = clamp(e - 3 * p.step, p.min, p.max);
            hi = clamp(e + 3 * p.step, p.min, p.max);
        }
        // A direction can leave almost nothing to search. In the same grid, e = 10 with "increase"
        // gives 10 to 10, which is reset here to 9 to 10, so a neighbouring point remains.
        if (hi - lo < 2 * p.step) {
            lo = clamp(e - p.step, p.min, p.max);
            hi = clamp(e + p.step, p.min, p.max);
        }
        // Keeps the bounds of an "int" parameter whole; halves go away from zero, so 2.5 becomes
        // 3.
        if (p.isInt()) {
            lo = std::round(lo);
            hi = std::round(hi);
        }
        TuningParameter n = p;
        n.min = lo;
        n.max = hi;
        // If a later round's best configuration lacks this parameter, narrow() falls back to this
        // default and so stays centred on e.
        n.defaultValue = e;
        out.parameters << n;
    }
    // Counting the new space also checks each narrowed parameter, so an invalid one throws here
    // and is not returned.
    AppLog::debugPrint(QStringLiteral("[TuningConfig] Guided search: сужен space ") +
                       QString::number(out.parameters.size()) + QStringLiteral(" параметров, комбинаций ") +
                       countText(before) + QStringLiteral(" → ") + countText(combinationCount(out)) +
                       QStringLiteral(", ") + QString::number(directions.size()) +
                       QStringLiteral(" рекомендаций применено"));
    return out;
}

OrderedJson TuningConfig::toMap() const {
    OrderedJson groups = OrderedJson::object();
    for (const TuningParameter& p : parameters) {
        OrderedJson entry = OrderedJson::object();
        // These are the four keys load() demands of each parameter.
        entry["type"] = toStd(p.type);
        entry["range"] = OrderedJson::array({p.min, p.max});
        entry["step"] = p.step;
        entry["default"] = p.defaultValue;
        // Indexing creates the group on first use, so parameters of one group end up together even
        // when they are apart in the list. A repeated group and name overwrites the earlier entry.
        groups[toStd(p.group)][toStd(p.name)] = entry;
    }
    OrderedJson out = OrderedJson::object();
    out["version"] = toStd(version);
    out["parameters"] = groups;
    return out;
}

QStringList TuningConfig::overridesFolders() {
    return {QDir(AppPaths::dataDir()).filePath(QStringLiteral("configs")),
            QDir::cleanPath(AppPaths::executableDir() + QStringLiteral("/../share/varnel/configs"))};
}

QString TuningConfig::overridesFolder(SttEngineType type) {
    const QStringList folders = overridesFolders();
    for (const QString& folder : folders) {
        // isFile() passes over a directory that happens to have this name.
        if (QFileInfo(QDir(folder).filePath(tunedFileName(type))).isFile()) return folder;
    }
    // With no file in either folder a path is still needed: loadTunedOverrides() builds its name
    // from it and reports that one as not found.
    return folders.first();
}

// The file is read and parsed on the calling thread before the function returns, despite the
// future in its signature.
QFuture<QVariantMap> TuningConfig::loadTunedOverrides(SttEngineType type, const QString& given) {
    const QString folder = given.isEmpty() ? overridesFolder(type) : given;
    const QString path = QDir(folder).filePath(tunedFileName(type));
    // Having no tuned file is an ordinary case, so its message carries no warning word, unlike the
    // one for a failed load, which says "WARN" and so passes AppLog's quiet console.
    if (!QFile::exists(path)) {
        AppLog::debugPrint(QStringLiteral("[TuningConfig] Tuned config не найден: ") + path +
                           QStringLiteral(" — используем defaults"));
        return readyFuture(QVariantMap());
    }
    try {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) throw VarnelError(file.errorString());
        const QByteArray bytes = file.readAll();
        const TunedConfig tuned =
            TunedConfig::fromJson(OrderedJson::parse(bytes.constData(), bytes.constData() + bytes.size()));
        QVariantMap out;
        const QStringList components = SttEngineFactory::pipelineComponents(type);
        for (const auto& [component, parameters] : tuned.components) {
            // The filter has to come before the flattening, because the result's keys no longer
            // tell which component a parameter came from.
            if (!components.contains(component)) continue;
            for (const auto& [name, value] : parameters) out.insert(name, value);
        }
        AppLog::debugPrint(QStringLiteral("[TuningConfig] Загружен tuned config: ") + path + QStringLiteral(" (") +
                           QString::number(out.size()) + QStringLiteral(" параметров для ") + enumName(type) +
                           QStringLiteral(")"));
        return readyFuture(out);
    } catch (...) {
        // Open, parse and conversion errors all end here. The map being filled is local to the try
        // block, so a failure halfway yields no partial settings.
        AppLog::debugPrint(QStringLiteral("[TuningConfig] WARN: ошибка загрузки tuned config ") + path +
                           QStringLiteral(": ") + currentErrorText());
        return readyFuture(QVariantMap());
    }
}

}  // namespace varnel
