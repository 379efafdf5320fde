// The sound network's label file ("clszh.txt"), read the way the engine numbers its
// classes, so that the class index of an event finds its name: one class per line;
// everything up to and including the line's first blank is dropped and the rest is
// the label; a line without a blank names no class and takes no index.
#pragma once

#include <string>
#include <vector>

namespace runner {

// False with a reason when the file cannot be read.
bool readLabels(const std::string &path, std::vector<std::string> &labels, std::string &error);

}  // namespace runner
