#include "engine_streams.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <vector>

namespace runner {

namespace {

int g_resultFd = -1;

// libzvlog reads its threshold from the environment once, while it is being loaded.
// A variable set now would not reach it (the C library installs the environment
// it was started with after this point), so without ZVLOG_LEVEL the program starts
// itself again with ZVLOG_LEVEL=error added. If that fails it simply goes on.
void defaultLogThreshold(char **argv, char **envp) {
    static const char kSetting[] = "ZVLOG_LEVEL=error";
    size_t n = 0;
    for (; envp != nullptr && envp[n] != nullptr; ++n)
        if (std::strncmp(envp[n], "ZVLOG_LEVEL=", 12) == 0) return;
    std::vector<char *> env(envp, envp + n);
    env.push_back(const_cast<char *>(kSetting));
    env.push_back(nullptr);
    execve("/proc/self/exe", argv, env.data());
}

// Runs from the executable's pre-initialisation array, which the dynamic loader
// calls before the initialisers of any shared library, so the banner printed while
// libstoopwatch is being loaded already finds descriptor 1 moved.
void moveStandardOutput(int, char **argv, char **envp) {
    defaultLogThreshold(argv, envp);
    const int saved = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
    if (saved >= 0 && dup2(STDERR_FILENO, STDOUT_FILENO) >= 0) g_resultFd = saved;
}

__attribute__((section(".preinit_array"), used)) void (*const g_moveStandardOutput)(int, char **, char **) =
    moveStandardOutput;

}  // namespace

FILE *resultStream() {
    static FILE *stream = [] {
        FILE *f = g_resultFd >= 0 ? fdopen(g_resultFd, "w") : nullptr;
        if (f == nullptr) f = stdout;
        setvbuf(f, nullptr, _IOLBF, 0);
        return f;
    }();
    return stream;
}

void showEngineOutput(bool show) {
    if (g_resultFd < 0) return;  // stdout is still the result stream: leave it be
    if (show) {
        fflush(stdout);
        return;
    }
    const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (null < 0) return;
    dup2(null, STDOUT_FILENO);
    close(null);
    fflush(stdout);
}

}  // namespace runner
