#pragma once

#include <QImage>

namespace varnel {

// A Gaussian blur on the CPU: three box passes per axis (the standard close
// approximation of a Gaussian of the given sigma), on premultiplied ARGB;
// large sigmas are blurred at a reduced scale and scaled back smoothly.
class GaussianBlur {
public:
    // sigma in pixels of the image, the same on both axes; 0 or less gives
    // the image unchanged (premultiplied).
    static QImage apply(const QImage& image, double sigma);
};

}  // namespace varnel
