#pragma once

#include <QByteArray>

namespace varnel {

// A rendered processing-mode icon for the overlay pill: raw RGBA bytes,
// four a pixel, row by row; always 40 x 40.
struct ModeIconImage {
    QByteArray rgba;
    int width = 0;
    int height = 0;
};

}  // namespace varnel
