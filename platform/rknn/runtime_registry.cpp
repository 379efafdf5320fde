#include "runtime_registry.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <new>
#include <string>

namespace rknn_host_impl {

namespace {

std::mutex g_tableMutex;
std::map<rknn_context, std::shared_ptr<RuntimeContext>> g_table;
rknn_context g_lastHandle = 0;

// A host process may run for hours, so the trace keeps only its newest entries: once it
// grows past twice this size the oldest whole entries are dropped down to it.
constexpr size_t kTraceKeep = 1u << 20;
std::mutex g_traceMutex;
std::string g_trace;
// Off until someone starts the trace: a host application, which never reads it, keeps
// nothing for it (it grew by some 60 bytes per engine start otherwise).
bool g_tracing = false;

}  // namespace

rknn_context addContext(std::unique_ptr<RuntimeContext> context) {
    std::lock_guard<std::mutex> lock(g_tableMutex);
    do {
        ++g_lastHandle;
    } while (g_lastHandle == 0 || g_table.count(g_lastHandle));
    g_table.emplace(g_lastHandle, std::shared_ptr<RuntimeContext>(std::move(context)));
    return g_lastHandle;
}

std::shared_ptr<RuntimeContext> findContext(rknn_context handle) {
    std::lock_guard<std::mutex> lock(g_tableMutex);
    const auto it = g_table.find(handle);
    return it == g_table.end() ? nullptr : it->second;
}

bool removeContext(rknn_context handle) {
    std::shared_ptr<RuntimeContext> gone;  // freed after the lock is let go
    std::lock_guard<std::mutex> lock(g_tableMutex);
    const auto it = g_table.find(handle);
    if (it == g_table.end()) return false;
    gone = std::move(it->second);
    g_table.erase(it);
    return true;
}

int liveContexts() {
    std::lock_guard<std::mutex> lock(g_tableMutex);
    return static_cast<int>(g_table.size());
}

int traced(const char *call, int result) {
    char entry[48];
    std::snprintf(entry, sizeof entry, "%s=%d", call, result);
    std::lock_guard<std::mutex> lock(g_traceMutex);
    if (!g_tracing) return result;
    try {
        if (!g_trace.empty()) g_trace += ' ';
        g_trace += entry;
        if (g_trace.size() > 2 * kTraceKeep) {
            const size_t cut = g_trace.find(' ', g_trace.size() - kTraceKeep);
            g_trace.erase(0, cut + 1);
        }
    } catch (const std::bad_alloc &) {
        // Out of memory costs the trace an entry, never the caller its result.
    }
    return result;
}

size_t copyTrace(char *dst, size_t cap) {
    std::lock_guard<std::mutex> lock(g_traceMutex);
    if (dst != nullptr && cap > 0) {
        const size_t n = std::min(cap - 1, g_trace.size());
        std::memcpy(dst, g_trace.data(), n);
        dst[n] = '\0';
    }
    return g_trace.size();
}

void resetTrace() {
    std::lock_guard<std::mutex> lock(g_traceMutex);
    g_tracing = true;
    g_trace.clear();
}

}  // namespace rknn_host_impl
