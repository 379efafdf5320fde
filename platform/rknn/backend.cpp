/*
 * Tensor helpers the backends share: elemCount narrows its product to 32 bits and fillAttr builds
 * on it, so withinLimits has to pass first.
 */
#include "backend.h"

#include <cstring>

namespace rknn_host_impl {

bool withinLimits(const TensorDesc &t) {
    return rknn_fixture::checked_elems(t.dims, rknn_fixture::enum_value(t.type)) != 0;
}

uint32_t elemCount(const TensorDesc &t) {
    uint64_t n = 1;
    for (uint32_t d : t.dims) n *= d;
    return static_cast<uint32_t>(n);
}

void fillAttr(const TensorDesc &t, uint32_t index, rknn_tensor_attr &attr) {
    std::memset(&attr, 0, sizeof attr);
    attr.index = index;
    attr.n_dims = static_cast<uint32_t>(t.dims.size());
    // Dims {1, 3, 480, 640} are reported as 640, 480, 3, 1.
    for (size_t i = 0; i < t.dims.size(); ++i) attr.dims[i] = t.dims[t.dims.size() - 1 - i];
    // Stops one byte short, so the memset zero still ends a truncated name.
    std::strncpy(attr.name, t.name.c_str(), sizeof attr.name - 1);
    attr.n_elems = elemCount(t);
    attr.size = attr.n_elems * rknn_fixture::type_size(t.type);
    attr.fmt = t.fmt;
    attr.type = t.type;
    attr.qnt_type = RKNN_TENSOR_QNT_NONE;
    attr.scale = 1.0f;
}

}  // namespace rknn_host_impl
