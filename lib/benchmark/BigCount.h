#pragma once

#include <QList>
#include <QString>
#include <QtGlobal>

#include <compare>

namespace varnel {

// A non-negative whole number of any size, for counting combinations:
// multiply, compare, print. Held as base-10^9 limbs, least significant first.
class BigCount {
public:
    BigCount() = default;
    BigCount(quint64 value);  // NOLINT: counts read naturally as plain numbers
    // A finite whole double (its exact value); negative, fractional or
    // non-finite input gives 0.
    static BigCount fromWhole(double value);
    // 10^exponent.
    static BigCount powerOfTen(int exponent);

    BigCount operator*(const BigCount& other) const;
    BigCount operator+(const BigCount& other) const;
    std::strong_ordering operator<=>(const BigCount& other) const;
    bool operator==(const BigCount& other) const = default;

    bool isZero() const { return limbs_.isEmpty(); }
    QString toString() const;  // plain decimal digits, "0" for zero

private:
    void trim();
    QList<quint32> limbs_;  // no leading zero limbs; empty is zero
};

}  // namespace varnel
