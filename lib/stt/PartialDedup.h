#pragma once

#include <QString>

namespace varnel {

// The long strategy's throttle for preview partials: the same text never
// twice in a row, and within 800 ms only a text that differs by 4 or more
// characters (edit distance).
class PartialDedup {
public:
    static constexpr qint64 kEditWindowMs = 800;
    static constexpr int kMaxEditDistance = 4;

    bool shouldEmit(const QString& text, qint64 nowMs);
    void reset();
    int suppressed() const { return suppressed_; }
    int emitted() const { return emitted_; }

    static int editDistance(const QString& a, const QString& b);

private:
    QString lastText_;
    qint64 lastTimeMs_ = 0;
    int suppressed_ = 0;
    int emitted_ = 0;
};

}  // namespace varnel
