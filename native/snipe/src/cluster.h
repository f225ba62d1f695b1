// Average-linkage clustering of unit vectors on cosine distance.
#pragma once

#include <cstddef>
#include <vector>

namespace snipe {

// Labels (0 .. clusters-1, in order of first item) of count vectors of dim
// floats each (unit length). Without a fixed count (fixedCount <= 0) pairs
// merge while the closest clusters are nearer than threshold; with one,
// merging goes on until that many clusters are left.
std::vector<int> clusterAverageLinkage(const float* vectors, size_t count, size_t dim, float threshold, int fixedCount);

}  // namespace snipe
