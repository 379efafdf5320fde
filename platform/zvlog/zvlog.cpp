/*
 * Formats printf-style records, drops those below a threshold and hands the rest to an installed
 * writer or to standard error. The four logging functions all end in emit, which filters, formats
 * and then delivers. The threshold is atomic and read without a lock, while the writer and its
 * user pointer share a mutex that is also held during delivery.
 */
#include "zvlog.h"
#include "zvlog_host.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

namespace {

// Names match in any letter case; an unset or unknown value gives the info level.
zvlog_level levelFromEnvironment() {
    const char *value = std::getenv("ZVLOG_LEVEL");
    if (value == nullptr) return ZVLOG_INFO;
    static const struct { const char *name; zvlog_level level; } names[] = {
        {"debug", ZVLOG_DEBUG}, {"info", ZVLOG_INFO}, {"warn", ZVLOG_WARN},
        {"error", ZVLOG_ERROR}, {"off", ZVLOG_OFF},
    };
    for (const auto &n : names)
        if (strcasecmp(value, n.name) == 0) return n.level;
    return ZVLOG_INFO;
}

std::atomic<int> g_level{levelFromEnvironment()};
std::mutex g_writerMutex;
zvlog_writer g_writer = nullptr;
void *g_writerUser = nullptr;

const char *tagOf(zvlog_level level) {
    switch (level) {
    case ZVLOG_DEBUG: return "[D] ";
    case ZVLOG_INFO: return "[I] ";
    case ZVLOG_WARN: return "[W] ";
    default: return "[E] ";
    }
}

// One record is one write(2) of the whole line, so records of concurrent threads
// never interleave even when other code writes to the same descriptor.
void writeAll(const std::string &line) {
    const char *p = line.data();
    size_t left = line.size();
    while (left > 0) {
        ssize_t n = ::write(STDERR_FILENO, p, left);
        // An interrupted call wrote nothing, so the same bytes are tried again.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;  // a record that cannot be written is lost
        p += n;
        left -= static_cast<size_t>(n);
    }
}

void emit(zvlog_level level, const char *fmt, va_list args) {
    // Tested before formatting, so a filtered record costs little. ZVLOG_OFF is above ZVLOG_ERROR
    // and therefore stops all four functions.
    if (static_cast<int>(level) < g_level.load(std::memory_order_relaxed) || fmt == nullptr) return;

    char small[512];
    // vsnprintf consumes its argument list; the copy keeps args intact for a second pass.
    va_list copy;
    va_copy(copy, args);
    int needed = std::vsnprintf(small, sizeof small, fmt, copy);
    va_end(copy);
    if (needed < 0) return;
    std::string message;
    // The returned length excludes the terminator: 511 characters fit in small, while 512 need the
    // heap buffer of 513 bytes.
    if (static_cast<size_t>(needed) < sizeof small) {
        message.assign(small, static_cast<size_t>(needed));
    } else {
        std::vector<char> big(static_cast<size_t>(needed) + 1);
        std::vsnprintf(big.data(), big.size(), fmt, args);
        message.assign(big.data(), static_cast<size_t>(needed));
    }

    // Held while the writer runs, so a writer must not log or replace itself: the mutex is not
    // recursive.
    std::lock_guard<std::mutex> lock(g_writerMutex);
    if (g_writer != nullptr) {
        g_writer(level, message.c_str(), message.size(), g_writerUser);
        return;
    }
    std::string line = tagOf(level);
    line += message;
    if (line.empty() || line.back() != '\n') line += '\n';
    writeAll(line);
}

}  // namespace

#define ZVLOG_DEFINE(name, level)          \
    void name(const char *fmt, ...) {      \
        va_list args;                      \
        va_start(args, fmt);               \
        emit(level, fmt, args);            \
        va_end(args);                      \
    }

extern "C" {
ZVLOG_DEFINE(zv_log_debug, ZVLOG_DEBUG)
ZVLOG_DEFINE(zv_log_info, ZVLOG_INFO)
ZVLOG_DEFINE(zv_log_warn, ZVLOG_WARN)
ZVLOG_DEFINE(zv_log_err, ZVLOG_ERROR)

void zvlog_set_writer(zvlog_writer writer, void *user) {
    // Both change together, so a writer never receives another's user pointer. Once this returns,
    // the former writer is no longer running.
    std::lock_guard<std::mutex> lock(g_writerMutex);
    g_writer = writer;
    g_writerUser = user;
}

void zvlog_set_level(zvlog_level level) { g_level.store(level); }
zvlog_level zvlog_get_level(void) { return static_cast<zvlog_level>(g_level.load()); }
}
