/*
 * Carries out the runtime calls of one context on top of a backend that is either a fixture or an
 * ONNX model. Create picks the backend; after that data flows from inputsSet through run to
 * outputsGet, which needs one successful run before it. Query, inputsSet, run and outputsGet first
 * count themselves through injected, so a planned failure comes before any argument check. Output
 * buffers allocated here belong to the context until the next outputsGet gets past that step, or
 * until outputsRelease.
 */
#include "runtime_context.h"

#include <algorithm>
#include <cstring>

#include "fixture_backend.h"
#include "onnx_backend.h"
#include "tensor_convert.h"

namespace rknn_host_impl {

using rknn_fixture::enum_value;

int RuntimeContext::create(const void *model, uint32_t size, std::unique_ptr<RuntimeContext> &out) {
    if (model == nullptr) return RKNN_ERR_PARAM_INVALID;
    if (size == 0) return RKNN_ERR_MODEL_INVALID;
    // Built in a local and moved to out only at the end, so an early return frees it. Plain new is
    // used because make_unique cannot reach the private constructor.
    std::unique_ptr<RuntimeContext> c(new RuntimeContext);
    const int ret = rknn_fixture::has_magic(model, size)
                        ? FixtureBackend::create(model, size, c->backend_, c->failure_)
                        : OnnxBackend::create(model, size, c->backend_);
    if (ret != RKNN_SUCC) return ret;
    // Has to follow the backend's creation, which fills in failure_ for a fixture. An ONNX model
    // leaves its call name empty, so nothing is injected.
    if (const int code = c->injected("init")) return code;
    c->lastInputs_.resize(c->backend_->inputs().size());
    out = std::move(c);
    return RKNN_SUCC;
}

// Callers hold mutex_, except create, whose context is not shared yet. With skip 2 and times 3, k
// of 1 and 2 pass, 3 to 5 fail, and at 6 the difference 4 exceeds 3, so it passes. The skip test
// comes first and keeps the subtraction from wrapping.
int RuntimeContext::injected(const std::string &call) {
    const uint32_t k = ++calls_[call];
    if (failure_.call != call || k <= failure_.skip) return 0;
    if (failure_.times != 0 && k - failure_.skip > failure_.times) return 0;
    return failure_.code;
}

int RuntimeContext::query(uint32_t cmd, void *info, uint32_t size) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (const int code = injected("query")) return code;
    if (info == nullptr) return RKNN_ERR_PARAM_INVALID;
    switch (cmd) {
    case RKNN_QUERY_IN_OUT_NUM: {
        if (size != sizeof(rknn_input_output_num)) return RKNN_ERR_PARAM_INVALID;
        auto *num = static_cast<rknn_input_output_num *>(info);
        num->n_input = static_cast<uint32_t>(backend_->inputs().size());
        num->n_output = static_cast<uint32_t>(backend_->outputs().size());
        return RKNN_SUCC;
    }
    case RKNN_QUERY_INPUT_ATTR:
    case RKNN_QUERY_OUTPUT_ATTR: {
        if (size != sizeof(rknn_tensor_attr)) return RKNN_ERR_PARAM_INVALID;
        auto *attr = static_cast<rknn_tensor_attr *>(info);
        const auto &list = cmd == RKNN_QUERY_INPUT_ATTR ? backend_->inputs() : backend_->outputs();
        // The caller passes the wanted index inside the record itself, so it is read before
        // fillAttr writes to that record.
        const uint32_t index = attr->index;
        if (index >= list.size()) return RKNN_ERR_PARAM_INVALID;
        fillAttr(list[index], index, *attr);
        return RKNN_SUCC;
    }
    }
    return RKNN_ERR_PARAM_INVALID;
}

int RuntimeContext::inputsSet(uint32_t n, const rknn_input *inputs) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (const int code = injected("inputs_set")) return code;
    if (inputs == nullptr) return RKNN_ERR_PARAM_INVALID;
    const auto &descs = backend_->inputs();
    if (n == 0 || n > descs.size()) return RKNN_ERR_INPUT_INVALID;
    // Every input is checked before any is taken, so a refused call changes nothing.
    struct Taken {
        rknn_tensor_type type;
        rknn_tensor_format fmt;
    };
    std::vector<Taken> taken(n);
    for (uint32_t i = 0; i < n; ++i) {
        const rknn_input &in = inputs[i];
        if (in.index >= descs.size()) return RKNN_ERR_INPUT_INVALID;
        if (in.buf == nullptr) return RKNN_ERR_PARAM_INVALID;
        const TensorDesc &d = descs[in.index];
        // pass_through: the bytes are already in the model's own type and layout.
        const uint32_t type = in.pass_through ? enum_value(d.type) : enum_value(in.type);
        const uint32_t fmt = in.pass_through ? enum_value(d.fmt) : enum_value(in.fmt);
        const uint32_t elemSize = rknn_fixture::raw_type_size(type);
        if (elemSize == 0 || (fmt != RKNN_TENSOR_NCHW && fmt != RKNN_TENSOR_NHWC)) return RKNN_ERR_INPUT_INVALID;
        // The size must fit the type the caller hands over, not the model's: a 1x640x640x3 input
        // takes 1228800 bytes as uint8 and 4915200 as float32. The 64-bit product cannot wrap to
        // match a small size.
        if (uint64_t(in.size) != uint64_t(elemCount(d)) * elemSize) return RKNN_ERR_INPUT_INVALID;
        taken[i] = {static_cast<rknn_tensor_type>(type), static_cast<rknn_tensor_format>(fmt)};
    }
    for (uint32_t i = 0; i < n; ++i) {
        const auto *bytes = static_cast<const unsigned char *>(inputs[i].buf);
        // The raw bytes are kept for lastInput, and the backend is given this copy instead of the
        // caller's buffer. If an index occurs twice in one call, the later entry replaces the
        // earlier.
        auto &kept = lastInputs_[inputs[i].index];
        kept.assign(bytes, bytes + inputs[i].size);
        const int ret = backend_->setInput(inputs[i].index, kept.data(), taken[i].type, taken[i].fmt);
        if (ret != RKNN_SUCC) return ret;
    }
    return RKNN_SUCC;
}

int RuntimeContext::run() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (const int code = injected("run")) return code;
    const int ret = backend_->run();
    // Never reset, so one successful run is enough for outputsGet to stop answering RKNN_ERR_FAIL.
    if (ret == RKNN_SUCC) ran_ = true;
    return ret;
}

int RuntimeContext::outputsGet(uint32_t n, rknn_output *outputs) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (const int code = injected("outputs_get")) return code;
    owned_.clear();  // the previous call's buffers end here
    if (outputs == nullptr) return RKNN_ERR_PARAM_INVALID;
    const auto &descs = backend_->outputs();
    if (n == 0 || n > descs.size()) return RKNN_ERR_OUTPUT_INVALID;
    if (!ran_) return RKNN_ERR_FAIL;
    // Outputs are handed out by position: entry i receives the model's output i,
    // whatever its index field held (callers zero-fill the records), and the index
    // is written back.
    std::vector<uint32_t> bytes(n);
    // All entries are checked before the first is written. An int8 output of 1x18x20x20 needs 7200
    // bytes, or 28800 with want_float.
    for (uint32_t i = 0; i < n; ++i) {
        const rknn_output &o = outputs[i];
        const TensorDesc &d = descs[i];
        bytes[i] = elemCount(d) * (o.want_float ? 4 : rknn_fixture::type_size(d.type));
        if (o.is_prealloc && o.buf == nullptr) return RKNN_ERR_PARAM_INVALID;
        if (o.is_prealloc && o.size < bytes[i]) return RKNN_ERR_OUTPUT_INVALID;
    }
    for (uint32_t i = 0; i < n; ++i) {
        rknn_output &o = outputs[i];
        const TensorDesc &d = descs[i];
        o.index = i;
        if (!o.is_prealloc) {
            // Growing owned_ moves the smart pointers but not the arrays, so buffers already
            // handed to earlier entries stay valid.
            owned_.emplace_back(new unsigned char[bytes[i]]);
            o.buf = owned_.back().get();
            o.size = bytes[i];
        }
        fromFloat(backend_->output(i), elemCount(d), o.want_float ? RKNN_TENSOR_FLOAT32 : d.type, o.buf);
    }
    return RKNN_SUCC;
}

// Frees every buffer the context owns, whatever n says; preallocated ones stay with the caller.
// This call is not counted for injection.
int RuntimeContext::outputsRelease(uint32_t n, const rknn_output *outputs) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (n > 0 && outputs == nullptr) return RKNN_ERR_PARAM_INVALID;
    owned_.clear();
    return RKNN_SUCC;
}

int64_t RuntimeContext::lastInput(uint32_t index, void *dst, size_t cap) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (index >= lastInputs_.size()) return RKNN_ERR_INPUT_INVALID;
    if (dst == nullptr && cap > 0) return RKNN_ERR_PARAM_INVALID;
    const auto &kept = lastInputs_[index];
    if (cap > 0 && !kept.empty()) std::memcpy(dst, kept.data(), std::min(cap, kept.size()));
    // The full length is returned even if fewer bytes were copied, so a null dst with cap 0 asks
    // for the size.
    return static_cast<int64_t>(kept.size());
}

}  // namespace rknn_host_impl
