/*
 * Registers two lazily built services. The playback service receives a function that asks the
 * locator for a player at each call, and the coordinator itself, so all its players share that
 * one.
 */
#include "screens/history/PlaybackServices.h"

#include "core/ServiceRows.h"
#include "platform/AudioPlayerPort.h"
#include "screens/history/PlaybackCoordinator.h"
#include "screens/history/RecordPlaybackService.h"

namespace varnel {

void registerPlaybackServices(ServiceRows& rows) {
    rows.lazy<PlaybackCoordinator>([] { return std::make_shared<PlaybackCoordinator>(); },
                                   QStringLiteral("PlaybackCoordinator"));
    rows.lazy<RecordPlaybackService>([] {
        return std::make_shared<RecordPlaybackService>([] { return ServiceLocator::get<AudioPlayerPort>(); },
                                                       ServiceLocator::get<PlaybackCoordinator>());
    }, QStringLiteral("RecordPlaybackService"));
}

}  // namespace varnel
