#pragma once

#include <QByteArray>

namespace varnel {

// What an X display offers, asked on a short connection of its own.
class DisplayExtensions {
public:
    // Whether the display (empty: $DISPLAY) opens and has the XTEST
    // extension that synthetic paste keys need.
    static bool hasXTest(const QByteArray& displayName);
};

}  // namespace varnel
