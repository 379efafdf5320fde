/*
 * Starts a program with its standard output and error on two pipes and gathers both texts in
 * memory. Reading happens only in pump(), which the wait methods and finish() call in short slices
 * until their condition holds, both pipes end or the deadline passes. Between such calls nothing
 * is drained, so a child that prints a lot can block on a full pipe. reap() collects the exit
 * status once, after which no signal is sent to the pid, as the system may have given it to
 * another process.
 */
#include "child_process.h"

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

extern char **environ;

namespace testsupport {

namespace {

using Clock = std::chrono::steady_clock;

// Names are compared up to and including the '=', so "PATH=/x" replaces "PATH=/bin" but leaves
// "PATHS=1" alone.
std::vector<std::string> mergedEnvironment(const std::vector<std::string> &extra) {
    std::vector<std::string> env;
    for (char **e = environ; *e != nullptr; ++e) {
        std::string entry(*e);
        bool replaced = false;
        for (const auto &x : extra)
            if (entry.substr(0, entry.find('=') + 1) == x.substr(0, x.find('=') + 1)) replaced = true;
        if (!replaced) env.push_back(entry);
    }
    env.insert(env.end(), extra.begin(), extra.end());
    return env;
}

// The pointers lead into the given strings, which must outlive the result unchanged; posix_spawn
// needs the closing null to find the end.
std::vector<char *> pointers(std::vector<std::string> &strings) {
    std::vector<char *> p;
    for (auto &s : strings) p.push_back(&s[0]);
    p.push_back(nullptr);
    return p;
}

}  // namespace

ChildProcess::ChildProcess(const std::vector<std::string> &argv, const std::vector<std::string> &extraEnv) {
    int outPipe[2], errPipe[2];
    if (pipe(outPipe) != 0) throw std::runtime_error("pipe failed");
    if (pipe(errPipe) != 0) {
        close(outPipe[0]);
        close(outPipe[1]);
        throw std::runtime_error("pipe failed");
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, outPipe[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, errPipe[1], STDERR_FILENO);
    posix_spawn_file_actions_addclose(&actions, outPipe[0]);
    posix_spawn_file_actions_addclose(&actions, errPipe[0]);

    std::vector<std::string> args = argv;
    std::vector<std::string> env = mergedEnvironment(extraEnv);
    auto argp = pointers(args);
    auto envp = pointers(env);
    const int rc = posix_spawn(&m_pid, args[0].c_str(), &actions, nullptr, argp.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // While the parent held its own write ends, the pipes would never report their end.
    close(outPipe[1]);
    close(errPipe[1]);
    m_fds[0] = outPipe[0];
    m_fds[1] = errPipe[0];
    // posix_spawn returns the error number instead of setting errno. The destructor does not run
    // when the constructor throws, so the read ends are closed here.
    if (rc != 0) {
        close(m_fds[0]);
        close(m_fds[1]);
        throw std::runtime_error("cannot start " + args[0] + ": " + strerror(rc));
    }
}

ChildProcess::~ChildProcess() {
    reap(true);
    for (int fd : m_fds)
        if (fd >= 0) close(fd);
}

void ChildProcess::signal(int sig) {
    if (!m_reaped) kill(m_pid, sig);
}

bool ChildProcess::pump(std::chrono::milliseconds timeout) {
    pollfd fds[2] = {{m_fds[0], POLLIN, 0}, {m_fds[1], POLLIN, 0}};
    if (m_fds[0] < 0 && m_fds[1] < 0) return false;
    // poll ignores negative descriptors and leaves their revents at 0, so a pipe closed earlier
    // needs no special case. An interrupted wait counts as still open, and the caller tries again.
    if (poll(fds, 2, static_cast<int>(timeout.count())) < 0) return errno == EINTR;
    std::string *sinks[2] = {&m_result.out, &m_result.err};
    for (int i = 0; i < 2; ++i) {
        if (m_fds[i] < 0 || fds[i].revents == 0) continue;
        char buf[65536];
        const ssize_t n = read(m_fds[i], buf, sizeof buf);
        if (n > 0) {
            sinks[i]->append(buf, static_cast<size_t>(n));
        } else if (n == 0 || errno != EINTR) {
            close(m_fds[i]);
            m_fds[i] = -1;
        }
    }
    return m_fds[0] >= 0 || m_fds[1] >= 0;
}

bool ChildProcess::waitUntil(const std::function<bool()> &done, std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    while (!done()) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        // Slices of at most 100 ms let a condition that does not depend on new output be checked
        // again while the child is silent.
        if (left.count() <= 0 || !pump(std::min(left, std::chrono::milliseconds(100)))) break;
    }
    return done();
}

bool ChildProcess::waitForOutput(const std::string &text, std::chrono::milliseconds timeout) {
    return waitUntil([&] { return m_result.out.find(text) != std::string::npos; }, timeout);
}

bool ChildProcess::waitForError(const std::string &text, std::chrono::milliseconds timeout) {
    return waitUntil([&] { return m_result.err.find(text) != std::string::npos; }, timeout);
}

void ChildProcess::reap(bool killFirst) {
    if (m_reaped) return;
    if (killFirst) kill(m_pid, SIGKILL);
    int status = 0;
    while (waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
    }
    m_reaped = true;
    // An exit with code 3 is stored as 3, an end by a signal as -1.
    m_result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

ProcessResult ChildProcess::finish(std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    bool open = true;
    while (open) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) break;
        open = pump(std::min(left, std::chrono::milliseconds(1000)));
    }
    // Pipes still open at the deadline: the child hangs (or left a grandchild
    // holding them); it is killed and marked as such.
    reap(open);
    // Overrides the stored status, since the child may have exited normally while something else
    // kept its pipes open.
    if (open) m_result.status = -1;
    return m_result;
}

ProcessResult runProcess(const std::vector<std::string> &argv, const std::vector<std::string> &extraEnv) {
    return ChildProcess(argv, extraEnv).finish();
}

}  // namespace testsupport
