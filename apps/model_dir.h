// Where a runner finds its network when --models is not given: the demo networks
// installed beside the program. Looked up relative to the program's own file, so a
// build tree and an installed prefix both work without paths built into it:
//   <program's folder>/models/<kind>
//   <program's folder>/../share/camera_intelligence/models/<kind>
// (the build creates build/share/camera_intelligence/models as a link to the
// source tree's models/).
#pragma once

#include <string>
#include <vector>

namespace runner {

// The folders looked in for `kind` ("parcel" or "sound"), in order.
std::vector<std::string> modelSearchPath(const std::string &kind);

// The models folder: `given` (--models) when not empty, else the first folder of
// modelSearchPath(kind) that holds `network`. Empty result: found; otherwise a
// one-line reason naming where it looked.
std::string findModels(const std::string &given, const std::string &kind, const std::string &network,
                       std::string &models);

}  // namespace runner
