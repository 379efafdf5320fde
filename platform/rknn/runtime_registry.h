// Process-wide state of the runtime: the table of live contexts and the call trace.
#pragma once

#include <cstddef>
#include <memory>
#include <new>
#include <utility>

#include "rknn_api.h"
#include "runtime_context.h"

namespace rknn_host_impl {

// Enters a context and returns its new handle (never 0, never one still live or used before
// in this process, until the 32-bit counter wraps).
rknn_context addContext(std::unique_ptr<RuntimeContext> context);
// The live context, or null; a call holding it keeps it alive through a concurrent destroy.
std::shared_ptr<RuntimeContext> findContext(rknn_context handle);
// Takes the context out of the table; false when the handle names none.
bool removeContext(rknn_context handle);
int liveContexts();

// f's result; what f throws becomes RKNN_ERR_MALLOC_FAIL (std::bad_alloc) or RKNN_ERR_FAIL,
// as no exception may leave an entry point.
template <typename F>
auto guarded(F &&f) -> decltype(f()) {
    try {
        return f();
    } catch (const std::bad_alloc &) {
        return RKNN_ERR_MALLOC_FAIL;
    } catch (...) {
        return RKNN_ERR_FAIL;
    }
}

// guarded f on the live context `handle`, or RKNN_ERR_CTX_INVALID when it names none.
template <typename F>
auto withContext(rknn_context handle, F &&f) -> decltype(f(std::declval<RuntimeContext &>())) {
    return guarded([&]() -> decltype(f(std::declval<RuntimeContext &>())) {
        const auto c = findContext(handle);
        return c ? f(*c) : RKNN_ERR_CTX_INVALID;
    });
}

// Appends "<call>=<result>" to the trace and returns result.
int traced(const char *call, int result);
size_t copyTrace(char *dst, size_t cap);
void resetTrace();

}  // namespace rknn_host_impl
