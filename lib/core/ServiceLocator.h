#pragma once

#include "core/Errors.h"
#include "core/TypeName.h"

#include <functional>
#include <memory>
#include <typeindex>
#include <unordered_map>

namespace varnel {

// The process-wide service registry. A factory is registered per type (a
// lazily created singleton unless registered otherwise); a request runs the
// factory the first time and caches singletons. Used on the main loop only;
// workers never reach for it.
class ServiceLocator {
public:
    template <typename T>
    using Factory = std::function<std::shared_ptr<T>()>;

    // Stores a registration for T, replacing an earlier one. Runs nothing and
    // keeps an instance already cached for T.
    template <typename T>
    static void registerFactory(Factory<T> factory, bool singleton = true) {
        auto& r = self();
        r.factories_[std::type_index(typeid(T))] =
            Record{[f = std::move(factory)]() -> std::shared_ptr<void> { return f(); }, singleton};
    }

    // Puts a ready-made object under T (and a singleton registration returning it).
    template <typename T>
    static void registerInstance(std::shared_ptr<T> object) {
        auto& r = self();
        const std::type_index key(typeid(T));
        r.instances_[key] = object;
        r.factories_[key] = Record{[object]() -> std::shared_ptr<void> { return object; }, true};
    }

    // The object for T. Throws StateError "Тип <T> не зарегистрирован в
    // ServiceLocator" when T has no registration; a failing factory's error
    // passes through unchanged and nothing is cached.
    template <typename T>
    static std::shared_ptr<T> get() {
        auto& r = self();
        const std::type_index key(typeid(T));
        if (auto it = r.instances_.find(key); it != r.instances_.end()) {
            return std::static_pointer_cast<T>(it->second);
        }
        auto fit = r.factories_.find(key);
        if (fit == r.factories_.end()) {
            throw StateError(QStringLiteral("Тип ") + typeName<T>() +
                             QStringLiteral(" не зарегистрирован в ServiceLocator"));
        }
        const Record record = fit->second;  // the factory may register more types
        std::shared_ptr<void> object = record.factory();
        if (record.singleton) r.instances_[key] = object;
        return std::static_pointer_cast<T>(object);
    }

    template <typename T>
    static bool isRegistered() {
        return self().factories_.count(std::type_index(typeid(T))) > 0;
    }

    // Whether T's object has been made (or put in) already; makes nothing.
    template <typename T>
    static bool hasInstance() {
        return self().instances_.count(std::type_index(typeid(T))) > 0;
    }

    // Empties both tables. Only tests call this; the running program never
    // clears its registry.
    static void resetForTesting() {
        auto& r = self();
        r.instances_.clear();
        r.factories_.clear();
    }

private:
    struct Record {
        std::function<std::shared_ptr<void>()> factory;
        bool singleton = true;
    };
    static ServiceLocator& self();

    std::unordered_map<std::type_index, Record> factories_;
    std::unordered_map<std::type_index, std::shared_ptr<void>> instances_;
};

}  // namespace varnel
