/*
 * Encodes one label by copying its ASCII characters and then inserting the others in rising code
 * point order, each as a variable-length number. The state n, delta and bias carries over from one
 * insertion to the next, so the order of the steps fixes the output. "bücher" gives "bcher-kva".
 */
#include "updates/Punycode.h"

#include <QList>
#include <algorithm>
#include <cstdint>
#include <limits>

namespace varnel {

namespace {
constexpr uint32_t kBase = 36;
constexpr uint32_t kTMin = 1;
constexpr uint32_t kTMax = 26;
constexpr uint32_t kSkew = 38;
constexpr uint32_t kDamp = 700;
constexpr uint32_t kInitialBias = 72;
constexpr uint32_t kInitialN = 128;

char punycodeDigit(uint32_t d) { return static_cast<char>(d < 26 ? 'a' + d : '0' + (d - 26)); }

// For "bücher" the first delta is 745 with 6 points: 745 / 700 is 1, the loop does not run, and 36
// * 1 / 39 gives a bias of 0.
uint32_t punycodeAdapt(uint32_t delta, uint32_t points, bool first) {
    delta = first ? delta / kDamp : delta / 2;
    delta += delta / points;
    uint32_t k = 0;
    while (delta > ((kBase - kTMin) * kTMax) / 2) {
        delta /= kBase - kTMin;
        k += kBase;
    }
    return k + (kBase - kTMin + 1) * delta / (delta + kSkew);
}
}  // namespace

std::optional<QString> Punycode::encode(const QString& label) {
    const QList<uint> input = label.toUcs4();
    QString out;
    for (uint c : input) {
        if (c < 0x80) out += QChar(static_cast<char16_t>(c));
    }
    const uint32_t basic = static_cast<uint32_t>(out.size());
    uint32_t handled = basic;
    // The separator is added whenever there is an ASCII character, even if nothing follows: "abc"
    // becomes "abc-". Callers that want plain labels unchanged must not encode them.
    if (basic > 0) out += u'-';
    uint32_t n = kInitialN;
    uint32_t bias = kInitialBias;
    uint64_t delta = 0;
    constexpr uint64_t kMax = std::numeric_limits<uint32_t>::max();
    while (handled < static_cast<uint32_t>(input.size())) {
        // Finds the smallest code point not yet handled. One exists because handled is still below
        // the input size.
        uint32_t m = std::numeric_limits<uint32_t>::max();
        for (uint c : input) {
            if (c >= n && c < m) m = c;
        }
        // The sum is formed in 64 bits so that exceeding 32 bits can be detected before the value
        // is narrowed. In "bücher" it is (252 - 128) * 6 = 744, and passing "b" makes it 745.
        delta += static_cast<uint64_t>(m - n) * (handled + 1);
        if (delta > kMax) return std::nullopt;
        n = m;
        for (uint c : input) {
            if (c < n && ++delta > kMax) return std::nullopt;
            if (c != n) continue;
            uint64_t q = delta;
            for (uint32_t k = kBase;; k += kBase) {
                // The threshold t is held between 1 and 26; a remainder below it ends the number.
                // 745 gives the digits 10, 21 and 0, written "kva".
                const uint32_t t = k <= bias ? kTMin : k >= bias + kTMax ? kTMax : k - bias;
                if (q < t) break;
                out += QLatin1Char(punycodeDigit(t + static_cast<uint32_t>((q - t) % (kBase - t))));
                q = (q - t) / (kBase - t);
            }
            out += QLatin1Char(punycodeDigit(static_cast<uint32_t>(q)));
            bias = punycodeAdapt(static_cast<uint32_t>(delta), handled + 1, handled == basic);
            delta = 0;
            ++handled;
        }
        ++delta;
        ++n;
    }
    return out;
}

}  // namespace varnel
