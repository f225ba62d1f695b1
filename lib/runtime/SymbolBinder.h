#pragma once

#include "platform/NativeLoaderPort.h"

#include <initializer_list>
#include <utility>

namespace varnel {

class FfiLoader;

// Looks exported functions of one opened library up into typed entries.
class SymbolBinder {
public:
    SymbolBinder(FfiLoader& loader, NativeHandle handle) : loader_(loader), handle_(handle) {}

    // A required function: a missing one throws NativeSymbolError.
    template <typename Fn>
    void required(Fn& entry, const char* name) {
        entry = reinterpret_cast<Fn>(lookup(name));
    }

    // An optional group, bound whole or not at all: the first missing
    // function empties every entry of the group. True when bound.
    struct Slot {
        void** entry;
        const char* name;
    };
    template <typename... Fn>
    bool group(std::pair<Fn*, const char*>... entries) {
        return bindGroup({Slot{reinterpret_cast<void**>(entries.first), entries.second}...});
    }

private:
    void* lookup(const char* name);
    bool bindGroup(std::initializer_list<Slot> slots);

    FfiLoader& loader_;
    NativeHandle handle_;
};

}  // namespace varnel
