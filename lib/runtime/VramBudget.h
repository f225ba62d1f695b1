#pragma once

#include "core/enums/Enums.h"
#include "runtime/gpu/GpuMemoryInfo.h"

#include <QFuture>
#include <QObject>
#include <QString>
#include <functional>

namespace varnel {

// Bookkeeping of the GPU memory held by the speech engine and the language
// model: learns the total once, takes reports, warns on upward crossings of
// 80 % and 90 %, and notifies after every change. Allocates and limits
// nothing. Main loop only.
class VramBudget : public QObject {
    Q_OBJECT
public:
    // The GPU memory budget in MB (GpuInfoPort::vramMb), 0 when unknown.
    using VramMbSource = std::function<QFuture<int>()>;
    // The app's file logger: (tag, message).
    using LogWriter = std::function<void(const QString& tag, const QString& message)>;

    VramBudget(VramMbSource vramMb, LogWriter log, QObject* parent = nullptr);

    QFuture<void> initialize();
    QFuture<qint64> detectTotal();
    void reportUsage(GpuComponent component, qint64 bytes);
    GpuMemoryInfo snapshot() const { return GpuMemoryInfo(total_, stt_, llm_); }

Q_SIGNALS:
    void changed();

private:
    VramMbSource vramMb_;
    LogWriter log_;
    qint64 total_ = 0;
    qint64 stt_ = 0;
    qint64 llm_ = 0;
};

}  // namespace varnel
