#pragma once

#include <QString>
#include <memory>

namespace varnel {

class FileLogger;
class MlxEngineBindings;
struct EngineConfig;

// One adapter's MLX context (and stream, for the streaming adapter). Every
// failure only switches the adapter to ONNX Runtime, with one log line.
class MlxState {
public:
    MlxState(std::shared_ptr<MlxEngineBindings> bindings, std::shared_ptr<FileLogger> logger, QString tag);
    ~MlxState();
    MlxState(const MlxState&) = delete;
    MlxState& operator=(const MlxState&) = delete;

    bool init(const EngineConfig& config, bool withStream);
    bool isActive() const { return context_ != nullptr; }
    void reset();
    // A decode that cannot work: logs the permanent fallback and frees.
    void onStructuralFailure();
    void free();

    void* context() const { return context_; }
    void* stream() const { return stream_; }
    MlxEngineBindings* bindings() const { return bindings_.get(); }

private:
    void log(const QString& line) const;

    std::shared_ptr<MlxEngineBindings> bindings_;
    std::shared_ptr<FileLogger> logger_;
    QString tag_;
    void* context_ = nullptr;
    void* stream_ = nullptr;
};

}  // namespace varnel
