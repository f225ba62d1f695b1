/*
 * Pins the engine table and the rules that decide which engine types a user is offered. The table
 * is read directly, by type through spec, and through the name helpers. visibleTypes filters it by
 * three library flags and a platform, and logs one summary line, one line for each type it skips
 * and a warning if nothing is left. The tests compare types as joined names, so order counts as
 * well as membership, and they check the log text word for word.
 */
#include "core/Errors.h"
#include "stt/SttEngineRegistry.h"
#include "support/TestSupport.h"

#include "support/LogCapture.h"

#include <gtest/gtest.h>

using namespace varnel;
using varnel::test::LogCapture;
using T = SttEngineType;

namespace {

// Joins without a space, the same form that the summary line of visibleTypes uses.
QString names(const QList<SttEngineType>& types) {
    QStringList out;
    for (SttEngineType t : types) out.append(enumName(t));
    return out.join(QLatin1Char(','));
}

// The flags stand in the order of the first three parameters of visibleTypes. An empty expected
// string means that no type is offered.
struct VisibleCase {
    bool stt, whisper, canary;
    const char* expected;
};

}  // namespace

TEST(SttEngineRegistryTest, TableRows) {
    const auto& rows = SttEngineRegistry::all();
    ASSERT_EQ(rows.size(), 13);
    QStringList order;
    for (const auto& s : rows) {
        order.append(enumName(s.type));
        EXPECT_TRUE(s.enabled);
        EXPECT_NE(s.priority, 1);
        // Compares addresses, so spec has to return a reference into the table and not a copy. It
        // also rules out duplicate rows: a lookup by type yields one row, so a second row of the
        // same type would fail here.
        EXPECT_EQ(&SttEngineRegistry::spec(s.type), &s);
        EXPECT_FALSE(s.description.isEmpty());
    }
    // This is table order, which is not the order in which types are offered: gigaamRealtime is
    // twelfth here but second in the visible lists below.
    EXPECT_EQ(order.join(QLatin1Char(',')),
              QStringLiteral("gigaamRnnt,whisper,realtimeWhisper,dualStream,whisperZedoravuLarge,"
                             "experimentalFasterWhisper,parakeetTdtV3,nemotronV35,gigaamMultilingualCompact,"
                             "gigaamMultilingualFlagship,canary180mFlash,gigaamRealtime,realtimeZedoravu"));
    EXPECT_EQ(SttEngineRegistry::displayName(T::experimentalFasterWhisper), QStringLiteral("CT2 Faster-Whisper [P3]"));
    EXPECT_EQ(SttEngineRegistry::shortNameOf(T::gigaamRnnt), QStringLiteral("GigaAM v3"));
    EXPECT_EQ(SttEngineRegistry::displayName(T::gigaamRnnt), QStringLiteral("GigaAM v3 e2e"));

    const auto& dual = SttEngineRegistry::spec(T::dualStream);
    EXPECT_TRUE(dual.needsSttEngine && dual.needsWhisper && dual.usesMlx && !dual.needsCanary);
    EXPECT_EQ(dual.engineId, QStringLiteral("gigaam_rnnt"));
    // Exact comparison of floating-point values works as long as the table holds the same literal
    // and no arithmetic is involved.
    EXPECT_EQ(dual.expectedWer, 0.03);
    // The size is optional, and this row leaves it unset. The comparison with 0.225 further down
    // therefore also requires that a value is present.
    EXPECT_FALSE(dual.modelSizeGb.has_value());
    EXPECT_EQ(dual.category, EngineCategory::dual);
    const auto& fw = SttEngineRegistry::spec(T::experimentalFasterWhisper);
    EXPECT_TRUE(fw.experimental);
    EXPECT_EQ(fw.platforms, QList<SttTargetPlatform>{SttTargetPlatform::linux_});
    EXPECT_TRUE(fw.languages.isEmpty() && fw.deviceProfiles.isEmpty());
    const auto& compact = SttEngineRegistry::spec(T::gigaamMultilingualCompact);
    EXPECT_EQ(compact.modelSizeGb, 0.225);
    EXPECT_EQ(compact.languages, (QStringList{"ru", "en", "kk", "ky", "uz"}));
    EXPECT_EQ(compact.architectureLabel, QStringLiteral("CTC, 5 языков"));
    EXPECT_EQ(SttEngineRegistry::spec(T::canary180mFlash).speed, SpeedClass::medium);
    EXPECT_EQ(SttEngineRegistry::spec(T::realtimeWhisper).pipelines,
              QList<TranscriptionPipeline>{TranscriptionPipeline::realtime});
}

TEST(SttEngineRegistryTest, MissingRowText) {
    try {
        // 42 lies outside the thirteen registered types. The lookup must throw instead of
        // returning some other row, and the message shows the bare number where a type name would
        // stand.
        SttEngineRegistry::spec(static_cast<SttEngineType>(42));
        FAIL() << "no error";
    } catch (const StateError& e) {
        EXPECT_EQ(e.message(), QStringLiteral("[SttEngineRegistry] Тип \"42\" не зарегистрирован в all. Добавьте запись "
                                              "в lib/stt/kestrel_registry."));
    }
}

// Every row lists linux, so on this platform no type is hidden for its
// platform: parakeetTdtV3 and nemotronV35 are offered, and only the
// experimental gate keeps experimentalFasterWhisper out.
TEST(SttEngineRegistryTest, VisibleTypesOnLinux) {
    // All eight combinations of the three flags. The third and fifth rows show the rule for
    // dualStream: it needs both the ONNX and the whisper library, so losing either one removes it,
    // while gigaamRnnt and whisper each depend on one.
    const VisibleCase cases[] = {
        {true, true, true,
         "gigaamRnnt,gigaamRealtime,whisper,realtimeWhisper,dualStream,whisperZedoravuLarge,parakeetTdtV3,"
         "nemotronV35,realtimeZedoravu,gigaamMultilingualCompact,gigaamMultilingualFlagship,canary180mFlash"},
        {true, true, false,
         "gigaamRnnt,gigaamRealtime,whisper,realtimeWhisper,dualStream,whisperZedoravuLarge,parakeetTdtV3,"
         "nemotronV35,realtimeZedoravu,gigaamMultilingualCompact,gigaamMultilingualFlagship"},
        {true, false, true,
         "gigaamRnnt,gigaamRealtime,parakeetTdtV3,nemotronV35,gigaamMultilingualCompact,gigaamMultilingualFlagship,"
         "canary180mFlash"},
        {true, false, false,
         "gigaamRnnt,gigaamRealtime,parakeetTdtV3,nemotronV35,gigaamMultilingualCompact,gigaamMultilingualFlagship"},
        {false, true, true, "whisper,realtimeWhisper,whisperZedoravuLarge,realtimeZedoravu,canary180mFlash"},
        {false, true, false, "whisper,realtimeWhisper,whisperZedoravuLarge,realtimeZedoravu"},
        {false, false, true, "canary180mFlash"},
        {false, false, false, ""},
    };
    LogCapture console;
    for (const auto& c : cases) {
        // No platform is passed, so these cases use the default, which is linux here.
        EXPECT_EQ(names(SttEngineRegistry::visibleTypes(c.stt, c.whisper, c.canary)), QString::fromLatin1(c.expected))
            << c.stt << c.whisper << c.canary;
    }
    // Thirteen rows less experimentalFasterWhisper, which stays behind the gate even with every
    // library present.
    EXPECT_EQ(SttEngineRegistry::visibleTypes(true, true, true).size(), 12);
}

// The macOS tables, through the platform argument.
TEST(SttEngineRegistryTest, VisibleTypesOnMacos) {
    // With all libraries present ten types remain: the thirteen rows less
    // experimentalFasterWhisper, parakeetTdtV3 and nemotronV35, which do not list macOS.
    const VisibleCase cases[] = {
        {true, true, true,
         "gigaamRnnt,gigaamRealtime,whisper,realtimeWhisper,dualStream,whisperZedoravuLarge,realtimeZedoravu,"
         "gigaamMultilingualCompact,gigaamMultilingualFlagship,canary180mFlash"},
        {false, true, true, "whisper,realtimeWhisper,whisperZedoravuLarge,realtimeZedoravu,canary180mFlash"},
        {false, false, false, ""},
    };
    LogCapture console;
    for (const auto& c : cases) {
        EXPECT_EQ(names(SttEngineRegistry::visibleTypes(c.stt, c.whisper, c.canary, SttTargetPlatform::macos)),
                  QString::fromLatin1(c.expected));
    }
}

TEST(SttEngineRegistryTest, DecisionLines) {
    LogCapture console;
    SttEngineRegistry::visibleTypes(false, true, false);
    const QStringList& lines = console.lines;
    // One summary line and one line for each skipped type: thirteen rows less the four visible
    // ones leave nine.
    ASSERT_EQ(lines.size(), 1 + 9);
    EXPECT_EQ(lines.at(0), QStringLiteral("[stt] [SttEngineRegistry] visibleTypes: platform=linux, stt=false, whisper=true, "
                                          "canary=false, exp=false → 4 visible (whisper,realtimeWhisper,"
                                          "whisperZedoravuLarge,realtimeZedoravu)"));
    // Skip lines follow table order. gigaamRnnt is the first row, dualStream the fourth and
    // experimentalFasterWhisper the sixth; the rows between them are visible here and write
    // nothing, so the three lines are adjacent.
    EXPECT_EQ(lines.at(1), QStringLiteral("[stt] [SttEngineRegistry]   SKIP gigaamRnnt: требует ONNX Runtime STT bindings (недоступны)"));
    // dualStream needs both libraries: the ONNX rule decides even with whisper present.
    EXPECT_EQ(lines.at(2), QStringLiteral("[stt] [SttEngineRegistry]   SKIP dualStream: требует ONNX Runtime STT bindings (недоступны)"));
    EXPECT_EQ(lines.at(3), QStringLiteral("[stt] [SttEngineRegistry]   SKIP experimentalFasterWhisper: experimental gate "
                                          "закрыт (EXPERIMENTAL_RUNTIMES=false)"));
    EXPECT_TRUE(lines.contains(QStringLiteral("[stt] [SttEngineRegistry]   SKIP canary180mFlash: требует Canary bindings (недоступны)")));

    // Cleared so that the exact line count below covers the next call alone.
    console.clear();
    SttEngineRegistry::visibleTypes(false, false, false);
    // The summary, a skip line for all thirteen rows, and the warning about the empty list, which
    // comes last.
    ASSERT_EQ(console.lines.size(), 1 + 13 + 1);
    const QString warning = console.lines.last();
    EXPECT_TRUE(warning.startsWith(QStringLiteral(
        "[stt] [SttEngineRegistry] WARNING: visibleTypes вернул пустой список. Пользователь не сможет выбрать ни "
        "одного STT движка. Причины: gigaamRnnt: требует ONNX Runtime STT bindings (недоступны); whisper: требует "
        "whisper.cpp bindings (недоступны); ")));
    // Thirteen reasons joined by a separator give twelve separators, so no type is missing from
    // the warning.
    EXPECT_EQ(warning.count(QStringLiteral("; ")), 12);
    EXPECT_FALSE(warning.contains(QStringLiteral("platform ")));

    // On macOS the three linux/windows-only types keep their platform reason
    // even when no library is available.
    console.clear();
    SttEngineRegistry::visibleTypes(false, false, false, SttTargetPlatform::macos);
    const QString mac = console.lines.last();
    // The platform is tested before the libraries. In the other order this type would report a
    // missing library, which would wrongly suggest that installing one could help.
    EXPECT_TRUE(mac.contains(QStringLiteral("experimentalFasterWhisper: platform macos не поддерживается (allowed=linux)")));
    EXPECT_TRUE(mac.contains(QStringLiteral("parakeetTdtV3: platform macos не поддерживается (allowed=linux,windows)")));
    EXPECT_TRUE(mac.contains(QStringLiteral("nemotronV35: platform macos не поддерживается (allowed=linux,windows)")));
    EXPECT_TRUE(console.lines.first().contains(QStringLiteral("platform=macos")));
}

TEST(SttEngineRegistryTest, DefaultEngineType) {
    LogCapture console;
    EXPECT_EQ(SttEngineRegistry::defaultEngineType(), T::gigaamRnnt);
    // Comparing the whole list also proves that the call writes exactly one line.
    EXPECT_EQ(console.lines,
              QStringList{QStringLiteral("[stt] [stt-factory] defaultEngineType: registry default → gigaamRnnt")});
}
