/*
 * Exposes host inspection with C linkage by forwarding to the registry; only the last-input query
 * needs a context, which withContext supplies to the lambda from the handle.
 */
#include "rknn_host.h"

#include "runtime_registry.h"

extern "C" {

int64_t rknn_host_last_input(rknn_context context, uint32_t index, void *dst, size_t cap) {
    return rknn_host_impl::withContext(
        context, [&](rknn_host_impl::RuntimeContext &c) { return c.lastInput(index, dst, cap); });
}

int rknn_host_live_contexts(void) { return rknn_host_impl::liveContexts(); }

size_t rknn_host_trace(char *dst, size_t cap) { return rknn_host_impl::copyTrace(dst, cap); }

void rknn_host_trace_reset(void) { rknn_host_impl::resetTrace(); }

}  // extern "C"
