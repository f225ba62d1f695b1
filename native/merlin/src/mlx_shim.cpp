/*
 * Wraps MLX's C++ objects in plain handles, each a void pointer to a heap object that the matching
 * free call deletes. An operation runs inside shimGuard: shimArr and shimStream unwrap the inputs,
 * MLX adds a node to its lazy graph, and shimSet stores the result in the caller's handle. A zero
 * status from an operation therefore means the graph was built, not that numbers were computed;
 * that happens when mlx_array_eval or mlx_array_data_float32 asks for them. The error handler is
 * the one piece of state shared between calls.
 */
#include "mlx_shim.h"

#include <mlx/backend/gpu/device_info.h>
#include <mlx/fast.h>
#include <mlx/io.h>
#include <mlx/ops.h>
#include <mlx/stream.h>
#include <mlx/transforms.h>

#include <atomic>
#include <cstdio>
#include <exception>
#include <string>
#include <unordered_map>
#include <vector>

namespace merlin_mlx {
namespace mx = mlx::core;

namespace {

using ArrayMap = std::unordered_map<std::string, mx::array>;
using StringMap = std::unordered_map<std::string, std::string>;

std::atomic<mlx_error_handler_func> shimHandler{nullptr};

// Without an installed handler the text still reaches standard error; the
// call's status says the rest.
void shimReport(const char* msg) {
    // Loaded once, so the test and the call use the same pointer even if another thread replaces
    // the handler in between.
    const mlx_error_handler_func handler = shimHandler.load();
    if (handler) {
        handler(msg, nullptr);
    } else {
        std::fprintf(stderr, "MLX error: %s\n", msg ? msg : "(null)");
    }
}

// Maps the outcome of body to a status: 0 when it returns, 1 when it throws. Being noexcept, it
// ends the process if the error handler itself throws. Functions that return a handle or value
// ignore the status and rely on the default they set beforehand.
template <class F>
int shimGuard(F&& body) noexcept {
    try {
        body();
        return 0;
    } catch (const std::exception& e) {
        shimReport(e.what());
    } catch (...) {
        // An exception not derived from std::exception has no text, so handlers must accept a NULL
        // message.
        shimReport(nullptr);
    }
    return 1;
}

// Borrows the array behind a handle. An empty handle throws, so callers either run inside
// shimGuard or test ctx first, as mlx_array_dtype does.
mx::array& shimArr(mlx_array a) {
    if (!a.ctx) throw std::invalid_argument("[mlx_shim] empty array");
    return *static_cast<mx::array*>(a.ctx);
}

mx::Stream& shimStream(mlx_stream s) {
    if (!s.ctx) throw std::invalid_argument("[mlx_shim] empty stream");
    return *static_cast<mx::Stream*>(s.ctx);
}

// Stores a result in *res (whatever it held before is released).
void shimSet(mlx_array* res, mx::array value) {
    if (!res) throw std::invalid_argument("[mlx_shim] NULL result");
    // The handle must start empty or own an array, because whatever it points to is deleted. MLX
    // arrays share ownership of their inputs and value is already built, so res may be the same
    // handle as an operand, as in x = x + y.
    delete static_cast<mx::array*>(res->ctx);
    // Cleared before the allocation: if new throws, the handle is left empty instead of pointing
    // at the deleted array.
    res->ctx = nullptr;
    res->ctx = new mx::array(std::move(value));
}

mx::Dtype shimDtype(mlx_dtype d) {
    switch (d) {
    case MLX_BOOL: return mx::bool_;
    case MLX_INT32: return mx::int32;
    case MLX_FLOAT16: return mx::float16;
    case MLX_BFLOAT16: return mx::bfloat16;
    case MLX_FLOAT32: return mx::float32;
    }
    throw std::invalid_argument("[mlx_shim] unknown dtype");
}

mx::Shape shimShape(const int* shape, size_t n) { return mx::Shape(shape, shape + n); }

}  // namespace

void mlx_set_error_handler(mlx_error_handler_func handler, void* data, void (*dtor)(void*)) {
    (void)data;
    (void)dtor;
    shimHandler.store(handler);
}

mlx_array mlx_array_new() { return mlx_array{nullptr}; }

int mlx_array_free(mlx_array a) {
    delete static_cast<mx::array*>(a.ctx);
    return 0;
}

mlx_array mlx_array_new_float32(float value) {
    mlx_array a{nullptr};
    shimGuard([&] { a.ctx = new mx::array(value, mx::float32); });
    return a;
}

mlx_array mlx_array_new_int32(int32_t value) {
    mlx_array a{nullptr};
    shimGuard([&] { a.ctx = new mx::array(value, mx::int32); });
    return a;
}

// Copies the elements, so the caller's buffer may go once this returns. The count comes from shape
// alone: {1, 100, 64} reads 6400 elements, and data must hold that many. Failure gives an empty
// handle.
mlx_array mlx_array_new_data(const void* data, const int* shape, int dim, mlx_dtype dtype) {
    mlx_array a{nullptr};
    shimGuard([&] {
        const mx::Shape s = shimShape(shape, static_cast<size_t>(dim));
        if (dtype == MLX_FLOAT32) {
            a.ctx = new mx::array(static_cast<const float*>(data), s, mx::float32);
        } else if (dtype == MLX_INT32) {
            a.ctx = new mx::array(static_cast<const int32_t*>(data), s, mx::int32);
        } else {
            throw std::invalid_argument("[mlx_shim] mlx_array_new_data: unsupported dtype");
        }
    });
    return a;
}

// Runs the pending graph behind the array. Errors that arise during computation surface here,
// after the operations that built the graph have returned 0.
int mlx_array_eval(mlx_array a) {
    return shimGuard([&] { shimArr(a).eval(); });
}

size_t mlx_array_ndim(mlx_array a) { return a.ctx ? shimArr(a).ndim() : 0; }

// A negative axis counts from the end: for shape (1, 768, 50), axis -1 gives 50, as axis 2 does.
// An axis out of range is reported and gives 0.
int mlx_array_dim(mlx_array a, int axis) {
    if (!a.ctx) return 0;
    int d = 0;
    shimGuard([&] { d = shimArr(a).shape(axis); });
    return d;
}

// Gives an mlx_dtype value, or -1 for an empty handle or a type the enum lacks. Zero is a valid
// answer, namely MLX_BOOL.
int mlx_array_dtype(mlx_array a) {
    if (!a.ctx) return -1;
    const mx::Dtype d = shimArr(a).dtype();
    if (d == mx::float32) return MLX_FLOAT32;
    if (d == mx::float16) return MLX_FLOAT16;
    if (d == mx::bfloat16) return MLX_BFLOAT16;
    if (d == mx::int32) return MLX_INT32;
    if (d == mx::bool_) return MLX_BOOL;
    return -1;
}

// The pointer refers to the array's own buffer and must not be used after the array is freed. A
// transposed view can fail the layout test; mlx_contiguous with allow_col_major false gives an
// array that passes.
const float* mlx_array_data_float32(mlx_array a) {
    const float* p = nullptr;
    shimGuard([&] {
        mx::array& arr = shimArr(a);
        if (arr.dtype() != mx::float32) throw std::invalid_argument("[mlx_shim] not a float32 array");
        // Evaluation comes before the flag test, since the memory layout is only settled once the
        // array has been computed.
        arr.eval();
        if (!arr.flags().row_contiguous) throw std::invalid_argument("[mlx_shim] array is not row-major");
        p = arr.data<float>();
    });
    return p;
}

mlx_stream mlx_default_gpu_stream_new() {
    mlx_stream s{nullptr};
    // Without a GPU back end (MLX's Linux CPU build) the GPU stream cannot
    // exist: the default CPU stream takes its place.
    shimGuard([&] {
        const mx::Device d = mx::gpu::is_available() ? mx::Device::gpu : mx::Device::cpu;
        s.ctx = new mx::Stream(mx::default_stream(d));
    });
    return s;
}

mlx_stream mlx_default_cpu_stream_new() {
    mlx_stream s{nullptr};
    shimGuard([&] { s.ctx = new mx::Stream(mx::default_stream(mx::Device::cpu)); });
    return s;
}

int mlx_stream_free(mlx_stream s) {
    delete static_cast<mx::Stream*>(s.ctx);
    return 0;
}

mlx_map_string_to_array mlx_map_string_to_array_new() {
    mlx_map_string_to_array m{nullptr};
    shimGuard([&] { m.ctx = new ArrayMap(); });
    return m;
}

int mlx_map_string_to_array_free(mlx_map_string_to_array m) {
    delete static_cast<ArrayMap*>(m.ctx);
    return 0;
}

// The stored copy shares its data with the map entry and stays valid after the map is freed. A
// NULL map, a NULL key or a missing key returns without calling the error handler.
int mlx_map_string_to_array_get(mlx_array* value, mlx_map_string_to_array m, const char* key) {
    if (!m.ctx || !key) return 1;
    auto* map = static_cast<ArrayMap*>(m.ctx);
    auto it = map->find(key);
    if (it == map->end()) return 2;
    return shimGuard([&] { shimSet(value, it->second); });
}

mlx_map_string_to_string mlx_map_string_to_string_new() {
    mlx_map_string_to_string m{nullptr};
    shimGuard([&] { m.ctx = new StringMap(); });
    return m;
}

int mlx_map_string_to_string_free(mlx_map_string_to_string m) {
    delete static_cast<StringMap*>(m.ctx);
    return 0;
}

// The vector's copies share data with the inputs, so the input handles may be freed afterwards.
// One empty handle among them fails the whole call.
mlx_vector_array mlx_vector_array_new_data(const mlx_array* data, size_t size) {
    mlx_vector_array v{nullptr};
    shimGuard([&] {
        auto* out = new std::vector<mx::array>();
        // Until v.ctx takes it, nothing else owns out, so an exception must delete it here before
        // passing on to shimGuard.
        try {
            for (size_t i = 0; i < size; ++i) out->push_back(shimArr(data[i]));
        } catch (...) {
            delete out;
            throw;
        }
        v.ctx = out;
    });
    return v;
}

int mlx_vector_array_free(mlx_vector_array v) {
    delete static_cast<std::vector<mx::array>*>(v.ctx);
    return 0;
}

int mlx_load_safetensors(mlx_map_string_to_array* res_0, mlx_map_string_to_string* res_1, const char* file,
                         mlx_stream s) {
    return shimGuard([&] {
        if (!res_0 || !res_1 || !res_0->ctx || !res_1->ctx || !file) {
            throw std::invalid_argument("[mlx_shim] mlx_load_safetensors: bad arguments");
        }
        // The tensors come back lazy: their bytes are read from the file at evaluation, not
        // necessarily here.
        mx::SafetensorsLoad loaded = mx::load_safetensors(std::string(file), shimStream(s));
        auto* arrays = static_cast<ArrayMap*>(res_0->ctx);
        auto* strings = static_cast<StringMap*>(res_1->ctx);
        // Cleared only after the load has succeeded, so a file that cannot be opened leaves the
        // earlier entries in place.
        arrays->clear();
        strings->clear();
        for (auto& [k, v] : loaded.first) arrays->insert_or_assign(k, v);
        for (auto& [k, v] : loaded.second) strings->insert_or_assign(k, v);
    });
}

int mlx_astype(mlx_array* res, mlx_array a, mlx_dtype dtype, mlx_stream s) {
    return shimGuard([&] { shimSet(res, mx::astype(shimArr(a), shimDtype(dtype), shimStream(s))); });
}

int mlx_add(mlx_array* res, mlx_array a, mlx_array b, mlx_stream s) {
    return shimGuard([&] { shimSet(res, mx::add(shimArr(a), shimArr(b), shimStream(s))); });
}

int mlx_subtract(mlx_array* res, mlx_array a, mlx_array b, mlx_stream s) {
    return shimGuard([&] { shimSet(res, mx::subtract(shimArr(a), shimArr(b), shimStream(s))); });
}

int mlx_multiply(mlx_array* res, mlx_array a, mlx_array b, mlx_stream s) {
    return shimGuard([&] { shimSet(res, mx::multiply(shimArr(a), shimArr(b), shimStream(s))); });
}

int mlx_maximum(mlx_array* res, mlx_array a, mlx_array b, mlx_stream s) {
    return shimGuard([&] { shimSet(res, mx::maximum(shimArr(a), shimArr(b), shimStream(s))); });
}

int mlx_negative(mlx_array* res, mlx_array a, mlx_stream s) {
    return shimGuard([&] { shimSet(res, mx::negative(shimArr(a), shimStream(s))); });
}

int mlx_sigmoid(mlx_array* res, mlx_array a, mlx_stream s) {
    return shimGuard([&] { shimSet(res, mx::sigmoid(shimArr(a), shimStream(s))); });
}

int mlx_tanh(mlx_array* res, mlx_array a, mlx_stream s) {
    return shimGuard([&] { shimSet(res, mx::tanh(shimArr(a), shimStream(s))); });
}

int mlx_matmul(mlx_array* res, mlx_array a, mlx_array b, mlx_stream s) {
    return shimGuard([&] { shimSet(res, mx::matmul(shimArr(a), shimArr(b), shimStream(s))); });
}

int mlx_transpose(mlx_array* res, mlx_array a, mlx_stream s) {
    return shimGuard([&] { shimSet(res, mx::transpose(shimArr(a), shimStream(s))); });
}

// Entry i of axes names the input axis that becomes output axis i: {0, 2, 1} turns (1, 768, T)
// into (1, T, 768).
int mlx_transpose_axes(mlx_array* res, mlx_array a, const int* axes, size_t axes_num, mlx_stream s) {
    return shimGuard([&] {
        shimSet(res, mx::transpose(shimArr(a), std::vector<int>(axes, axes + axes_num), shimStream(s)));
    });
}

int mlx_reshape(mlx_array* res, mlx_array a, const int* shape, size_t shape_num, mlx_stream s) {
    return shimGuard([&] { shimSet(res, mx::reshape(shimArr(a), shimShape(shape, shape_num), shimStream(s))); });
}

int mlx_contiguous(mlx_array* res, mlx_array a, bool allow_col_major, mlx_stream s) {
    return shimGuard([&] { shimSet(res, mx::contiguous(shimArr(a), allow_col_major, shimStream(s))); });
}

int mlx_expand_dims(mlx_array* res, mlx_array a, int axis, mlx_stream s) {
    return shimGuard([&] { shimSet(res, mx::expand_dims(shimArr(a), axis, shimStream(s))); });
}

// The three lists need one entry per axis, and stop is exclusive. On a (1, 1280) array, start {0,
// 320}, stop {1, 640} and strides {1, 1} give the second of four (1, 320) parts.
int mlx_slice(mlx_array* res, mlx_array a, const int* start, size_t start_num, const int* stop, size_t stop_num,
              const int* strides, size_t strides_num, mlx_stream s) {
    return shimGuard([&] {
        shimSet(res, mx::slice(shimArr(a), shimShape(start, start_num), shimShape(stop, stop_num),
                               shimShape(strides, strides_num), shimStream(s)));
    });
}

int mlx_concatenate_axis(mlx_array* res, mlx_vector_array arrays, int axis, mlx_stream s) {
    return shimGuard([&] {
        if (!arrays.ctx) throw std::invalid_argument("[mlx_shim] empty array vector");
        shimSet(res, mx::concatenate(*static_cast<std::vector<mx::array>*>(arrays.ctx), axis, shimStream(s)));
    });
}

int mlx_take_axis(mlx_array* res, mlx_array a, mlx_array indices, int axis, mlx_stream s) {
    return shimGuard([&] { shimSet(res, mx::take(shimArr(a), shimArr(indices), axis, shimStream(s))); });
}

int mlx_zeros(mlx_array* res, const int* shape, size_t shape_num, mlx_dtype dtype, mlx_stream s) {
    return shimGuard(
        [&] { shimSet(res, mx::zeros(shimShape(shape, shape_num), shimDtype(dtype), shimStream(s))); });
}

// With keepdims the reduced axis stays with size 1: (1, T, U, V) reduced over V gives (1, T, U,
// 1), which broadcasts when subtracted from the input to form log-softmax.
int mlx_logsumexp_axis(mlx_array* res, mlx_array a, int axis, bool keepdims, mlx_stream s) {
    return shimGuard([&] { shimSet(res, mx::logsumexp(shimArr(a), axis, keepdims, shimStream(s))); });
}

// Channels come last: input is (N, L, C_in), weight (C_out, K, C_in / groups). The output length
// is floor((L + 2 * padding - dilation * (K - 1) - 1) / stride) + 1, so L = 100, K = 5, padding 2,
// stride 2 and dilation 1 give floor(99 / 2) + 1 = 50.
int mlx_conv1d(mlx_array* res, mlx_array input, mlx_array weight, int stride, int padding, int dilation, int groups,
               mlx_stream s) {
    return shimGuard([&] {
        shimSet(res, mx::conv1d(shimArr(input), shimArr(weight), stride, padding, dilation, groups, shimStream(s)));
    });
}

int mlx_fast_layer_norm(mlx_array* res, mlx_array x, mlx_array weight, mlx_array bias, float eps, mlx_stream s) {
    return shimGuard([&] {
        // An empty weight or bias handle means that part is absent, so it is tested before
        // shimArr, which would throw.
        std::optional<mx::array> w, b;
        if (weight.ctx) w = shimArr(weight);
        if (bias.ctx) b = shimArr(bias);
        shimSet(res, mx::fast::layer_norm(shimArr(x), w, b, eps, shimStream(s)));
    });
}

int mlx_fast_scaled_dot_product_attention(mlx_array* res, mlx_array queries, mlx_array keys, mlx_array values,
                                          float scale, const char* mask_mode, mlx_array mask_arr, mlx_array sinks,
                                          mlx_stream s) {
    return shimGuard([&] {
        std::optional<mx::array> mask, sink;
        if (mask_arr.ctx) mask = shimArr(mask_arr);
        if (sinks.ctx) sink = shimArr(sinks);
        shimSet(res, mx::fast::scaled_dot_product_attention(shimArr(queries), shimArr(keys), shimArr(values), scale,
                                                            mask_mode ? mask_mode : "", mask, sink, false,
                                                            shimStream(s)));
    });
}

}  // namespace merlin_mlx
