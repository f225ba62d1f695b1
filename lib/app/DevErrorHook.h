#pragma once

namespace varnel {

// A development build's way to see the error report road end to end: with
// VARNEL_DEV_RAISE_IN_SLOT set, a timer slot throws that text twice, 2 s
// and 3 s after it is armed. Does nothing in a release build.
class DevErrorHook {
public:
    static void armIfAsked();
};

}  // namespace varnel
