#pragma once

// Stand-in until the real service is built: holds what the runtime
// factories construct it from, nothing more.

#include <QString>

namespace varnel {

class BenchmarkRunner {
public:
    explicit BenchmarkRunner(QString baseDir) : baseDir(std::move(baseDir)) {}
    QString baseDir;
    struct Weights {
        double wer = 0.5, latency = 0.15, drop = 0.2, wordDrop = 0.25, stability = 0.1, duplication = 0, entity = 0;
    } weights;
};

}  // namespace varnel
