/*
 * Resolves names through the loader and keeps an optional group all or nothing.
 */
#include "runtime/SymbolBinder.h"

#include "runtime/FfiLoader.h"

namespace varnel {

void* SymbolBinder::lookup(const char* name) { return loader_.lookup(handle_, name); }

bool SymbolBinder::bindGroup(std::initializer_list<Slot> slots) {
    try {
        for (const Slot& s : slots) *s.entry = lookup(s.name);
        return true;
    } catch (const NativeSymbolError&) {
        // Entries filled before the missing name are cleared too.
        for (const Slot& s : slots) *s.entry = nullptr;
        return false;
    }
}

}  // namespace varnel
