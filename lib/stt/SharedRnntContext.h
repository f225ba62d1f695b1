#pragma once

#include <memory>

namespace varnel {

class SttEngineBindings;

// A libkestrel engine context shared by the adapter that created it and the
// adapters attached to it. The context is freed with the last holder, so an
// attached adapter can go on decoding after the owner was disposed; every
// holder frees its own native stream before it lets go.
class SharedRnntContext {
public:
    SharedRnntContext(std::shared_ptr<SttEngineBindings> bindings, void* handle);
    ~SharedRnntContext();
    SharedRnntContext(const SharedRnntContext&) = delete;
    SharedRnntContext& operator=(const SharedRnntContext&) = delete;

    void* handle() const { return handle_; }

    // Contexts freed by every holder of the process (tests and benchmarks).
    static int freedCount();

private:
    std::shared_ptr<SttEngineBindings> bindings_;
    void* handle_;
};

}  // namespace varnel
