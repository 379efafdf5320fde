// Fixture model behind a context: answers every run with stored outputs, whatever the input.
#pragma once

#include <memory>
#include <vector>

#include "backend.h"

namespace rknn_host_impl {

class FixtureBackend : public Backend {
public:
    // RKNN_SUCC, or RKNN_ERR_MODEL_INVALID for bytes that are not a well-formed fixture.
    static int create(const void *bytes, size_t size, std::unique_ptr<Backend> &out,
                      rknn_fixture::Failure &failure);

    int setInput(uint32_t, const void *, rknn_tensor_type, rknn_tensor_format) override { return RKNN_SUCC; }
    int run() override;
    const float *output(uint32_t index) const override;

private:
    FixtureBackend() = default;

    uint32_t runs_ = 0;
    size_t zeroCount_ = 0;      // elements of the largest output stored without data
    std::vector<float> zeros_;  // shared by those outputs; zeroCount_ of them once a run needs it
};

}  // namespace rknn_host_impl
