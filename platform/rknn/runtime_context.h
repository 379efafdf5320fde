// One context: the model behind it, the caller's last inputs, the output buffers the runtime
// owns, and the per-call counters that injected failures go by. Each call takes the context's
// own lock, so host inspection from another thread sees whole calls only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "backend.h"

namespace rknn_host_impl {

class RuntimeContext {
public:
    // Recognises the model by its content (fixture magic, else ONNX). RKNN_SUCC, or a
    // negative code with out left empty: the model's own fault, or the fixture's injected
    // init failure.
    static int create(const void *model, uint32_t size, std::unique_ptr<RuntimeContext> &out);

    int query(uint32_t cmd, void *info, uint32_t size);
    int inputsSet(uint32_t n, const rknn_input *inputs);
    int run();
    int outputsGet(uint32_t n, rknn_output *outputs);
    int outputsRelease(uint32_t n, const rknn_output *outputs);
    int64_t lastInput(uint32_t index, void *dst, size_t cap);

private:
    RuntimeContext() = default;
    // Counts a call of `call` and returns the fixture's code when this one must fail, else 0.
    int injected(const std::string &call);

    std::mutex mutex_;
    std::unique_ptr<Backend> backend_;
    rknn_fixture::Failure failure_;
    std::map<std::string, uint32_t> calls_;
    std::vector<std::vector<unsigned char>> lastInputs_;
    std::vector<std::unique_ptr<unsigned char[]>> owned_;
    bool ran_ = false;
};

}  // namespace rknn_host_impl
