#include "model_dir.h"

#include <unistd.h>

#include <filesystem>
#include <system_error>

namespace runner {

namespace fs = std::filesystem;

namespace {

// The program's own folder; empty when the kernel will not say.
fs::path programFolder() {
    std::error_code ec;
    const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    return ec ? fs::path() : exe.parent_path();
}

}  // namespace

std::vector<std::string> modelSearchPath(const std::string &kind) {
    const fs::path bin = programFolder();
    if (bin.empty()) return {};
    return {(bin / "models" / kind).string(),
            (bin.parent_path() / "share" / "camera_intelligence" / "models" / kind).string()};
}

std::string findModels(const std::string &given, const std::string &kind, const std::string &network,
                       std::string &models) {
    if (!given.empty()) {
        models = given;
        return "";
    }
    const std::vector<std::string> folders = modelSearchPath(kind);
    std::string looked;
    for (const auto &folder : folders) {
        std::error_code ec;
        if (fs::is_regular_file(fs::path(folder) / network, ec)) {
            models = folder;
            return "";
        }
        looked += (looked.empty() ? "" : " and ") + folder;
    }
    if (looked.empty()) return "no " + network + " found: the program's own folder is unknown (give --models DIR)";
    return "no " + network + " found in " + looked + " (give --models DIR)";
}

}  // namespace runner
