/*
 * Approximates a Gaussian blur with three box blurs, each run along the rows and then the columns.
 * The cost per pixel does not grow with the radius, because boxLine keeps running sums. For a
 * large sigma, apply shrinks the image, blurs it with a proportionally smaller sigma and scales it
 * back.
 */
#include "screens/kit/GaussianBlur.h"

#include <array>
#include <cmath>
#include <vector>

namespace varnel {

namespace {

// Widths of three boxes whose succession approximates the Gaussian.
std::array<int, 3> boxWidthsFor(double sigma) {
    constexpr int n = 3;
    // Picks odd widths wl and wl + 2 and how many of the three passes use the smaller. Sigma 3
    // gives an ideal of 6.08, so wl is 5, m is 1.5 rounded to 2, and the widths are 5, 5, 7.
    const double ideal = std::sqrt(12.0 * sigma * sigma / n + 1.0);
    int wl = static_cast<int>(std::floor(ideal));
    if (wl % 2 == 0) --wl;
    const int wu = wl + 2;
    const double mIdeal = (12.0 * sigma * sigma - n * wl * wl - 4.0 * n * wl - 3.0 * n) / (-4.0 * wl - 4.0);
    const int m = static_cast<int>(std::lround(mIdeal));
    std::array<int, 3> sizes{};
    for (int i = 0; i < n; ++i) sizes[static_cast<size_t>(i)] = i < m ? wl : wu;
    return sizes;
}

// One box pass along a line of `count` pixels `stride` apart, edges extended.
void boxLine(const quint32* src, quint32* dst, int count, int stride, int radius) {
    if (radius <= 0 || count <= 0) {
        // The copy is still needed, since the caller reads the result from dst.
        for (int i = 0; i < count; ++i) dst[i * stride] = src[i * stride];
        return;
    }
    const int window = 2 * radius + 1;
    // Added before the division to round to nearest: a sum of 13 over 5 pixels gives 3, not 2.
    const int half = window / 2;
    int s0 = 0, s1 = 0, s2 = 0, s3 = 0;
    const auto add = [&](quint32 p) {
        s0 += static_cast<int>(p & 0xFF);
        s1 += static_cast<int>((p >> 8) & 0xFF);
        s2 += static_cast<int>((p >> 16) & 0xFF);
        s3 += static_cast<int>(p >> 24);
    };
    const auto remove = [&](quint32 p) {
        s0 -= static_cast<int>(p & 0xFF);
        s1 -= static_cast<int>((p >> 8) & 0xFF);
        s2 -= static_cast<int>((p >> 16) & 0xFF);
        s3 -= static_cast<int>(p >> 24);
    };
    const auto at = [&](int i) { return src[std::clamp(i, 0, count - 1) * stride]; };
    // Fills the window for pixel 0. Each step below stores pixel i while the sums cover i - radius
    // to i + radius, then slides them by one.
    for (int i = -radius; i <= radius; ++i) add(at(i));
    const auto store = [&](int i) {
        dst[i * stride] = static_cast<quint32>((s0 + half) / window) | (static_cast<quint32>((s1 + half) / window) << 8) |
                          (static_cast<quint32>((s2 + half) / window) << 16) | (static_cast<quint32>((s3 + half) / window) << 24);
    };
    // Edges through the clamped reader, the middle without it.
    const int safeFrom = radius;
    // Below this index i + radius + 1 stays inside the line: 10 pixels with radius 2 give 7, and i
    // = 6 reads pixel 9. On lines too short for a middle part that loop does not run.
    const int safeTo = count - radius - 1;
    int i = 0;
    for (; i < count && i < safeFrom; ++i) {
        store(i);
        add(at(i + radius + 1));
        remove(at(i - radius));
    }
    for (; i < safeTo; ++i) {
        store(i);
        add(src[(i + radius + 1) * stride]);
        remove(src[(i - radius) * stride]);
    }
    for (; i < count; ++i) {
        store(i);
        add(at(i + radius + 1));
        remove(at(i - radius));
    }
}

void blurInPlace(QImage& image, double sigma) {
    const int w = image.width();
    const int h = image.height();
    const int stride = static_cast<int>(image.bytesPerLine() / 4);
    // bits() detaches shared pixel data, so the image passed to apply is not altered.
    auto* data = reinterpret_cast<quint32*>(image.bits());
    std::vector<quint32> scratch(static_cast<size_t>(stride) * static_cast<size_t>(h));
    for (const int width : boxWidthsFor(sigma)) {
        const int r = (width - 1) / 2;
        // Rows go into scratch and columns come back from it, so after each width the result is in
        // the image again.
        for (int y = 0; y < h; ++y) boxLine(data + y * stride, scratch.data() + y * stride, w, 1, r);
        for (int x = 0; x < w; ++x) boxLine(scratch.data() + x, data + x, h, stride, r);
    }
}

}  // namespace

QImage GaussianBlur::apply(const QImage& image, double sigma) {
    // The passes need 32-bit pixels, and premultiplied colour keeps transparent pixels from
    // tinting their neighbours.
    QImage src = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    if (sigma <= 0.0 || src.isNull()) return src;
    // Above a few pixels of sigma the blur removes all detail a full-size
    // pass would keep: blur at a reduced scale (sigma >= 3 there).
    const int factor = std::max(1, static_cast<int>(std::floor(sigma / 3.0)));
    // Holds for sigma below 6. Sigma 20 gives factor 6, and the small image is blurred with 20 /
    // 6, about 3.3.
    if (factor == 1) {
        blurInPlace(src, sigma);
        return src;
    }
    const QSize full = src.size();
    // The lower bound of 1 keeps an image narrower than the factor from shrinking to nothing.
    QImage small = src.scaled(std::max(1, full.width() / factor), std::max(1, full.height() / factor),
                              Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                       .convertToFormat(QImage::Format_ARGB32_Premultiplied);
    blurInPlace(small, sigma / factor);
    QImage out = small.scaled(full, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                     .convertToFormat(QImage::Format_ARGB32_Premultiplied);
    out.setDevicePixelRatio(image.devicePixelRatio());
    return out;
}

}  // namespace varnel
