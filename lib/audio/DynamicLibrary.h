#pragma once

#include <QString>

namespace varnel {

// A shared library opened by path with dlopen. Libraries stay loaded for the
// life of the process (native threads of a library may outlive its users), so
// there is no close.
class DynamicLibrary {
public:
    DynamicLibrary() = default;
    // Opens the file; throws VarnelError with the loader's message on failure.
    // globalSymbols makes its symbols visible to libraries opened later.
    static DynamicLibrary open(const QString& path, bool globalSymbols = false);

    bool isOpen() const { return handle_ != nullptr; }
    const QString& path() const { return path_; }
    // The exported symbol, or nullptr.
    void* find(const char* name) const;
    // The exported symbol; throws VarnelError naming it when missing.
    void* require(const char* name) const;

    template <typename Fn>
    Fn function(const char* name) const {
        return reinterpret_cast<Fn>(require(name));
    }

private:
    void* handle_ = nullptr;
    QString path_;
};

}  // namespace varnel
