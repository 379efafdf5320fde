// Runs a program as a child process (no shell) and collects what it printed.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace testsupport {

struct ProcessResult {
    int status = -1;  // exit status, or -1 when ended by a signal
    std::string out;
    std::string err;
};

// A child that runs while the test acts on it: waits for what it prints, sends it
// signals, and collects its end. Every wait is bounded; a child still running when
// the object goes is killed.
class ChildProcess {
public:
    // argv[0] is the program's path. `extraEnv` entries ("NAME=value") are added to
    // (or replace in) the test's own environment. Throws when it cannot start.
    explicit ChildProcess(const std::vector<std::string> &argv, const std::vector<std::string> &extraEnv = {});
    ~ChildProcess();
    ChildProcess(const ChildProcess &) = delete;
    ChildProcess &operator=(const ChildProcess &) = delete;

    pid_t pid() const { return m_pid; }
    void signal(int sig);
    // Reads what the child prints until standard output (or error) holds `text`,
    // the child closes both, or `timeout` passes; true when the text showed up.
    bool waitForOutput(const std::string &text, std::chrono::milliseconds timeout);
    bool waitForError(const std::string &text, std::chrono::milliseconds timeout);
    // The same for any condition on what was printed so far.
    bool waitUntil(const std::function<bool()> &done, std::chrono::milliseconds timeout);
    const std::string &out() const { return m_result.out; }
    const std::string &err() const { return m_result.err; }
    // Waits for the end; after `timeout` the child is killed (status -1).
    ProcessResult finish(std::chrono::milliseconds timeout = std::chrono::hours(24));

private:
    // Takes in what is available within `timeout`; false once both pipes closed.
    bool pump(std::chrono::milliseconds timeout);
    void reap(bool kill);

    pid_t m_pid = -1;
    int m_fds[2] = {-1, -1};
    bool m_reaped = false;
    ProcessResult m_result;
};

// Runs the child to its end.
ProcessResult runProcess(const std::vector<std::string> &argv,
                         const std::vector<std::string> &extraEnv = {});

}  // namespace testsupport
