// Without --models the runners take the networks installed beside them: first
// <program's folder>/models/<kind>, then <program's folder>/../share/
// camera_intelligence/models/<kind>. The runners are copied into a prefix of the
// test's own, laid out as each case says.
#include <gtest/gtest.h>

#include <sndfile.h>

#include <filesystem>
#include <string>
#include <vector>

#include <opencv2/imgcodecs.hpp>

#include "runner_fixture.h"
#include "temp_dir.h"

using namespace runnertest;
using testsupport::TempDir;

namespace fs = std::filesystem;

namespace {

enum class Put { Nothing, Tiny, Junk };

struct Case {
    const char *name;
    bool sound;
    Put besideProgram, inShare;  // what <bin>/models/<kind> and <share>/models/<kind> hold
    bool givenModels;            // --models names a folder with the tiny network
    int status;
    const char *message;  // on standard error, "@" standing for the prefix
};

void PrintTo(const Case &c, std::ostream *os) { *os << c.name; }

void fill(const std::string &dir, Put what, bool sound) {
    if (what == Put::Nothing) return;
    fs::create_directories(dir);
    if (what == Put::Tiny) {
        sound ? writeTinySoundModels(dir) : writeTinyDetectorModels(dir);
        return;
    }
    testsupport::writeFile(dir + (sound ? "/cedmini5s.rknn" : "/package_detect.rknn"), "junk");
    testsupport::writeFile(dir + "/clszh.txt", "0 label0\n");
}

class ModelLookup : public ::testing::TestWithParam<Case> {};

TEST_P(ModelLookup, TakesTheProgramsFolderThenTheSharedDataFolder) {
    const Case &c = GetParam();
    TempDir prefix;
    const std::string kind = c.sound ? "sound" : "parcel";
    const std::string program = prefix.file(std::string("bin/") + (c.sound ? "sound-run" : "parcel-run"));
    fs::create_directories(prefix.file("bin"));
    fs::copy_file(c.sound ? SOUND_RUN : PARCEL_RUN, program);
    fs::permissions(program, fs::perms::owner_exec, fs::perm_options::add);
    fill(prefix.file("bin/models/" + kind), c.besideProgram, c.sound);
    fill(prefix.file("share/camera_intelligence/models/" + kind), c.inShare, c.sound);

    std::vector<std::string> argv{program};
    if (c.givenModels) {
        fill(prefix.file("given"), Put::Tiny, c.sound);
        argv.insert(argv.end(), {"--models", prefix.file("given")});
    }
    if (c.sound) {
        writeSound(prefix.file("quiet.wav"), std::vector<float>(1600, 0.0f), 16000, 1, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
        argv.insert(argv.end(), {"--speed", "100", prefix.file("quiet.wav")});
    } else {
        fs::create_directories(prefix.file("frames"));
        cv::imwrite(prefix.file("frames/a.png"), cv::Mat(48, 64, CV_8UC3, cv::Scalar(40, 40, 40)));
        argv.push_back(prefix.file("frames"));
    }
    const ProcessResult r = testsupport::runProcess(argv, kQuietLog);
    EXPECT_EQ(r.status, c.status) << r.err;
    std::string message = c.message;
    for (size_t at; (at = message.find('@')) != std::string::npos;) message.replace(at, 1, prefix.path());
    EXPECT_NE(r.err.find(message), std::string::npos) << r.err;
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, ModelLookup,
    ::testing::Values(
        Case{"ParcelNowhere", false, Put::Nothing, Put::Nothing, false, 1,
             "parcel-run: no package_detect.rknn found in @/bin/models/parcel and "
             "@/share/camera_intelligence/models/parcel (give --models DIR)\n"},
        Case{"ParcelInstalled", false, Put::Nothing, Put::Tiny, false, 0, ""},
        Case{"ParcelBesideTheProgramFirst", false, Put::Junk, Put::Tiny, false, 1,
             "the parcel engine cannot load the network in '@/bin/models/parcel'"},
        Case{"ParcelGivenFolderWins", false, Put::Junk, Put::Junk, true, 0, ""},
        Case{"SoundNowhere", true, Put::Nothing, Put::Nothing, false, 1,
             "sound-run: no cedmini5s.rknn found in @/bin/models/sound and "
             "@/share/camera_intelligence/models/sound (give --models DIR)\n"},
        Case{"SoundInstalled", true, Put::Nothing, Put::Tiny, false, 0, ""},
        Case{"SoundBesideTheProgramFirst", true, Put::Junk, Put::Tiny, false, 1,
             "the sound engine cannot load the network in '@/bin/models/sound'"},
        Case{"SoundGivenFolderWins", true, Put::Junk, Put::Junk, true, 0, ""}),
    [](const ::testing::TestParamInfo<Case> &info) { return std::string(info.param.name); });

// The build tree links build/share/camera_intelligence/models to the source tree's
// models/, so the programs just built find the demo networks as an install would.
TEST(ModelLookup, TheBuildTreeFindsTheDemoNetworks) {
    for (const char *network : {"models/parcel/package_detect.rknn", "models/sound/cedmini5s.rknn"}) {
        const fs::path linked = fs::path(PARCEL_RUN).parent_path() / "../share/camera_intelligence" / network;
        std::error_code ec;
        EXPECT_TRUE(fs::equivalent(linked, sourcePath(network), ec)) << linked << ": " << ec.message();
    }
    TempDir dir;
    fs::create_directories(dir.file("frames"));
    cv::imwrite(dir.file("frames/a.png"), cv::Mat(48, 64, CV_8UC3, cv::Scalar(40, 40, 40)));
    const ProcessResult r = runParcel({"--json", dir.file("frames")});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(linesStartingWith(r.out, '{').size(), 2u) << r.out;
}

}  // namespace
