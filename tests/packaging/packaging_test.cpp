// The SDK as a host-application team gets it: `cmake --install` into a scratch
// prefix, the Debian packages unpacked with dpkg -x, the device bundle's archive.
// The smallest C host (apps/stoopwatch_demo.c) is built against each tree through
// pkg-config and find_package, for the target this tree is built for, and run on
// the tree's own demo network.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "child_process.h"
#include "temp_dir.h"

namespace fs = std::filesystem;
using testsupport::ProcessResult;
using testsupport::runProcess;
using testsupport::TempDir;

namespace {

const std::string kHostAnswer = "init=0 update=0 deinit=0\n";
const std::string kModelsDir = "/share/camera_intelligence/models";

testing::AssertionResult exitedZero(const ProcessResult &r) {
    if (r.status == 0) return testing::AssertionSuccess();
    return testing::AssertionFailure() << "exit status " << r.status << "\n" << r.out << r.err;
}

std::vector<std::string> words(const std::string &text) {
    std::istringstream in(text);
    std::vector<std::string> all;
    for (std::string word; in >> word;) all.push_back(word);
    return all;
}

// The C compiler as this tree uses it, with the target's sysroot when there is one.
std::vector<std::string> cCompiler() {
    std::vector<std::string> argv{C_COMPILER};
    if (std::string(TARGET_SYSROOT).size()) argv.push_back(std::string("--sysroot=") + TARGET_SYSROOT);
    return argv;
}

// Builds the host program as `out` with the flags pkg-config gives for the tree
// under `prefix` (its .pc files alone: neither the machine's nor a sysroot's).
void buildWithPkgConfig(const std::string &prefix, const std::string &out) {
    const std::vector<std::string> env{"PKG_CONFIG_LIBDIR=" + prefix + "/lib/pkgconfig", "PKG_CONFIG_PATH=",
                                       "PKG_CONFIG_SYSROOT_DIR="};
    const ProcessResult flags = runProcess({PKG_CONFIG_EXE, "--cflags", "--libs", "stoopwatch", "earshot"}, env);
    ASSERT_TRUE(exitedZero(flags));
    const ProcessResult version = runProcess({PKG_CONFIG_EXE, "--modversion", "stoopwatch", "earshot"}, env);
    ASSERT_TRUE(exitedZero(version));
    EXPECT_EQ(version.out, std::string(SDK_VERSION) + "\n" + SDK_VERSION + "\n");

    std::vector<std::string> argv = cCompiler();
    argv.insert(argv.end(), {HOST_SOURCE, "-o", out});
    for (const std::string &flag : words(flags.out)) argv.push_back(flag);
    argv.push_back("-Wl,-rpath," + prefix + "/lib");
    ASSERT_TRUE(exitedZero(runProcess(argv)));
}

// Builds the host program with CMake's find_package(camera_intelligence) from the
// tree under `prefix`; returns the program's path.
std::string buildWithFindPackage(const std::string &prefix, const std::string &buildDir) {
    std::vector<std::string> configure{CMAKE_EXE,
                                       "-S",
                                       CONSUMER_DIR,
                                       "-B",
                                       buildDir,
                                       "-DHOST_SOURCE=" HOST_SOURCE,
                                       "-DCMAKE_C_COMPILER=" C_COMPILER,
                                       "-Dcamera_intelligence_DIR=" + prefix + "/lib/cmake/camera_intelligence"};
    if (std::string(TOOLCHAIN_FILE).size()) {
        configure.push_back("-DCMAKE_TOOLCHAIN_FILE=" TOOLCHAIN_FILE);
        configure.push_back("-DARMHF_SYSROOT=" TARGET_SYSROOT);
    }
    const ProcessResult configured = runProcess(configure);
    EXPECT_TRUE(exitedZero(configured));
    EXPECT_TRUE(exitedZero(runProcess({CMAKE_EXE, "--build", buildDir})));
    return buildDir + "/stoopwatch-host";
}

// Runs the host program on the tree's own parcel network.
void expectHostRuns(const std::string &program, const std::string &prefix) {
    const ProcessResult r = runProcess({program, prefix + kModelsDir + "/parcel"}, {"ZVLOG_LEVEL=error"});
    EXPECT_TRUE(exitedZero(r));
    EXPECT_NE(r.out.find(kHostAnswer), std::string::npos) << r.out;
}

// Every regular file and link under `root`, relative to it.
std::set<std::string> filesUnder(const std::string &root) {
    std::set<std::string> files;
    for (const auto &entry : fs::recursive_directory_iterator(root))
        if (!entry.is_directory()) files.insert(fs::relative(entry.path(), root).string());
    return files;
}

const std::set<std::string> kBoardFiles = {
    "lib/libstoopwatch.so",
    "lib/libearshot.so",
    "bin/audioctl",
    "bin/kmsgkeeper",
    "share/camera_intelligence/models/parcel/package_detect.rknn",
    "share/camera_intelligence/models/sound/cedmini5s.rknn",
    "share/camera_intelligence/models/sound/clszh.txt",
};

// The installed tree: what goes on the board, plus the desktop's platform
// stand-ins, the runners, headers, package files and samples.
std::set<std::string> installedFiles() {
    std::set<std::string> files = kBoardFiles;
    files.insert({
        "lib/librknn_api.so",
        "lib/libzvlog.so",
        "bin/parcel-run",
        "bin/sound-run",
        "bin/coproc-sim",
        "include/stoopwatch_api.h",
        "include/earshot_api.h",
        "lib/pkgconfig/stoopwatch.pc",
        "lib/pkgconfig/earshot.pc",
        "lib/cmake/camera_intelligence/camera_intelligenceConfig.cmake",
        "lib/cmake/camera_intelligence/camera_intelligenceConfigVersion.cmake",
        "share/camera_intelligence/samples/doorstep.mp4",
        "share/camera_intelligence/samples/doorstep.args",
        "share/camera_intelligence/samples/doorstep.txt",
        "share/camera_intelligence/samples/alarms.wav",
        "share/camera_intelligence/samples/alarms.txt",
    });
    return files;
}

// Runs cpack with `generator` on this build tree, packages into `outDir`; returns
// the names of the packages made.
std::set<std::string> pack(const std::string &generator, const std::string &outDir) {
    const ProcessResult r =
        runProcess({CPACK_EXE, "-G", generator, "-B", outDir, "--config", BUILD_DIR "/CPackConfig.cmake"});
    EXPECT_TRUE(exitedZero(r));
    std::set<std::string> made;
    for (const auto &entry : fs::directory_iterator(outDir))
        if (entry.is_regular_file()) made.insert(entry.path().filename().string());
    return made;
}

}  // namespace

TEST(InstalledTree, HostProgramBuildsThroughPkgConfigAndFindPackageAndRuns) {
    TempDir scratch;
    const std::string prefix = scratch.file("prefix");
    ASSERT_TRUE(exitedZero(runProcess({CMAKE_EXE, "--install", BUILD_DIR, "--prefix", prefix})));
    EXPECT_EQ(filesUnder(prefix), installedFiles());

    buildWithPkgConfig(prefix, scratch.file("host-pc"));
    expectHostRuns(scratch.file("host-pc"), prefix);

    // Moved as a whole, the tree still serves: nothing in it names where it was.
    const std::string moved = scratch.file("moved");
    fs::rename(prefix, moved);
    expectHostRuns(buildWithFindPackage(moved, scratch.file("consumer")), moved);
}

TEST(DebianPackages, InstallWithDpkgAndTheHostProgramRuns) {
    TempDir scratch;
    const std::string version = std::string("_") + SDK_VERSION + "_";
    const std::set<std::string> debs = pack("DEB", scratch.file("out"));
    ASSERT_EQ(debs, (std::set<std::string>{"camera-intelligence-sdk" + version + DEB_ARCH + ".deb",
                                           "camera-intelligence-tools" + version + DEB_ARCH + ".deb",
                                           "camera-intelligence-models" + version + "all.deb"}));

    const std::string root = scratch.file("root");
    for (const std::string &deb : debs)
        ASSERT_TRUE(exitedZero(runProcess({DPKG_DEB_EXE, "-x", scratch.file("out/" + deb), root})));
    std::set<std::string> expected;
    for (const std::string &file : installedFiles()) expected.insert("usr/" + file);
    EXPECT_EQ(filesUnder(root), expected);

    const std::string prefix = root + "/usr";
    buildWithPkgConfig(prefix, scratch.file("host"));
    expectHostRuns(scratch.file("host"), prefix);

    // The tools package's programs find the SDK's libraries beside them.
    const ProcessResult help = runProcess({prefix + "/bin/sound-run", "--help"});
    EXPECT_TRUE(exitedZero(help));
    EXPECT_NE(help.out.find("sound-run"), std::string::npos) << help.out;
}

TEST(DeviceBundle, HoldsTheLibrariesToolsAndNetworksForTheBoard) {
    TempDir scratch;
    const std::string name = std::string("camera-intelligence-device-") + SDK_VERSION + "-" + DEB_ARCH;
    ASSERT_EQ(pack("TGZ", scratch.file("out")), std::set<std::string>{name + ".tar.gz"});

    const std::string root = scratch.file("board");
    fs::create_directories(root);
    ASSERT_TRUE(exitedZero(runProcess({TAR_EXE, "-xzf", scratch.file("out/" + name + ".tar.gz"), "-C", root})));
    // One folder, and in it what goes on the board: no headers, no samples, and no
    // platform stand-ins (the board loads the vendor's libraries of those names).
    std::set<std::string> expected;
    for (const std::string &file : kBoardFiles) expected.insert(name + "/" + file);
    EXPECT_EQ(filesUnder(root), expected);
}
