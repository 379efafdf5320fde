// Element conversions between the caller's tensors and the host network's, by value: the
// device runtime's scaling and quantisation belong inside the host network.
#pragma once

#include <cstddef>
#include <cstdint>

#include "rknn_api.h"

namespace rknn_host_impl {

// Logical shape of a four-dimensional tensor, whatever its layout in memory.
struct Shape4 {
    uint32_t n, c, h, w;
};

// Converts `count` values of `type` at src to float.
void toFloat(const void *src, rknn_tensor_type type, size_t count, float *dst);

// Converts a four-dimensional tensor of shape `shape` stored at src in layout `from` to float,
// written in the other layout (NHWC -> NCHW or NCHW -> NHWC).
void toFloatRelayout(const void *src, rknn_tensor_type type, const Shape4 &shape,
                     rknn_tensor_format from, float *dst);

// Stores `count` floats at dst as `type`: rounded to nearest and saturated for integer types.
void fromFloat(const float *src, size_t count, rknn_tensor_type type, void *dst);

}  // namespace rknn_host_impl
