#include "kmsgkeeper.h"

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
    const std::string savedName = "lastkmsg." + nextLogNumber(filenames);
    save_old(options.dir + savedName);
    rotate(options.dir, filenames, options.count, savedName);
    return 0;
}
