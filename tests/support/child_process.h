// Runs a program as a child process (no shell) and collects what it printed.
#pragma once

#include <string>
#include <vector>

namespace testsupport {

struct ProcessResult {
    int status = -1;  // exit status, or -1 when ended by a signal
    std::string out;
    std::string err;
};

// argv[0] is the program's path. `extraEnv` entries ("NAME=value") are added to (or
// replace in) the test's own environment.
ProcessResult runProcess(const std::vector<std::string> &argv,
                         const std::vector<std::string> &extraEnv = {});

}  // namespace testsupport
