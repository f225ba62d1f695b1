#pragma once

namespace varnel {

// The weights of the optimiser score (one set is used everywhere).
struct OptimizerWeights {
    double wer = 0.5;
    double latency = 0.15;
    double drop = 0.2;  // the score without streaming figures
    double wordDrop = 0.25;
    double stability = 0.1;
    double duplication = 0;
    double entity = 0;
};

}  // namespace varnel
