#pragma once

#include "core/Errors.h"
#include "core/Json.h"

#include <QList>
#include <QString>

#include <optional>
#include <utility>

namespace varnel {

// A tuned configuration: pipeline component → parameter → number. Components
// and their parameters keep the order they were first set in (a file's
// order), so a later component can override an earlier one by that order.
struct TunedConfig {
    using Parameters = QList<std::pair<QString, double>>;
    QList<std::pair<QString, Parameters>> components;

    // Entries whose value is not an object are skipped. A parameter that is
    // not a number (or a top level that is not an object) raises
    // TunedConfigTypeError; callers turn any failure into no overrides.
    // The ordered form keeps the text's order; the plain one its own.
    static TunedConfig fromJson(const Json& object);
    static TunedConfig fromJson(const OrderedJson& object);

    bool hasComponent(const QString& component) const { return find(component) != nullptr; }
    const Parameters* find(const QString& component) const;
    std::optional<double> value(const QString& component, const QString& parameter) const;
    // Replaces the value in place, or appends the parameter (and component).
    void set(const QString& component, const QString& parameter, double value);

    // {component: {parameter: number}} in insertion order.
    OrderedJson toMap() const;

    bool operator==(const TunedConfig&) const = default;
};

class TunedConfigTypeError : public VarnelError {
public:
    using VarnelError::VarnelError;
};

}  // namespace varnel
