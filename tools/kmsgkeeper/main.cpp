#include "kmsgkeeper.h"

#include <cstdio>
#include <string>
#include <vector>

int main(int argc, char *argv[]) {
    using namespace kmsgkeeper;
    Options options;
    if (!parseCommandLine(argc, argv, options)) {
        printUsage();
        return 0;
    }
    // Listed before saving: the new log must not count among the old ones.
    std::vector<std::string> filenames;
    if (!readFileList(options.dir, filenames)) return 1;
    std::string savedName;
    if (save_old(options.dir, nextLogNumber(filenames), savedName)) {
        rotate(options.dir, filenames, options.count);
    } else {
        // The old logs may be all that is left of earlier boots. The status stays 0:
        // start-up scripts treat anything else as a failed boot step.
        std::fputs("kmsgkeeper: the new log was not saved whole; no old log was deleted\n", stderr);
    }
    return 0;
}
