#pragma once

#include "core/ServiceLocator.h"
#include "core/TypeName.h"

#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <vector>

namespace varnel {

// The rows of the service module: each registration in the registry, noted
// under its name in the module's registration order. The subsystems' register
// functions fill it in the module's fixed order.
class ServiceRows {
public:
    explicit ServiceRows(QStringList& order) : order_(order) {}

    // A lazy singleton, noted under `name` (default: the type's name).
    template <typename T>
    void lazy(std::function<std::shared_ptr<T>()> factory, const QString& name = QString()) {
        ServiceLocator::registerFactory<T>(std::move(factory));
        note(name.isEmpty() ? typeName<T>() : name);
    }

    // An object made while the module runs.
    template <typename T>
    void instance(std::shared_ptr<T> object, const QString& name = QString()) {
        ServiceLocator::registerInstance<T>(std::move(object));
        note(name.isEmpty() ? typeName<T>() : name);
    }

    // A stand-in built from the named collaborators, requested in order.
    template <typename S, typename... Deps>
    void standin(const QString& name) {
        lazy<S>([] { return std::make_shared<S>(std::vector<std::shared_ptr<void>>{part<Deps>()...}); }, name);
    }

    // A row whose object another registration provides (or none yet).
    void note(const QString& name) { order_ << name; }
    void note(const QStringList& names) { order_ << names; }

    // A registered service as an untyped collaborator.
    template <typename T>
    static std::shared_ptr<void> part() {
        return std::static_pointer_cast<void>(ServiceLocator::get<T>());
    }

private:
    QStringList& order_;
};

}  // namespace varnel
