/*
 * Writes numbers, durations and times as text that does not depend on the locale. formatFixed
 * splits the double into mantissa and exponent, scales it in a BigUInt and rounds on the exact
 * bits, so no floating-point step can shift a digit. formatReal instead takes the shortest digits
 * from std::to_chars and only moves the decimal point. Both formatPointInTime overloads end in
 * pointInTime, which gets the microseconds separately because QDateTime holds only milliseconds.
 */
#include "core/text/TextFormat.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace varnel {

namespace {

// Just enough of an unsigned big integer to scale a double's mantissa exactly.
class BigUInt {
public:
    explicit BigUInt(std::uint64_t v) {
        limbs_.push_back(static_cast<std::uint32_t>(v));
        limbs_.push_back(static_cast<std::uint32_t>(v >> 32));
        trim();
    }

    // Schoolbook multiplication from the lowest limb up. The product of two 32-bit numbers plus a
    // 32-bit carry still fits in 64 bits.
    void multiply(std::uint32_t factor) {
        std::uint64_t carry = 0;
        for (auto& limb : limbs_) {
            const std::uint64_t p = std::uint64_t(limb) * factor + carry;
            limb = static_cast<std::uint32_t>(p);
            carry = p >> 32;
        }
        if (carry) limbs_.push_back(static_cast<std::uint32_t>(carry));
        trim();
    }

    // 10^9 is the largest power of ten that fits in 32 bits, so n = 11 takes three
    // multiplications: one by 10^9 and two by 10.
    void multiplyByPowerOfTen(int n) {
        for (; n >= 9; n -= 9) multiply(1000000000u);
        for (; n > 0; --n) multiply(10u);
    }

    void shiftLeft(int bits) {
        if (bits <= 0 || isZero()) return;
        const int words = bits / 32, rest = bits % 32;
        std::vector<std::uint32_t> out(limbs_.size() + words + 1, 0);
        for (std::size_t i = 0; i < limbs_.size(); ++i) {
            // Widened to 64 bits so that the bits pushed out of this limb land in the next one;
            // the extra limb in `out` takes those of the topmost.
            const std::uint64_t v = std::uint64_t(limbs_[i]) << rest;
            out[i + words] |= static_cast<std::uint32_t>(v);
            out[i + words + 1] |= static_cast<std::uint32_t>(v >> 32);
        }
        limbs_ = std::move(out);
        trim();
    }

    void shiftRight(int bits) {
        if (bits <= 0) return;
        const std::size_t words = std::size_t(bits) / 32;
        const int rest = bits % 32;
        // Every bit is shifted out, which leaves zero.
        if (words >= limbs_.size()) {
            limbs_.clear();
            return;
        }
        std::vector<std::uint32_t> out(limbs_.size() - words, 0);
        for (std::size_t i = 0; i < out.size(); ++i) {
            std::uint64_t v = limbs_[i + words] >> rest;
            if (rest && i + words + 1 < limbs_.size())
                v |= std::uint64_t(limbs_[i + words + 1]) << (32 - rest);
            out[i] = static_cast<std::uint32_t>(v);
        }
        limbs_ = std::move(out);
        trim();
    }

    bool bit(int index) const {
        const std::size_t word = std::size_t(index) / 32;
        return word < limbs_.size() && ((limbs_[word] >> (index % 32)) & 1u);
    }

    // Tests bits 0 to index - 1: first the whole limbs, then the lowest `rest` bits of the limb
    // that holds `index`. Index 0 gives false.
    bool anyBitBelow(int index) const {
        const std::size_t full = std::size_t(index) / 32;
        for (std::size_t w = 0; w < full && w < limbs_.size(); ++w) {
            if (limbs_[w]) return true;
        }
        const int rest = index % 32;
        return rest && full < limbs_.size() && (limbs_[full] & ((1u << rest) - 1u)) != 0;
    }

    bool isZero() const { return limbs_.empty(); }

    // A limb that wraps to 0 passes the carry on. If all of them wrap, or the number is zero and
    // has none, a new top limb of 1 is added.
    void increment() {
        for (auto& limb : limbs_) {
            if (++limb != 0) return;
        }
        limbs_.push_back(1);
    }

    std::string toDecimal() const {
        if (isZero()) return "0";
        std::vector<std::uint32_t> n = limbs_;
        std::string digits;
        // Each round divides n by 10^9 and writes the remainder as up to nine digits, lowest
        // first; the reversal at the end puts them in reading order.
        while (!n.empty()) {
            std::uint64_t rem = 0;
            for (std::size_t i = n.size(); i-- > 0;) {
                // rem is below 10^9, so the quotient of this step fits in 32 bits.
                const std::uint64_t cur = (rem << 32) | n[i];
                n[i] = static_cast<std::uint32_t>(cur / 1000000000u);
                rem = cur % 1000000000u;
            }
            while (!n.empty() && n.back() == 0) n.pop_back();
            for (int k = 0; k < 9; ++k) {
                digits.push_back(char('0' + rem % 10));
                rem /= 10;
                // Only the topmost group may stop early. Lower groups keep their zeros: 1000000005
                // gives 5 and eight zeros, then 1.
                if (n.empty() && rem == 0) break;
            }
        }
        std::reverse(digits.begin(), digits.end());
        return digits;
    }

private:
    void trim() {
        while (!limbs_.empty() && limbs_.back() == 0) limbs_.pop_back();
    }

    // Base 2^32, least significant limb first, no zero limb at the top. Zero is the empty vector,
    // so isZero() and toDecimal() depend on trim() after each change that can clear the top limb.
    std::vector<std::uint32_t> limbs_;
};

std::optional<QString> nonFiniteText(double value) {
    if (std::isnan(value)) return QStringLiteral("NaN");
    if (std::isinf(value)) return value < 0 ? QStringLiteral("-Infinity") : QStringLiteral("Infinity");
    return std::nullopt;
}

QString twoDigits(qint64 v) { return QString::number(v).rightJustified(2, QLatin1Char('0')); }

}  // namespace

// Example with 0.125 and 2 decimals: the value is 2^52 * 2^-55, so 2^52 * 100 is shifted right by
// 55. That leaves 12 with a dropped fraction of exactly one half, rounded up to 13 and written
// "0.13". For -0.125 it stays 12.
QString formatFixed(double value, int decimals) {
    if (auto special = nonFiniteText(value)) return *special;
    // No finite double has more than 1074 decimals, so the upper limit cuts off only zeros. A
    // negative count is taken as 0.
    decimals = std::clamp(decimals, 0, 1100);
    const bool negative = std::signbit(value);

    // |value| = mantissa * 2^exponent exactly.
    const auto bits = std::bit_cast<std::uint64_t>(std::fabs(value));
    // fabs cleared the sign bit, so the top bits are the exponent alone.
    const int biased = static_cast<int>(bits >> 52);
    std::uint64_t mantissa = bits & ((std::uint64_t(1) << 52) - 1);
    int exponent;
    if (biased == 0) {
        // Zero and subnormals have no implicit leading one and share the exponent of biased value
        // 1.
        exponent = -1074;
    } else {
        mantissa |= std::uint64_t(1) << 52;
        exponent = biased - 1075;
    }

    // scaled = |value| * 10^decimals = mantissa * 10^decimals * 2^exponent.
    BigUInt scaled(mantissa);
    scaled.multiplyByPowerOfTen(decimals);
    // With a non-negative exponent the value is an integer and needs no rounding.
    if (exponent >= 0) {
        scaled.shiftLeft(exponent);
    } else {
        const int k = -exponent;
        // The dropped fraction compared with one half: its top bit and the bits below.
        const bool halfBit = scaled.bit(k - 1);
        const bool belowHalf = scaled.anyBitBelow(k - 1);
        scaled.shiftRight(k);
        // Halves go toward +inf: up in magnitude for positives, down for negatives.
        const bool roundUp = halfBit && (belowHalf || !negative);
        if (roundUp) scaled.increment();
    }

    // Padded to at least one digit before the point: "5" with 2 decimals becomes "005", then
    // "0.05".
    std::string digits = scaled.toDecimal();
    if (digits.size() < std::size_t(decimals) + 1)
        digits.insert(0, std::size_t(decimals) + 1 - digits.size(), '0');
    if (decimals > 0) digits.insert(digits.size() - std::size_t(decimals), 1, '.');
    if (negative && !scaled.isZero()) digits.insert(0, 1, '-');
    return QString::fromLatin1(digits.data(), qsizetype(digits.size()));
}

QString formatReal(double value) {
    if (auto special = nonFiniteText(value)) return *special;
    // Shortest round-trip digits and decimal exponent: "d.ddde±x".
    char buf[64];
    // to_chars writes no terminating zero, so res.ptr marks the end of the text.
    const auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
    const std::string sci(buf, res.ptr);
    const auto e = sci.find('e');
    const bool negative = sci[0] == '-';
    std::string digits;
    for (std::size_t i = negative ? 1 : 0; i < e; ++i) {
        if (sci[i] != '.') digits.push_back(sci[i]);
    }
    const int exponent = std::stoi(sci.substr(e + 1));
    const double magnitude = std::fabs(value);

    std::string text;
    // Zero is named separately because it lies below 1e-6 and would otherwise get an exponent.
    // Negative zero keeps its sign here and gives "-0.0".
    if (magnitude == 0.0 || (magnitude >= 1e-6 && magnitude < 1e21)) {
        // Fixed notation: the shortest digits, padded with zeros, at least one decimal.
        const int pointAt = exponent + 1;  // digits before the decimal point
        // 0.00125 has the digits "125" and exponent -3, so pointAt is -2 and two zeros follow
        // "0.".
        if (pointAt <= 0) {
            text = "0." + std::string(std::size_t(-pointAt), '0') + digits;
        } else if (std::size_t(pointAt) >= digits.size()) {
            // 1500 has the digits "15" and pointAt 4, which gives "1500.0".
            text = digits + std::string(std::size_t(pointAt) - digits.size(), '0') + ".0";
        } else {
            text = digits.substr(0, std::size_t(pointAt)) + "." + digits.substr(std::size_t(pointAt));
        }
    } else {
        // Very small and very large magnitudes: "1.0e-7", "1.5e+21".
        text = digits.substr(0, 1) + "." + (digits.size() > 1 ? digits.substr(1) : "0") + "e" +
               (exponent < 0 ? "-" : "+") + std::to_string(std::abs(exponent));
    }
    if (negative) text.insert(0, 1, '-');
    return QString::fromLatin1(text.data(), qsizetype(text.size()));
}

QString formatDuration(qint64 microseconds) {
    const bool negative = microseconds < 0;
    // Negated as unsigned, because negating the smallest qint64 would overflow.
    const std::uint64_t us = negative ? std::uint64_t(0) - std::uint64_t(microseconds)
                                      : std::uint64_t(microseconds);
    const std::uint64_t totalSeconds = us / 1000000u;
    QString text = negative ? QStringLiteral("-") : QString();
    // Hours are neither padded nor wrapped at 24: 90061 seconds give "25:01:01.000000".
    text += QString::number(totalSeconds / 3600u) + QLatin1Char(':') +
            twoDigits(qint64(totalSeconds / 60u % 60u)) + QLatin1Char(':') +
            twoDigits(qint64(totalSeconds % 60u)) + QLatin1Char('.') +
            QString::number(us % 1000000u).rightJustified(6, QLatin1Char('0'));
    return text;
}

namespace {

QString pointInTime(const QDateTime& t, int extraMicros) {
    if (!t.isValid()) return QStringLiteral("null");
    const QDate d = t.date();
    const QTime c = t.time();
    // The sign of the year is written apart so that the padding counts digits only: year -44
    // becomes "-0044".
    QString text = (d.year() < 0 ? QStringLiteral("-") : QString()) +
                   QString::number(std::abs(d.year())).rightJustified(4, QLatin1Char('0')) +
                   QLatin1Char('-') + twoDigits(d.month()) + QLatin1Char('-') + twoDigits(d.day()) +
                   QLatin1Char(' ') + twoDigits(c.hour()) + QLatin1Char(':') +
                   twoDigits(c.minute()) + QLatin1Char(':') + twoDigits(c.second()) +
                   QLatin1Char('.') + QString::number(c.msec()).rightJustified(3, QLatin1Char('0'));
    if (extraMicros != 0) text += QString::number(extraMicros).rightJustified(3, QLatin1Char('0'));
    if (t.timeSpec() == Qt::UTC) text += QLatin1Char('Z');
    return text;
}

}  // namespace

QString formatPointInTime(const QDateTime& time) { return pointInTime(time, 0); }

QString formatPointInTime(qint64 microsSinceEpoch, bool utc) {
    // Floor division, so times before the epoch keep non-negative sub-millisecond digits.
    qint64 ms = microsSinceEpoch / 1000;
    qint64 rest = microsSinceEpoch % 1000;
    // -1 µs divides into 0 ms and -1 µs, corrected here to -1 ms and 999 µs: 23:59:59.999999 on
    // the last day of 1969 in UTC.
    if (rest < 0) {
        rest += 1000;
        ms -= 1;
    }
    const QDateTime t = utc ? QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC)
                            : QDateTime::fromMSecsSinceEpoch(ms);
    return pointInTime(t, int(rest));
}

QString formatList(const QStringList& items) {
    return QLatin1Char('[') + items.join(QStringLiteral(", ")) + QLatin1Char(']');
}

double bytesToMb(qint64 bytes) { return double(bytes) / 1024.0 / 1024.0; }

}  // namespace varnel
