#pragma once

// Machinery shared by every closed vocabulary of App.
//
// VARNEL_ENUM(Name, a, b, c) declares `enum class Name { a, b, c }` in namespace
// varnel together with its traits, which give:
//   enumValues<E>()        all values in declared order
//   enumCount<E>()         number of values
//   enumIndex(v)           position of v (0 for the first)
//   enumName(v)            the value's name ("gigaamRnnt")
//   enumTypeName<E>()      the enumeration's name ("SttEngineType")
//   enumTextForm(v)        "SttEngineType.gigaamRnnt"
//   enumFromName<E>(text)  lookup by name; std::nullopt when nothing matches
//
// A value whose name is a C++ keyword or a predefined macro (auto, short, long,
// linux) is declared with a trailing underscore; its name text has none.
//
// Enumerations with stored ids specialise EnumIds<E>, which adds
//   enumId(v), enumFromId<E>(text)
// Labels and descriptions (Russian texts of the pasting options and the like)
// specialise EnumLabels<E> / EnumDescriptions<E>: enumLabel(v), enumDescription(v).
// Each table is checked at compile time to have one entry per value.

#include <QString>
#include <QStringList>

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>
#include <type_traits>
#include <vector>

namespace varnel {

template <typename E>
struct EnumTraits;  // specialised by VARNEL_ENUM

template <typename E>
struct EnumIds;  // specialised for enumerations whose values carry ids

template <typename E>
struct EnumLabels;

template <typename E>
struct EnumDescriptions;

template <typename E>
concept VarnelEnum = std::is_enum_v<E> && requires {
    { EnumTraits<E>::typeName } -> std::convertible_to<const char*>;
    { EnumTraits<E>::names } -> std::convertible_to<const char*>;
};

template <typename E>
concept VarnelEnumWithIds = VarnelEnum<E> && requires { EnumIds<E>::ids; };

template <typename E>
concept VarnelEnumWithLabels = VarnelEnum<E> && requires { EnumLabels<E>::labels; };

template <typename E>
concept VarnelEnumWithDescriptions = VarnelEnum<E> && requires { EnumDescriptions<E>::descriptions; };

namespace enum_detail {

constexpr std::size_t countNames(std::string_view list) {
    std::size_t n = 1;
    for (char c : list) {
        if (c == ',') ++n;
    }
    return n;
}

// Splits the stringified value list "a, b, long_" into {"a", "b", "long"}.
QStringList splitNames(const char* list);

template <typename E>
const QStringList& names() {
    static const QStringList list = splitNames(EnumTraits<E>::names);
    return list;
}

template <typename E, std::size_t N>
constexpr bool hasOneEntryPerValue(const std::array<const char*, N>&) {
    return N == countNames(EnumTraits<E>::names);
}

}  // namespace enum_detail

template <VarnelEnum E>
constexpr int enumCount() {
    return static_cast<int>(enum_detail::countNames(EnumTraits<E>::names));
}

template <VarnelEnum E>
const std::vector<E>& enumValues() {
    static const std::vector<E> values = [] {
        std::vector<E> v;
        v.reserve(enumCount<E>());
        for (int i = 0; i < enumCount<E>(); ++i) v.push_back(static_cast<E>(i));
        return v;
    }();
    return values;
}

template <VarnelEnum E>
constexpr int enumIndex(E value) {
    return static_cast<int>(value);
}

template <VarnelEnum E>
QString enumTypeName() {
    return QString::fromLatin1(EnumTraits<E>::typeName);
}

template <VarnelEnum E>
QString enumName(E value) {
    const int i = enumIndex(value);
    const QStringList& list = enum_detail::names<E>();
    return i >= 0 && i < list.size() ? list.at(i) : QString::number(i);
}

template <VarnelEnum E>
QString enumTextForm(E value) {
    return enumTypeName<E>() + QLatin1Char('.') + enumName(value);
}

template <VarnelEnum E>
std::optional<E> enumFromName(const QString& name) {
    const QStringList& list = enum_detail::names<E>();
    const auto i = list.indexOf(name);
    if (i < 0) return std::nullopt;
    return static_cast<E>(i);
}

template <VarnelEnumWithIds E>
QString enumId(E value) {
    return QString::fromUtf8(EnumIds<E>::ids.at(static_cast<std::size_t>(enumIndex(value))));
}

template <VarnelEnumWithIds E>
std::optional<E> enumFromId(const QString& id) {
    for (std::size_t i = 0; i < EnumIds<E>::ids.size(); ++i) {
        if (id == QString::fromUtf8(EnumIds<E>::ids[i])) return static_cast<E>(i);
    }
    return std::nullopt;
}

template <VarnelEnumWithLabels E>
QString enumLabel(E value) {
    return QString::fromUtf8(EnumLabels<E>::labels.at(static_cast<std::size_t>(enumIndex(value))));
}

template <VarnelEnumWithDescriptions E>
QString enumDescription(E value) {
    return QString::fromUtf8(
        EnumDescriptions<E>::descriptions.at(static_cast<std::size_t>(enumIndex(value))));
}

}  // namespace varnel

// Declares an enumeration and its traits; use inside namespace varnel.
#define VARNEL_ENUM(Name, ...)                                  \
    enum class Name { __VA_ARGS__ };                            \
    template <>                                                 \
    struct EnumTraits<Name> {                                   \
        static constexpr const char* typeName = #Name;          \
        static constexpr const char* names = #__VA_ARGS__;      \
    }

// Attaches a per-value table (ids, labels, descriptions) to an enumeration;
// use inside namespace varnel after the enumeration.
#define VARNEL_ENUM_TABLE(Table, member, Name, ...)                              \
    template <>                                                                  \
    struct Table<Name> {                                                         \
        static constexpr std::array member = std::to_array<const char*>({__VA_ARGS__}); \
        static_assert(enum_detail::hasOneEntryPerValue<Name>(member),            \
                      #Table " of " #Name " needs one entry per value");         \
    }

#define VARNEL_ENUM_IDS(Name, ...) VARNEL_ENUM_TABLE(EnumIds, ids, Name, __VA_ARGS__)
#define VARNEL_ENUM_LABELS(Name, ...) VARNEL_ENUM_TABLE(EnumLabels, labels, Name, __VA_ARGS__)
#define VARNEL_ENUM_DESCRIPTIONS(Name, ...) \
    VARNEL_ENUM_TABLE(EnumDescriptions, descriptions, Name, __VA_ARGS__)
