#pragma once

#include "meetings/FileTranscriptionService.h"
#include "meetings/FileTranscriptionWorkerArgs.h"

#include <QFuture>
#include <functional>
#include <memory>

namespace varnel {

class FfiLoader;
class SttEngine;
class WorkerContext;

// The file-transcription workers: one file, or a list of files, on a thread
// of its own with its own event loop, library loader, detector and engine.
// They talk to the main side only through maps on their port: first
// {"type":"commandPort"}, then "progress", "metadata" (one file only) and
// "log", and last "result", "batchResult" or "error" (FileTranscriptionMessages).
// The only command is {"cmd":"cancel"}; the closing of the port counts as
// one. An exception before the loader is built escapes the entry (the
// caller reports it); one on the worker's loop is posted as
// {"type":"isolateError","error"} and the worker goes on. Printed lines go
// to standard output.
class FileTranscriptionIsolate {
public:
    // Creates and initialises the engine on the worker's thread.
    using EngineCreator =
        std::function<QFuture<std::shared_ptr<SttEngine>>(const FileTranscriptionWorkerArgs& args, FfiLoader& loader)>;

    struct Hooks {
        // None: factoryCreator().
        EngineCreator createEngine;
        FileTranscriptionService::Limits limits;
        // Runs once the loader is built, before the first cancel checkpoint
        // (tests hold or fail the start there).
        std::function<void()> afterLoading;
    };

    static void main(WorkerContext& ctx, const FileTranscriptionWorkerArgs& args, const Hooks& hooks = {});
    static void batchMain(WorkerContext& ctx, const FileTranscriptionWorkerArgs& args, const Hooks& hooks = {});

    // The worker's own engine factory over its loader alone, creating for a
    // file session (with the factory's fallback chain).
    static EngineCreator factoryCreator();
};

}  // namespace varnel
