#pragma once

#include "stt/SttEngineSpec.h"

#include <QList>
#include <optional>

namespace varnel {

// The compiled-in table of every engine type. Read by the factory, the
// settings and onboarding screens, the orchestrator's logs and the
// benchmark; nothing writes it.
class SttEngineRegistry {
public:
    // The platform this build runs on.
    static constexpr SttTargetPlatform kPlatform = SttTargetPlatform::linux_;
    // The build-time switch for experimental runtimes: off unless the build
    // is configured with -DVARNEL_EXPERIMENTAL_RUNTIMES=ON.
#if defined(VARNEL_EXPERIMENTAL_RUNTIMES) && VARNEL_EXPERIMENTAL_RUNTIMES
    static constexpr bool kExperimentalRuntimes = true;
#else
    static constexpr bool kExperimentalRuntimes = false;
#endif

    // Raises StateError for a type without a row.
    static const SttEngineSpec& spec(SttEngineType type);
    static QString displayName(SttEngineType type);
    static QString shortNameOf(SttEngineType type);
    // Whether the type decodes with whisper (whisper, realtimeWhisper,
    // whisperZedoravuLarge, realtimeZedoravu, experimentalFasterWhisper);
    // none for a value outside the thirteen types. dualStream is not: its
    // primary recogniser is a transducer.
    static std::optional<bool> isWhisperFamily(SttEngineType type);
    // Every row, in the registry's own order.
    static const QList<SttEngineSpec>& all();

    // The types the engine picker offers, by priority, given which bindings
    // could be created; logs the decision under the tag "stt". platform is
    // the running platform except in tests of other platforms' tables.
    static QList<SttEngineType> visibleTypes(bool sttAvailable, bool whisperAvailable, bool canaryAvailable,
                                             SttTargetPlatform platform = kPlatform);
    // Why a type is hidden, or empty when it is visible.
    static QString hiddenReason(const SttEngineSpec& spec, bool sttAvailable, bool whisperAvailable,
                                bool canaryAvailable, SttTargetPlatform platform = kPlatform);

    // The type used when the user has chosen none: the non-experimental row
    // of lowest priority (whisper when there is none).
    static SttEngineType defaultEngineType();
};

}  // namespace varnel
