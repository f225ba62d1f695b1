#pragma once

#include <QElapsedTimer>
#include <QFuture>
#include <QPromise>
#include <QString>
#include <exception>
#include <memory>
#include <optional>

namespace varnel {

// Where the engine's final results meet the one piece that waits for its
// text. A final that comes when no piece waits is counted and dropped.
class FinalResultSlot {
public:
    struct Wait {
        QPromise<void> done;
        QString text;
    };

    // A new wait; one still open is completed with the empty text.
    std::shared_ptr<Wait> arm();
    // Hands text to the waiting piece; false (and counted) when none waits.
    bool deliver(const QString& text);
    // Fails the waiting piece, if any.
    void fail(std::exception_ptr error);
    // Completes a waiting piece with the empty text.
    void release();

    // Milliseconds since the last delivered final; none before the first.
    std::optional<qint64> sinceLastFinalMs() const;
    int delivered() const { return delivered_; }
    int extraFinalsDropped() const { return extraFinalsDropped_; }

private:
    std::shared_ptr<Wait> pending_;
    QElapsedTimer lastFinalAt_;
    int delivered_ = 0;
    int extraFinalsDropped_ = 0;
};

}  // namespace varnel
