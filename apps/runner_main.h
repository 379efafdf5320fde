// The shape every runner's main shares: parse the command line, answer --help, read
// and check the options, route the engines' printing, run, and make sure the
// results reached their destination.
#pragma once

#include <functional>
#include <string>

#include "cli_args.h"

namespace runner {

struct RunnerSteps {
    // Reads the options into the runner's settings; a reason when they are unusable.
    std::function<std::string(const CommandLine &)> readSettings;
    // Whether the engines' own printing is to be shown (asked after readSettings).
    std::function<bool()> verbose;
    // The run itself; its exit status.
    std::function<int()> run;
};

int runnerMain(int argc, char **argv, const CommandLine &commandLine, const RunnerSteps &steps);

// The one positional INPUT and --models DIR when given (left empty otherwise: the
// run looks for the demo networks, see model_dir.h); a reason when unusable.
std::string readInputAndModels(const CommandLine &cl, std::string &input, std::string &models);
// --models DIR alone; a reason when it is given empty.
std::string readModels(const CommandLine &cl, std::string &models);

// Empty when `file` can be opened for reading, else "'file': reason".
std::string checkReadable(const std::string &file);

}  // namespace runner
