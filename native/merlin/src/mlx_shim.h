// A small plain-function layer over MLX's C++ interface: one function per
// array operation the engine uses, each with a handle result written through
// its first argument and a status (0 on success). An exception inside MLX is
// caught here, handed to the process-wide error handler and turned into a
// non-zero status, so no exception ever leaves these functions.
#pragma once

#include <cstddef>
#include <cstdint>

namespace merlin_mlx {

// Handles: an empty handle holds a NULL ctx.
struct mlx_array {
    void* ctx;
};
struct mlx_stream {
    void* ctx;
};
struct mlx_map_string_to_array {
    void* ctx;
};
struct mlx_map_string_to_string {
    void* ctx;
};
struct mlx_vector_array {
    void* ctx;
};

enum mlx_dtype { MLX_BOOL, MLX_INT32, MLX_FLOAT16, MLX_BFLOAT16, MLX_FLOAT32 };

using mlx_error_handler_func = void (*)(const char* msg, void* data);

// The handler that sees MLX's error text (NULL data and no destructor here).
void mlx_set_error_handler(mlx_error_handler_func handler, void* data, void (*dtor)(void*));

// Arrays.
mlx_array mlx_array_new();
int mlx_array_free(mlx_array a);
mlx_array mlx_array_new_float32(float value);
mlx_array mlx_array_new_int32(int32_t value);
mlx_array mlx_array_new_data(const void* data, const int* shape, int dim, mlx_dtype dtype);
int mlx_array_eval(mlx_array a);
size_t mlx_array_ndim(mlx_array a);
int mlx_array_dim(mlx_array a, int axis);
int mlx_array_dtype(mlx_array a);
// Row-major data of an evaluated float32 array, NULL when there is none.
const float* mlx_array_data_float32(mlx_array a);

// Streams.
mlx_stream mlx_default_gpu_stream_new();
mlx_stream mlx_default_cpu_stream_new();
int mlx_stream_free(mlx_stream s);

// Maps and vectors.
mlx_map_string_to_array mlx_map_string_to_array_new();
int mlx_map_string_to_array_free(mlx_map_string_to_array m);
// 2 when the key is absent.
int mlx_map_string_to_array_get(mlx_array* value, mlx_map_string_to_array m, const char* key);
mlx_map_string_to_string mlx_map_string_to_string_new();
int mlx_map_string_to_string_free(mlx_map_string_to_string m);
mlx_vector_array mlx_vector_array_new_data(const mlx_array* data, size_t size);
int mlx_vector_array_free(mlx_vector_array v);

int mlx_load_safetensors(mlx_map_string_to_array* res_0, mlx_map_string_to_string* res_1, const char* file,
                         mlx_stream s);

// Operations.
int mlx_astype(mlx_array* res, mlx_array a, mlx_dtype dtype, mlx_stream s);
int mlx_add(mlx_array* res, mlx_array a, mlx_array b, mlx_stream s);
int mlx_subtract(mlx_array* res, mlx_array a, mlx_array b, mlx_stream s);
int mlx_multiply(mlx_array* res, mlx_array a, mlx_array b, mlx_stream s);
int mlx_maximum(mlx_array* res, mlx_array a, mlx_array b, mlx_stream s);
int mlx_negative(mlx_array* res, mlx_array a, mlx_stream s);
int mlx_sigmoid(mlx_array* res, mlx_array a, mlx_stream s);
int mlx_tanh(mlx_array* res, mlx_array a, mlx_stream s);
int mlx_matmul(mlx_array* res, mlx_array a, mlx_array b, mlx_stream s);
int mlx_transpose(mlx_array* res, mlx_array a, mlx_stream s);
int mlx_transpose_axes(mlx_array* res, mlx_array a, const int* axes, size_t axes_num, mlx_stream s);
int mlx_reshape(mlx_array* res, mlx_array a, const int* shape, size_t shape_num, mlx_stream s);
int mlx_contiguous(mlx_array* res, mlx_array a, bool allow_col_major, mlx_stream s);
int mlx_expand_dims(mlx_array* res, mlx_array a, int axis, mlx_stream s);
int mlx_slice(mlx_array* res, mlx_array a, const int* start, size_t start_num, const int* stop, size_t stop_num,
              const int* strides, size_t strides_num, mlx_stream s);
int mlx_concatenate_axis(mlx_array* res, mlx_vector_array arrays, int axis, mlx_stream s);
int mlx_take_axis(mlx_array* res, mlx_array a, mlx_array indices, int axis, mlx_stream s);
int mlx_zeros(mlx_array* res, const int* shape, size_t shape_num, mlx_dtype dtype, mlx_stream s);
int mlx_logsumexp_axis(mlx_array* res, mlx_array a, int axis, bool keepdims, mlx_stream s);
int mlx_conv1d(mlx_array* res, mlx_array input, mlx_array weight, int stride, int padding, int dilation, int groups,
               mlx_stream s);
int mlx_fast_layer_norm(mlx_array* res, mlx_array x, mlx_array weight, mlx_array bias, float eps, mlx_stream s);
int mlx_fast_scaled_dot_product_attention(mlx_array* res, mlx_array queries, mlx_array keys, mlx_array values,
                                          float scale, const char* mask_mode, mlx_array mask_arr, mlx_array sinks,
                                          mlx_stream s);

}  // namespace merlin_mlx
