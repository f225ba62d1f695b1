/*
 * Logging, weight lookup and the small tensor operations from which the encoder's layers are
 * composed. Each operation returns 0 or -1 and writes its result through an Arr, whose previous
 * array is released before the MLX call; the Arr that receives a result must therefore not be the
 * one that owns an input. MLX is lazy, so these calls build a graph and do not wait for numbers.
 */
#include "merlin_detail.h"

#include <vector>

namespace merlin_detail {
namespace {
// MERLIN_GUARD finds this constant by its plain name, so it must be in scope wherever the macro is
// used.
constexpr const char* kMerlinSourceName = "mlx_conformer_encoder";
}

// The text is formatted whole before it is written; anything beyond 2047 characters is cut off.
void log_line(const char* fmt, ...) {
    char text[2048];
    va_list args;
    va_start(args, fmt);
    std::vsnprintf(text, sizeof text, fmt, args);
    va_end(args);
    std::fprintf(stderr, "%s\n", text);
    std::fflush(stderr);
}

void log_failed_call(const char* file, int line, int rc, const char* call) {
    log_line("[%s:%d] mlx-c вызов не удался (rc=%d): %s", file, line, rc, call);
}

// The stored tensor is only a temporary handle: the converted array keeps its source alive in the
// graph until it is evaluated.
int get_weight(mlx_map_string_to_array weights, const char* key, mlx_stream stream, Arr* out) {
    Arr found;
    const int rc = mlx_map_string_to_array_get(found.out(), weights, key);
    if (rc != 0) {
        log_line("[merlin] отсутствует вес '%s' (rc=%d)", key, rc);
        return -1;
    }
    const int cast = mlx_astype(out->out(), found, MLX_FLOAT32, stream);
    if (cast != 0) {
        log_line("[merlin] astype('%s') провалился (rc=%d)", key, cast);
        return -1;
    }
    return 0;
}

// Weights are laid out as (outputs, inputs), so the transpose lets inputs on the last axis of x
// meet them.
int matmul_transposed(mlx_array x, mlx_array w, mlx_stream stream, Arr* out) {
    Arr wt;
    if (mlx_transpose(wt.out(), w, stream) != 0) return -1;
    if (mlx_matmul(out->out(), x, wt, stream) != 0) return -1;
    return 0;
}

int linear(mlx_array x, mlx_array w, mlx_array b, mlx_stream stream, Arr* out) {
    Arr product;
    if (matmul_transposed(x, w, stream, &product) != 0) return -1;
    if (mlx_add(out->out(), product, b, stream) != 0) return -1;
    return 0;
}

// Data is channels-last, (batch, length, channels), as MLX convolutions expect, so a bias with one
// value per channel broadcasts over the last axis. The literal 1 is the dilation.
int conv1d_bias(mlx_array x, mlx_array w, mlx_array b, int stride, int padding, int groups, mlx_stream stream,
                Arr* out) {
    Arr conv;
    MERLIN_GUARD(mlx_conv1d(conv.out(), x, w, stride, padding, 1, groups, stream));
    MERLIN_GUARD(mlx_add(out->out(), conv, b, stream));
    return 0;
}

int layer_norm(mlx_array x, mlx_array w, mlx_array b, mlx_stream stream, Arr* out) {
    MERLIN_GUARD(mlx_fast_layer_norm(out->out(), x, w, b, 1e-5f, stream));
    return 0;
}

// Computes x * sigmoid(x).
int silu(mlx_array x, mlx_stream stream, Arr* out) {
    Arr sig;
    MERLIN_GUARD(mlx_sigmoid(sig.out(), x, stream));
    MERLIN_GUARD(mlx_multiply(out->out(), x, sig, stream));
    return 0;
}

// Both slices span the other axes in full. An odd width leaves the extra element in the second
// part: 9 splits into 4 and 5.
int split_half_last_axis(mlx_array x, mlx_stream stream, Arr* first, Arr* second) {
    const int n = static_cast<int>(mlx_array_ndim(x));
    if (n < 1) return -1;
    const int d = mlx_array_dim(x, n - 1);
    std::vector<int> start(n, 0), stop(n), strides(n, 1);
    for (int i = 0; i < n; ++i) stop[i] = mlx_array_dim(x, i);
    stop[n - 1] = d / 2;
    MERLIN_GUARD(mlx_slice(first->out(), x, start.data(), n, stop.data(), n, strides.data(), n, stream));
    start[n - 1] = d / 2;
    stop[n - 1] = d;
    MERLIN_GUARD(mlx_slice(second->out(), x, start.data(), n, stop.data(), n, strides.data(), n, stream));
    return 0;
}

}  // namespace merlin_detail
