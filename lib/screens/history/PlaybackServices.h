#pragma once

namespace varnel {

class ServiceRows;

// The playback of kept recordings: the one PlaybackCoordinator and the
// RecordPlaybackService, whose players come from the AudioPlayerPort
// registration (a new player per request).
void registerPlaybackServices(ServiceRows& rows);

}  // namespace varnel
