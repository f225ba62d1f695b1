/*
 * Does arithmetic on whole numbers too large for 64 bits, by the schoolbook method on base-10^9
 * digits. Sum and product build a fresh limb list and trim it, because the zero test, equality and
 * ordering read the length of the list as part of the value.
 */
#include "benchmark/BigCount.h"

#include <cmath>

namespace varnel {

namespace {
// Leaves room in 64 bits: a limb product plus the old digit and the carry is at most 999999999^2 +
// 2 * 999999999 = 10^18 - 1.
constexpr quint32 kBase = 1000000000u;
}

BigCount::BigCount(quint64 value) {
    while (value > 0) {
        // 1234567890123 becomes the limbs 567890123 and 1234; 0 appends nothing.
        limbs_.append(quint32(value % kBase));
        value /= kBase;
    }
}

BigCount BigCount::fromWhole(double value) {
    BigCount out;
    if (!std::isfinite(value) || value < 1 || value != std::floor(value)) return out;
    // The bound is 2^64: from there on the cast to quint64 would be undefined.
    if (value < 18446744073709551616.0) return BigCount(quint64(value));
    // Above 2^64 the double is itself only an approximation of a grid size:
    // each step peels off nine digits of its value.
    while (value >= 1) {
        const double limb = std::fmod(value, double(kBase));
        out.limbs_.append(quint32(limb));
        value = std::floor((value - limb) / kBase + 0.5);
    }
    out.trim();
    return out;
}

BigCount BigCount::powerOfTen(int exponent) {
    BigCount out(1);
    for (int i = 0; i < exponent; ++i) out = out * BigCount(10);
    return out;
}

BigCount BigCount::operator*(const BigCount& other) const {
    BigCount out;
    if (isZero() || other.isZero()) return out;
    // A product has at most as many limbs as both factors together, so the carry loop stays inside
    // acc. 2 * 3 gives {6, 0}, which trim cuts to {6}.
    QList<quint64> acc(limbs_.size() + other.limbs_.size(), 0);
    for (qsizetype i = 0; i < limbs_.size(); ++i) {
        quint64 carry = 0;
        for (qsizetype j = 0; j < other.limbs_.size(); ++j) {
            const quint64 cur = acc[i + j] + quint64(limbs_[i]) * other.limbs_[j] + carry;
            acc[i + j] = cur % kBase;
            carry = cur / kBase;
        }
        for (qsizetype k = i + other.limbs_.size(); carry > 0; ++k) {
            const quint64 cur = acc[k] + carry;
            acc[k] = cur % kBase;
            carry = cur / kBase;
        }
    }
    for (quint64 limb : acc) out.limbs_.append(quint32(limb));
    out.trim();
    return out;
}

BigCount BigCount::operator+(const BigCount& other) const {
    BigCount out;
    quint64 carry = 0;
    // The carry keeps the loop going past the longer number: 999999999 + 1 gives the limbs 0 and
    // 1.
    for (qsizetype i = 0; i < std::max(limbs_.size(), other.limbs_.size()) || carry; ++i) {
        const quint64 cur = carry + (i < limbs_.size() ? limbs_[i] : 0) + (i < other.limbs_.size() ? other.limbs_[i] : 0);
        out.limbs_.append(quint32(cur % kBase));
        carry = cur / kBase;
    }
    out.trim();
    return out;
}

std::strong_ordering BigCount::operator<=>(const BigCount& other) const {
    // More limbs means larger, which holds because the top limb is not zero.
    if (limbs_.size() != other.limbs_.size()) return limbs_.size() <=> other.limbs_.size();
    for (qsizetype i = limbs_.size() - 1; i >= 0; --i)
        if (limbs_[i] != other.limbs_[i]) return limbs_[i] <=> other.limbs_[i];
    return std::strong_ordering::equal;
}

QString BigCount::toString() const {
    if (isZero()) return QStringLiteral("0");
    QString out = QString::number(limbs_.last());
    // Lower limbs are padded to nine digits: {5, 1} prints as 1000000005.
    for (qsizetype i = limbs_.size() - 2; i >= 0; --i) out += QStringLiteral("%1").arg(limbs_[i], 9, 10, QLatin1Char('0'));
    return out;
}

void BigCount::trim() {
    while (!limbs_.isEmpty() && limbs_.last() == 0) limbs_.removeLast();
}

}  // namespace varnel
