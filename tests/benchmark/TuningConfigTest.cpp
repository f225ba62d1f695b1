// The tuning search space on real files: counts, random draws, narrowing,
// invalid parameters; the tuned overrides in the file's order.
#include "benchmark/TuningConfig.h"
#include "core/Async.h"
#include "stt/SttEngineFactory.h"
#include "support/LogCapture.h"
#include "support/TestSupport.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace varnel;
using namespace varnel::test;
using namespace Qt::StringLiterals;

namespace {

// The directory is deleted on return, so load() has to finish reading before that. Its exceptions
// pass through to the caller, and the fixed file name is what the error tests look for in the
// error's source.
TuningConfig loadText(const QByteArray& text) {
    QTemporaryDir dir;
    const QString path = dir.filePath(u"tuning_search_space.json"_s);
    EXPECT_TRUE(writeFile(path, text));
    return TuningConfig::load(path);
}

// Builds a parameter whose key is always "g.p"; the error messages and the recommendations below
// rely on that key.
TuningParameter param(double min, double max, double step, double def, const QString& type = u"float"_s) {
    return TuningParameter{u"p"_s, u"g"_s, type, min, max, step, def};
}

TuningConfig space(QList<TuningParameter> parameters) {
    TuningConfig c;
    c.parameters = std::move(parameters);
    return c;
}

// Builds counts too large for a 64-bit literal digit by digit: "123" becomes ((1 × 10) + 2) × 10 +
// 3. The text must hold digits only, because digitValue() gives -1 for anything else and the cast
// would wrap it.
BigCount fromDigits(const QString& digits) {
    BigCount out;
    for (QChar c : digits) out = out * BigCount(10) + BigCount(quint64(c.digitValue()));
    return out;
}

}  // namespace

TEST(TuningConfigTest, LoadsCountsAndDraws) {
    LogCapture log;
    const TuningConfig one = loadText(
        R"({"parameters": {"whisper": {"beam_size": {"range": [1, 5], "type": "int", "step": 1, "default": 1}}}})");
    // The text has no version, so this is the default.
    EXPECT_EQ(one.version, u"1.0"_s);
    ASSERT_EQ(one.parameters.size(), 1);
    EXPECT_EQ(one.parameters[0], (TuningParameter{u"beam_size"_s, u"whisper"_s, u"int"_s, 1, 5, 1, 1}));
    EXPECT_EQ(TuningConfig::combinationCount(one).toString(), u"5"_s);
    EXPECT_TRUE(log.has(u"[TuningConfig] Загружено: 1 параметров, version=1.0"_s));

    // File order of groups and parameters, not sorted order.
    const TuningConfig ordered = loadText(R"({"version": "2", "parameters": {
        "zeta": {"b": {"range": [0, 1, 9], "type": "float", "step": 0.5, "default": 0}},
        "alpha": {"z": {"range": [0, 2], "type": "int", "step": 1, "default": 0},
                  "a": {"range": [0.1, 0.5], "type": "float", "step": 0.1, "default": 0.1}}}})");
    QStringList keys;
    for (const TuningParameter& p : ordered.parameters) keys << p.key();
    EXPECT_EQ(keys, (QStringList{u"zeta.b"_s, u"alpha.z"_s, u"alpha.a"_s}));
    EXPECT_EQ(ordered.parameters[2].gridSize(), 5);  // 4.000000000000001 rounds to 4
    // 3 · 3 · 5. The third number in the range of zeta.b is ignored: 0 to 1 in steps of 0.5 has 3
    // points, whereas an upper end of 9 would give 19.
    EXPECT_EQ(TuningConfig::combinationCount(ordered).toString(), u"45"_s);

    // More draws than the 45 combinations, so repeats have to be allowed.
    const QList<TunedConfig> drawn = TuningConfig::randomConfigurations(ordered, 200);
    ASSERT_EQ(drawn.size(), 200);
    QSet<double> seenA;
    for (const TunedConfig& c : drawn) {
        // Two components for three parameters: both alpha values share one group entry.
        ASSERT_EQ(c.components.size(), 2);
        EXPECT_EQ(c.components[0].first, u"zeta"_s);
        const double z = *c.value(u"alpha"_s, u"z"_s);
        EXPECT_EQ(z, std::round(z));
        const double a = *c.value(u"alpha"_s, u"a"_s);
        // Grid points are computed in floating point and may miss the ends by a rounding error,
        // hence the tolerance.
        EXPECT_GE(a, 0.1 - 1e-9);
        EXPECT_LE(a, 0.5 + 1e-9);
        // Scaling and rounding maps 0.1 to 0.5 onto 1 to 5, so tiny differences do not count as
        // separate points.
        seenA << std::round(a * 10);
    }
    // The draws are random, but if they are uniform the chance of missing a given point is 0.8 to
    // the power 200, about 4e-20.
    EXPECT_EQ(seenA.size(), 5);  // every grid point of 200 draws
    EXPECT_TRUE(log.has(u"[TuningConfig] Генерация 200 random конфигураций (из 45 возможных)"_s));

    const TuningConfig none = loadText("{}");
    EXPECT_TRUE(none.parameters.isEmpty());
    // An empty space counts as zero combinations, not as the empty product 1. Drawing from it
    // still returns the requested number of configurations, all empty.
    EXPECT_TRUE(TuningConfig::combinationCount(none).isZero());
    EXPECT_EQ(TuningConfig::randomConfigurations(none, 3), QList<TunedConfig>(3));
}

TEST(TuningConfigTest, CountText) {
    const BigCount e18 = BigCount::powerOfTen(18);
    // The rows sit on the borders between formats: 10^18 is still written in full and one more
    // switches to the short form; 10^100 is still short and one more becomes ∞. The row starting
    // 1234999 must give 1.23, so rounding has to use the exact digits: as a double it would
    // already be close to 1.235.
    const struct {
        BigCount count;
        const char16_t* text;
    } cases[] = {
        {BigCount(), u"0"},
        {BigCount(45), u"45"},
        {e18, u"1000000000000000000"},
        {e18 + BigCount(1), u"≈1.00e18"},
        {fromDigits(u"1234999999999999999999"_s), u"≈1.23e21"},
        {BigCount::powerOfTen(100), u"≈1.00e100"},
        {BigCount::powerOfTen(100) + BigCount(1), u"∞"},
    };
    for (const auto& c : cases) EXPECT_EQ(TuningConfig::countText(c.count), QString::fromUtf16(c.text));
    // The product is above 2^64, so ordinary 64-bit arithmetic would wrap.
    EXPECT_EQ((BigCount(123456789012ull) * BigCount(1000000007ull)).toString(), u"123456789876197523084"_s);
    // 1e20 is exactly representable as a double, so no digits may be lost.
    EXPECT_EQ(BigCount::fromWhole(1e20).toString(), u"100000000000000000000"_s);
    EXPECT_LT(BigCount(999999999), BigCount(1000000000));
}

TEST(TuningConfigTest, Narrowing) {
    LogCapture log;
    // Narrows a space of one parameter and returns its new minimum, maximum and default. Without a
    // best value the tuned configuration stays empty, and an empty direction means no
    // recommendation.
    const auto narrowed = [](const TuningParameter& p, std::optional<double> best, const QString& direction) {
        TunedConfig b;
        if (best) b.set(p.group, p.name, *best);
        QList<Recommendation> recs;
        if (!direction.isEmpty()) recs << Recommendation{u"i"_s, Severity::warning, u"s"_s, {{p.group, p.name, direction}}};
        const TuningParameter n = TuningConfig::narrow(space({p}), b, recs).parameters.at(0);
        return std::make_tuple(n.min, n.max, n.defaultValue);
    };
    using R = std::tuple<double, double, double>;
    // With neither a best value nor a direction the range is three steps either side of the
    // default: 5 - 3 and 5 + 3.
    EXPECT_EQ(narrowed(param(0, 20, 1, 5), std::nullopt, {}), R(2, 8, 5));
    // An increase keeps the part from the best value up to the maximum. Here that would be 20 to
    // 20, so the range is opened by one step to 19. The decrease from 0 below is the mirror case
    // and gives 0 to 1.
    EXPECT_EQ(narrowed(param(0, 20, 1, 5), 20.0, u"increase"_s), R(19, 20, 20));
    EXPECT_EQ(narrowed(param(0, 20, 1, 5), 7.0, u"increase"_s), R(7, 20, 7));
    EXPECT_EQ(narrowed(param(0, 20, 1, 5), 7.0, u"decrease"_s), R(0, 7, 7));
    EXPECT_EQ(narrowed(param(0, 20, 1, 5), 0.0, u"decrease"_s), R(0, 1, 0));
    // Three steps of 1.5 around 4.2. The limits of an int parameter become whole numbers, but the
    // default stays 4.2.
    EXPECT_EQ(narrowed(param(0, 10, 1.5, 4.2, u"int"_s), std::nullopt, {}), R(0, 9, 4.2));  // −0.3 → 0, 8.7 → 9
    EXPECT_TRUE(log.has(u"[TuningConfig] Guided search: сужен space 1 параметров, комбинаций 21 → 7, 0 рекомендаций применено"_s));

    // The later change of one key wins; every distinct key counts.
    const TuningConfig s = space({param(0, 20, 1, 5)});
    const QList<Recommendation> recs{
        Recommendation{u"a"_s, Severity::info, u"s"_s, {{u"g"_s, u"p"_s, u"increase"_s}, {u"x"_s, u"y"_s, u"decrease"_s}}},
        Recommendation{u"b"_s, Severity::info, u"s"_s, {{u"g"_s, u"p"_s, u"decrease"_s}}}};
    // The decrease replaces the earlier increase for g.p, leaving 0 to the default 5, which is 6
    // points. The key x.y is not in the space but still counts as the second applied change.
    const TuningConfig n = TuningConfig::narrow(s, TunedConfig{}, recs);
    EXPECT_EQ(n.parameters[0].min, 0);
    EXPECT_EQ(n.parameters[0].max, 5);
    EXPECT_TRUE(log.has(u"комбинаций 21 → 6, 2 рекомендаций применено"_s));
}

TEST(TuningConfigTest, InvalidSpacesFailClearly) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const struct {
        TuningParameter p;
        const char16_t* message;
    } bad[] = {
        {param(5, 1, 1, 1), u"Недопустимый параметр g.p: max=1.0 меньше min=5.0"},
        {param(0, 5, 0, 1), u"Недопустимый параметр g.p: step=0.0"},
        {param(0, 5, -1, 1), u"Недопустимый параметр g.p: step=-1.0"},
        {param(0, nan, 1, 1), u"Недопустимый параметр g.p: max=NaN"},
        {param(0, 5, 1, std::numeric_limits<double>::infinity()), u"Недопустимый параметр g.p: default=Infinity"},
    };
    for (const auto& c : bad) {
        const TuningConfig s = space({c.p});
        // All three entry points must reject the same bad parameter with the same message, so a
        // caller cannot get past the check by choosing another one.
        for (const auto& call : std::initializer_list<std::function<void()>>{
                 [&] { TuningConfig::combinationCount(s); }, [&] { TuningConfig::randomConfigurations(s, 1); },
                 [&] { TuningConfig::narrow(s, TunedConfig{}, {}); }}) {
            try {
                call();
                // Reached only when the call returned normally; without it a missing exception
                // would pass unnoticed.
                ADD_FAILURE() << "no error";
            } catch (const TuningRangeError& e) {
                EXPECT_EQ(errorText(e), QString::fromUtf16(c.message));
            }
        }
    }

    // Valid JSON that is not an object is reported with the same error type and prefix as text
    // that cannot be parsed, and the source names the file.
    for (const QByteArray& text : {QByteArray("[1, 2]"), QByteArray("{not json")}) {
        try {
            loadText(text);
            ADD_FAILURE() << text.constData();
        } catch (const TuningFormatError& e) {
            EXPECT_TRUE(errorText(e).startsWith(u"TuningConfig JSON parse error: "_s)) << errorText(e).toStdString();
            EXPECT_TRUE(e.source().endsWith(u"tuning_search_space.json"_s));
        }
    }
    try {
        loadText("[1]");
    } catch (const TuningFormatError& e) {
        EXPECT_TRUE(errorText(e).contains(u"TuningConfig JSON: ожидался объект, получен array"_s)) << errorText(e).toStdString();
    }
    // These are proper objects with wrong content: a numeric version, a group that is not an
    // object, a missing range and a step given as a string. The first fails because of its
    // version, since "{}" loads without parameters.
    for (const QByteArray& text :
         {QByteArray(R"({"version": 2})"), QByteArray(R"({"parameters": {"g": 1}})"),
          QByteArray(R"({"parameters": {"g": {"p": {"type": "int", "step": 1, "default": 1}}}})"),
          QByteArray(R"({"parameters": {"g": {"p": {"range": [0, 1], "type": "int", "step": "1", "default": 1}}}})")}) {
        EXPECT_THROW(loadText(text), ArgumentError) << text.constData();
    }
    EXPECT_THROW(TuningConfig::load(u"/nonexistent/tuning_search_space.json"_s), ArgumentError);
}

TEST(TuningConfigTest, TunedOverridesKeepTheFileOrder) {
    QTemporaryDir dir;
    // The loader is given only the directory and the engine, so the name has to follow the
    // tuned_<engine>.json pattern.
    const QString path = dir.filePath(u"tuned_realtimeWhisper.json"_s);
    const auto load = [&](const QByteArray& text) {
        EXPECT_TRUE(writeFile(path, text));
        // Waiting for the result here keeps the next call from rewriting the file while it is
        // still being read.
        return awaitFuture(TuningConfig::loadTunedOverrides(SttEngineType::realtimeWhisper, dir.path()));
    };
    LogCapture log;
    // The group gigaam_rnnt is not part of this engine and is left out. The result is keyed by
    // parameter name without its group, so equal names from two groups collide, as in the next two
    // checks.
    EXPECT_EQ(load(R"({"whisper": {"beam_size": 5}, "gigaam_rnnt": {"long_threshold": 9}})"),
              (QVariantMap{{u"beam_size"_s, 5.0}}));
    // realtime_whisper comes first in the engine's components, whisper later;
    // the file's order decides.
    EXPECT_EQ(load(R"({"whisper": {"beam_size": 5}, "realtime_whisper": {"beam_size": 2}})"),
              (QVariantMap{{u"beam_size"_s, 2.0}}));
    EXPECT_EQ(load(R"({"realtime_whisper": {"beam_size": 2}, "whisper": {"beam_size": 5}})"),
              (QVariantMap{{u"beam_size"_s, 5.0}}));
    // Unlike the search space, a bad tuned file does not throw: it gives no overrides and a
    // warning with the path.
    EXPECT_TRUE(load("[1,2]").isEmpty());
    EXPECT_TRUE(log.has(u"[TuningConfig] WARN: ошибка загрузки tuned config "_s + path + u": "_s));
}

TEST(TuningConfigTest, TheShippedSpaceTunesBuiltEngines) {
    const TuningConfig shipped = TuningConfig::load(sourcePath("configs/tuning_search_space.json"));
    ASSERT_FALSE(shipped.parameters.isEmpty());
    // The union of the pipeline components of all engine types. A group outside it would tune
    // something that no engine uses.
    QSet<QString> components;
    for (SttEngineType t : enumValues<SttEngineType>())
        for (const QString& c : SttEngineFactory::pipelineComponents(t)) components << c;
    for (const TuningParameter& p : shipped.parameters) {
        EXPECT_TRUE(components.contains(p.group)) << p.key().toStdString();
        EXPECT_NO_THROW(p.check()) << p.key().toStdString();
        // Narrowing centres on the default when there is no best value, so the shipped default has
        // to lie inside its own range.
        EXPECT_GE(p.defaultValue, p.min) << p.key().toStdString();
        EXPECT_LE(p.defaultValue, p.max) << p.key().toStdString();
    }
    EXPECT_EQ(TuningConfig::countText(TuningConfig::combinationCount(shipped)), u"3500"_s);  // 5 · 5 · 5 · 7 · 4
}
