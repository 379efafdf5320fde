/*
 * Runs the steps the runners share: parse the options, read the settings, set whether engine
 * output is shown, then do the work. The helpers return an empty string for success and a message
 * otherwise.
 */
#include "runner_main.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "engine_streams.h"

namespace runner {

int runnerMain(int argc, char **argv, const CommandLine &commandLine, const RunnerSteps &steps) {
    CommandLine cl = commandLine;
    std::string error;
    FILE *out = resultStream();
    const bool parsed = cl.parse(argc, argv, error);
    // Skipped for --help, so help works without an input or with invalid settings.
    if (parsed && !cl.has("help")) error = steps.readSettings(cl);
    // Until the options say otherwise, nothing the engines printed is shown.
    showEngineOutput(parsed && error.empty() && !cl.has("help") && steps.verbose());
    if (!error.empty()) return usageError(cl.program(), error);
    if (cl.has("help")) {
        std::fputs(cl.helpText().c_str(), out);
        return 0;
    }
    const int status = steps.run();
    // Buffered output may fail only when flushed, for instance on a full disk. The runner's own
    // failure status takes precedence.
    if ((std::fflush(out) != 0 || std::ferror(out)) && status == 0)
        return failure(cl.program(), "cannot write the results: " + std::string(std::strerror(errno)));
    return status;
}

std::string readInputAndModels(const CommandLine &cl, std::string &input, std::string &models) {
    if (cl.positionals().size() != 1)
        return cl.positionals().empty() ? "no input given"
                                        : "one input only, got " + std::to_string(cl.positionals().size());
    input = cl.positionals()[0];
    return readModels(cl, models);
}

std::string readModels(const CommandLine &cl, std::string &models) {
    models = cl.value("models");
    // An empty value would otherwise look like an option not given and start the default search.
    if (cl.has("models") && models.empty()) return "--models: the path is empty";
    return "";
}

std::string checkReadable(const std::string &file) {
    FILE *f = std::fopen(file.c_str(), "rb");
    if (f == nullptr) return "'" + file + "': " + std::strerror(errno);
    std::fclose(f);
    return "";
}

}  // namespace runner
