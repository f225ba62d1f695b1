/*
 * Fails each run with a StateError inside the returned future, without reading the request or
 * using the events.
 */
#include "standins/StandinFileTranscriptionRunner.h"

#include "core/Async.h"
#include "core/Errors.h"

namespace varnel {

QFuture<QString> StandinFileTranscriptionRunner::run(const FileTranscriptionRequest&, Events) {
    return failedFuture<QString>(std::make_exception_ptr(StateError(kUnavailable)));
}

}  // namespace varnel
