// What runs behind a context: a host network or a fixture model. Both describe their tensors
// the same way and hand out float outputs; RuntimeContext does the checking and conversion
// that the calls share.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "rknn_api.h"
#include "rknn_fixture.h"

namespace rknn_host_impl {

// Name, dims (outermost first), type and layout; a fixture's outputs also carry their runs.
using TensorDesc = rknn_fixture::Tensor;

// True when the dims (1 to 16, none zero) and the size in the tensor's type keep to the
// format's limits; every backend holds its tensors to them.
bool withinLimits(const TensorDesc &t);
// Element count of a tensor within the limits.
uint32_t elemCount(const TensorDesc &t);

// Fills an attribute record as rknn_query reports it: dims innermost first, no quantisation.
void fillAttr(const TensorDesc &t, uint32_t index, rknn_tensor_attr &attr);

class Backend {
public:
    virtual ~Backend() = default;

    const std::vector<TensorDesc> &inputs() const { return inputs_; }
    const std::vector<TensorDesc> &outputs() const { return outputs_; }

    // Both may throw (OpenCV does): the C entry points turn std::bad_alloc into
    // RKNN_ERR_MALLOC_FAIL and anything else into RKNN_ERR_FAIL.
    // Takes input `index` as `type` in layout `fmt`, elemCount(inputs()[index]) elements
    // (already checked). The bytes are only read during the call.
    virtual int setInput(uint32_t index, const void *data, rknn_tensor_type type, rknn_tensor_format fmt) = 0;
    virtual int run() = 0;
    // Output `index` of the last successful run: elemCount(outputs()[index]) floats.
    virtual const float *output(uint32_t index) const = 0;

protected:
    std::vector<TensorDesc> inputs_;
    std::vector<TensorDesc> outputs_;
};

}  // namespace rknn_host_impl
