#include "fixture_backend.h"

#include <algorithm>

namespace rknn_host_impl {

int FixtureBackend::create(const void *bytes, size_t size, std::unique_ptr<Backend> &out,
                           rknn_fixture::Failure &failure) {
    rknn_fixture::Model model;
    const int ret = rknn_fixture::parse(bytes, size, model);
    if (ret != RKNN_SUCC) return ret;
    std::unique_ptr<FixtureBackend> b(new FixtureBackend);
    b->inputs_ = std::move(model.inputs);
    b->outputs_ = std::move(model.outputs);
    for (const auto &t : b->outputs_)
        if (t.runs.empty()) b->zeroCount_ = std::max<size_t>(b->zeroCount_, elemCount(t));
    failure = model.failure;
    out = std::move(b);
    return RKNN_SUCC;
}

int FixtureBackend::run() {
    // Outputs stored without data answer zeros. Their size is not backed by the file, so the
    // one buffer they share is only made when a run needs it.
    if (zeros_.size() != zeroCount_) zeros_.assign(zeroCount_, 0.0f);
    if (runs_ < UINT32_MAX) ++runs_;
    return RKNN_SUCC;
}

// Run i (0-based, counting successful runs) answers with runs[min(i, size - 1)].
const float *FixtureBackend::output(uint32_t index) const {
    const auto &runs = outputs_[index].runs;
    if (runs.empty()) return zeros_.data();
    const size_t i = std::min<size_t>(runs_ == 0 ? 0 : runs_ - 1, runs.size() - 1);
    return runs[i].data();
}

}  // namespace rknn_host_impl
