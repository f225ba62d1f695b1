#pragma once

#include <QString>

namespace varnel {

// What a realtime whisper engine is built for, fixed at construction: a
// file transcription, or the secondary recogniser of dual-stream mode. The
// dictation engine has none (every flag false). Two contexts are equal when
// file and dualSecondary are.
struct SessionContext {
    bool file = false;
    bool autotune = false;  // never set in this system
    bool dualSecondary = false;

    // SessionContext(file=false, autotune=false, dualSecondary=true)
    QString toString() const;
    friend bool operator==(const SessionContext& a, const SessionContext& b) {
        return a.file == b.file && a.dualSecondary == b.dualSecondary;
    }
};

}  // namespace varnel
