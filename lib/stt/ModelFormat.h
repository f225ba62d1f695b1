#pragma once

#include "core/enums/EnumSupport.h"

namespace varnel {

// The preferred format of the GigaAM model files; onnx means the MLX files
// are not offered.
VARNEL_ENUM(ModelFormat, onnx, mlx);

}  // namespace varnel
