#pragma once

#include <QString>
#include <cxxabi.h>
#include <cstdlib>
#include <exception>
#include <typeinfo>

namespace varnel {

// The readable name of a type without the project namespace, for messages
// ("SettingsService", not "varnel::SettingsService").
template <typename T>
QString typeName() {
    int status = 0;
    char* demangled = abi::__cxa_demangle(typeid(T).name(), nullptr, nullptr, &status);
    QString name = QString::fromUtf8(status == 0 && demangled ? demangled : typeid(T).name());
    std::free(demangled);
    name.replace(QStringLiteral("(anonymous namespace)::"), QString());
    name.replace(QStringLiteral("varnel::"), QString());
    return name;
}

// The readable name of an exception's own (most derived) type, for the
// error kinds of log lines and audit events.
inline QString exceptionTypeName(const std::exception& e) {
    int status = 0;
    char* demangled = abi::__cxa_demangle(typeid(e).name(), nullptr, nullptr, &status);
    QString name = QString::fromUtf8(status == 0 && demangled ? demangled : typeid(e).name());
    std::free(demangled);
    name.replace(QStringLiteral("(anonymous namespace)::"), QString());
    name.replace(QStringLiteral("varnel::"), QString());
    return name;
}

}  // namespace varnel
