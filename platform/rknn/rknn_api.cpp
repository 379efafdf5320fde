// The runtime's C entry points. Each records itself in the trace and never lets an exception
// reach the caller.
#include "rknn_api.h"

#include <cstring>
#include <utility>

#include "runtime_registry.h"

using rknn_host_impl::guarded;
using rknn_host_impl::RuntimeContext;
using rknn_host_impl::traced;

namespace {

template <typename F>
int onContext(const char *call, rknn_context context, F &&f) {
    return traced(call, rknn_host_impl::withContext(context, std::forward<F>(f)));
}

}  // namespace

extern "C" {

int rknn_init(rknn_context *context, void *model, uint32_t size, uint32_t /*flag*/) {
    return traced("init", guarded([&] {
                      if (context == nullptr) return RKNN_ERR_PARAM_INVALID;
                      *context = 0;
                      std::unique_ptr<RuntimeContext> c;
                      const int ret = RuntimeContext::create(model, size, c);
                      if (ret != RKNN_SUCC) return ret;
                      *context = rknn_host_impl::addContext(std::move(c));
                      return RKNN_SUCC;
                  }));
}

int rknn_destroy(rknn_context context) {
    return traced("destroy", guarded([&] {
                      return rknn_host_impl::removeContext(context) ? RKNN_SUCC : RKNN_ERR_CTX_INVALID;
                  }));
}

int rknn_query(rknn_context context, rknn_query_cmd cmd, void *info, uint32_t size) {
    // A C caller may pass any number as the command; read as the enum, one outside its
    // three values is undefined. Its bytes are read instead, and unknown commands refused.
    static_assert(sizeof cmd == sizeof(uint32_t), "the command travels as 32 bits");
    uint32_t command;
    std::memcpy(&command, &cmd, sizeof command);
    return onContext("query", context, [&](RuntimeContext &c) { return c.query(command, info, size); });
}

int rknn_inputs_set(rknn_context context, uint32_t n_inputs, rknn_input inputs[]) {
    return onContext("inputs_set", context, [&](RuntimeContext &c) { return c.inputsSet(n_inputs, inputs); });
}

int rknn_run(rknn_context context, rknn_run_extend * /*extend*/) {
    return onContext("run", context, [&](RuntimeContext &c) { return c.run(); });
}

int rknn_outputs_get(rknn_context context, uint32_t n_outputs, rknn_output outputs[],
                     rknn_output_extend * /*extend*/) {
    return onContext("outputs_get", context, [&](RuntimeContext &c) { return c.outputsGet(n_outputs, outputs); });
}

int rknn_outputs_release(rknn_context context, uint32_t n_outputs, rknn_output outputs[]) {
    return onContext("outputs_release", context,
                     [&](RuntimeContext &c) { return c.outputsRelease(n_outputs, outputs); });
}

}  // extern "C"
