#pragma once

#include "runtime/FfiLoader.h"

#include <QString>

namespace varnel {

// Bindings of an outside native library whose binding class is not built
// yet: construction opens the library through the loader (and so fails
// when it is missing or refused), nothing is bound.
template <typename Tag>
class StandinBindings {
public:
    StandinBindings(FfiLoader& loader, NativeHandle (FfiLoader::*open)()) : handle_((loader.*open)()) {}
    static QString serviceName() { return QString::fromLatin1(Tag::name); }
    NativeHandle handle() const { return handle_; }

private:
    NativeHandle handle_;
};

struct StandinDiarizationBindingsTag {
    static constexpr const char* name = "DiarizationBindings";
};
using StandinDiarizationBindings = StandinBindings<StandinDiarizationBindingsTag>;

}  // namespace varnel
