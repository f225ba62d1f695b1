/*
 * Validates one tunable parameter and counts its grid points. gridSize() runs check() first, so a
 * caller that only asks for the size gets the validation too.
 */
#include "benchmark/TuningParameter.h"

#include "core/text/TextFormat.h"

#include <cmath>

namespace varnel {

void TuningParameter::check() const {
    auto fail = [this](const QString& what, double value) {
        throw TuningRangeError(QStringLiteral("Недопустимый параметр ") + key() + QStringLiteral(": ") + what +
                               QStringLiteral("=") + formatReal(value));
    };
    // The finite tests come first, so the comparisons below never see a NaN, for which max < min
    // would be false.
    if (!std::isfinite(min)) fail(QStringLiteral("min"), min);
    if (!std::isfinite(max)) fail(QStringLiteral("max"), max);
    if (!std::isfinite(step)) fail(QStringLiteral("step"), step);
    if (!std::isfinite(defaultValue)) fail(QStringLiteral("default"), defaultValue);
    if (!(step > 0)) fail(QStringLiteral("step"), step);
    if (max < min)
        throw TuningRangeError(QStringLiteral("Недопустимый параметр ") + key() + QStringLiteral(": max=") +
                               formatReal(max) + QStringLiteral(" меньше min=") + formatReal(min));
}

double TuningParameter::gridSize() const {
    check();
    // Rounding absorbs floating-point error: 0.3 / 0.1 comes out just under 3 but still counts as
    // 3 steps, so 4 points.
    const double size = std::round((max - min) / step) + 1;
    // Finite inputs can still overflow: a range of 1e300 with a step of 1e-300 divides to
    // infinity.
    if (!std::isfinite(size)) {
        throw TuningRangeError(QStringLiteral("Недопустимый параметр ") + key() + QStringLiteral(": step=") +
                               formatReal(step) + QStringLiteral(" (сетка бесконечна)"));
    }
    return size;
}

}  // namespace varnel
