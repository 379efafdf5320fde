#include "label_file.h"

#include <cerrno>
#include <cstring>
#include <fstream>

namespace runner {

bool readLabels(const std::string &path, std::vector<std::string> &labels, std::string &error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = "'" + path + "': " + std::strerror(errno);
        return false;
    }
    labels.clear();
    std::string line;
    while (std::getline(in, line)) {
        const size_t blank = line.find(' ');
        if (blank != std::string::npos) labels.push_back(line.substr(blank + 1));
    }
    if (in.bad()) {
        error = "cannot read '" + path + "'";
        return false;
    }
    return true;
}

}  // namespace runner
