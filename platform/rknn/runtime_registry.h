// Process-wide state of the runtime: the table of live contexts and the call trace.
#pragma once

#include <cstddef>
#include <memory>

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

// Appends "<call>=<result>" to the trace and returns result.
int traced(const char *call, int result);
size_t copyTrace(char *dst, size_t cap);
void resetTrace();

}  // namespace rknn_host_impl
