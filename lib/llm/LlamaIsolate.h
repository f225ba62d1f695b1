#pragma once

#include "llm/LlamaIsolateArgs.h"

#include <QVariantMap>
#include <memory>

namespace varnel {

class LlamaGenerationAborts;
class LlmBindings;
class WorkerContext;

// The language-model worker: loads libgrebe and one GGUF model on a thread
// of its own and answers one command at a time. Messages (maps):
//   first {"type":"sendPort"}, the worker's announcement (its commands are
//   accepted from then on); then {"type":"ready"} or {"type":"error",
//   "message"} (and no command is handled until the port closes); then per
//   command {"type":"result","id","text"} / {"type":"error","id","message"}
//   for "generate", {"type":"disposed"} for "dispose" (and the worker ends).
// When the port closes while the model is loaded (the client let the worker
// go, maybe while a generation still ran), the model is freed as soon as the
// worker is back from the native call, and the worker ends. A generation the
// client gave up on (LlamaIsolateArgs::aborts) stops at its next token, or is
// not started, and answers {"type":"error","id","message"} like a failure.
struct LlamaIsolateState {
    std::unique_ptr<LlmBindings> bindings;
    void* model = nullptr;
    bool disposed = false;
    std::shared_ptr<LlamaGenerationAborts> aborts;
    ~LlamaIsolateState();
};

// The worker entry: runs until the worker ends.
void llamaIsolateMain(WorkerContext& ctx, const LlamaIsolateArgs& args);
// One command; false once the worker should stop listening.
bool llamaIsolateHandle(WorkerContext& ctx, LlamaIsolateState& state, const QVariantMap& message);

}  // namespace varnel
