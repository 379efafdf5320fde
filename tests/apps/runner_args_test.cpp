// Bad command lines, missing and unreadable files: each runner names the problem on
// standard error, prints nothing on standard output and ends with status 2 (the
// command line) or 1 (the run).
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

namespace {

struct Case {
    const char *name;
    bool sound;  // sound-run, else parcel-run
    std::vector<std::string> args;  // "@" stands for the fixture folder
    int status;
    const char *message;  // expected on standard error
};

// Names the case in test output instead of dumping its bytes.
void PrintTo(const Case &c, std::ostream *os) { *os << c.name; }

// Files the cases point at, made once.
class Inputs {
public:
    Inputs() {
        const std::string d = m_dir.path();
        std::filesystem::create_directories(d + "/empty");
        std::filesystem::create_directories(d + "/broken");
        std::filesystem::create_directories(d + "/frames");
        std::filesystem::create_directories(d + "/models");
        std::filesystem::create_directories(d + "/junkmodels");
        std::filesystem::create_directories(d + "/nolabels");
        testsupport::writeFile(d + "/garbage.mp4", "this is no video\n");
        testsupport::writeFile(d + "/garbage.wav", "this is no sound\n");
        testsupport::writeFile(d + "/short.raw", std::string(10, '\0'));
        testsupport::writeFile(d + "/broken/a.png", "no picture either");
        cv::imwrite(d + "/frames/a.png", cv::Mat(48, 64, CV_8UC3, cv::Scalar(40, 40, 40)));
        writeTinyDetectorModels(d + "/models");
        writeTinySoundModels(d + "/models");
        testsupport::writeFile(d + "/junkmodels/package_detect.rknn", "junk");
        testsupport::writeFile(d + "/junkmodels/cedmini5s.rknn", "junk");
        testsupport::writeFile(d + "/junkmodels/clszh.txt", "0 label0\n");
        writeTinySoundModels(d + "/nolabels");
        std::filesystem::remove(d + "/nolabels/clszh.txt");
        writeSound(d + "/empty.wav", {}, 16000, 1, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
        writeSound(d + "/low.wav", std::vector<float>(4000, 0.1f), 4000, 1, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
        writeSound(d + "/stereo44k.wav", std::vector<float>(2 * 44100, 0.1f), 44100, 2, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
        writeSound(d + "/ok.wav", std::vector<float>(16000, 0.0f), 16000, 1, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
        writeSound(d + "/ok.flac", std::vector<float>(16000, 0.0f), 16000, 1, SF_FORMAT_FLAC | SF_FORMAT_PCM_16);
        testsupport::writeFile(d + "/header.flac", flacHeaderOnly(testsupport::readFile(d + "/ok.flac")));
    }
    std::string path() const { return m_dir.path(); }

private:
    TempDir m_dir;
};

const Inputs &inputs() {
    static Inputs in;
    return in;
}

std::vector<Case> cases() {
    return {
        // parcel-run: the command line
        {"ParcelNoArguments", false, {}, 2, "parcel-run: no input given\nTry 'parcel-run --help'.\n"},
        {"ParcelUnknownOption", false, {"--frobnicate", "x"}, 2, "unknown option '--frobnicate'"},
        {"ParcelMissingValue", false, {"x", "--models"}, 2, "option '--models' needs a value (DIR)"},
        {"ParcelFlagWithValue", false, {"--json=yes", "--models", "@/models", "x"}, 2, "option '--json' takes no value"},
        {"ParcelEmptyModels", false, {"--models", "", "@/frames"}, 2, "--models: the path is empty"},
        {"ParcelTwoInputs", false, {"--models", "@/models", "a", "b"}, 2, "one input only, got 2"},
        {"ParcelFenceOfThree", false, {"--models", "@/models", "--fence2", "1,2,3", "@/frames"}, 2,
         "--fence2: '1,2,3' is not 4 comma-separated whole numbers"},
        {"ParcelFenceNotNumbers", false, {"--models", "@/models", "--fence1", "a,b,c,d", "@/frames"}, 2,
         "--fence1: 'a,b,c,d' is not 4"},
        {"ParcelBadSize", false, {"--models", "@/models", "--size", "640by480", "@/frames"}, 2,
         "--size: '640by480' is not a size WIDTHxHEIGHT"},
        {"ParcelZeroSize", false, {"--models", "@/models", "--size", "0x480", "@/frames"}, 2, "--size: '0x480'"},
        {"ParcelBadFormat", false, {"--models", "@/models", "--format", "yuv420", "@/frames"}, 2,
         "--format: 'yuv420' is not a frame format"},
        {"ParcelRawWithoutSize", false, {"--models", "@/models", "@/short.raw"}, 2, "raw input needs --size WxH"},
        {"ParcelDimsTooSmall", false, {"--models", "@/models", "--size", "64x48", "--format", "packed7", "--dims", "3", "@/frames"},
         2, "--dims 3 makes frames of 9216 bytes, but packed7 frames of this size need 9223 (raise --dims)"},
        {"ParcelOddNv12", false, {"--models", "@/models", "--size", "65x48", "--format", "nv12", "@/frames"}, 2,
         "nv12 frames need an even width and height, not 65x48"},
        {"ParcelBadFps", false, {"--models", "@/models", "--fps", "0", "@/frames"}, 2, "--fps: '0' is outside"},
        {"ParcelBadMaxFrames", false, {"--models", "@/models", "--max-frames", "-1", "@/frames"}, 2,
         "--max-frames: '-1' is outside"},
        {"ParcelBadMaxSeconds", false, {"--models", "@/models", "--max-seconds", "0", "@/frames"}, 2,
         "--max-seconds: '0' is outside"},
        {"ParcelBadInputKind", false, {"--models", "@/models", "--input", "camera", "@/frames"}, 2,
         "--input: 'camera' is not an input kind"},
        // parcel-run: the files
        {"ParcelMissingInput", false, {"--models", "@/models", "@/nothere.mp4"}, 1,
         "nothere.mp4': No such file or directory"},
        {"ParcelNotAVideo", false, {"--models", "@/models", "@/garbage.mp4"}, 1, "garbage.mp4' as a video"},
        {"ParcelFolderAsVideo", false, {"--models", "@/models", "--input", "video", "@/frames"}, 1,
         "frames' is a folder; a video or raw input must be a file"},
        {"ParcelEmptyFolder", false, {"--models", "@/models", "@/empty"}, 1, "empty' holds no images"},
        {"ParcelBrokenImage", false, {"--models", "@/models", "@/broken"}, 1, "cannot read the image '"},
        {"ParcelRawShorterThanAFrame", false, {"--models", "@/models", "--size", "64x48", "@/short.raw"}, 1,
         "short.raw' holds 10 bytes, less than one frame of 9216 bytes"},
        {"ParcelMissingModel", false, {"--models", "@/empty", "@/frames"}, 1,
         "empty/package_detect.rknn': No such file or directory"},
        {"ParcelJunkModel", false, {"--models", "@/junkmodels", "@/frames"}, 1,
         "the parcel engine cannot load the network in '"},
        // parcel-run: live sources that are not there end the run at once, or as soon
        // as the open timeout has passed without a picture
        {"ParcelNoCamera", false, {"--models", "@/models", "/dev/video99"}, 1,
         "parcel-run: cannot take pictures from the camera '/dev/video99'\n"},
        {"ParcelStreamRefused", false, {"--models", "@/models", "tcp://127.0.0.1:1"}, 1,
         "parcel-run: no video from 'tcp://127.0.0.1:1' within 5.0 s\n"},
        {"ParcelStreamSilent", false, {"--models", "@/models", "udp://127.0.0.1:9"}, 1,
         "parcel-run: no video from 'udp://127.0.0.1:9' within 5.0 s\n"},
        {"ParcelStreamPasswordNotShown", false, {"--models", "@/models", "rtsp://viewer:s3cret@127.0.0.1:1/live"}, 1,
         "parcel-run: no video from 'rtsp://***@127.0.0.1:1/live' within 5.0 s\n"},
        {"ParcelAnnotationFolderUnderAFile", false, {"--models", "@/models", "--annotate", "@/garbage.mp4/out", "@/frames"}, 1,
         "cannot create the folder '"},
        // sound-run: the command line
        {"SoundNoArguments", true, {}, 2, "sound-run: no input given\nTry 'sound-run --help'.\n"},
        {"SoundUnknownOption", true, {"--loud", "x"}, 2, "unknown option '--loud'"},
        {"SoundEmptyModels", true, {"--models", "", "@/ok.wav"}, 2, "--models: the path is empty"},
        {"SoundBadMaxSeconds", true, {"--models", "@/models", "--max-seconds", "-3", "@/ok.wav"}, 2,
         "--max-seconds: '-3' is outside"},
        {"SoundTwoCaptureDevices", true, {"--models", "@/models", "--capture", "hw:0", "hw:1"}, 2,
         "one capture device only, got 2"},
        {"SoundBadSpeed", true, {"--models", "@/models", "--speed", "fast", "@/ok.wav"}, 2,
         "--speed: 'fast' is not a number"},
        {"SoundSpeedTooHigh", true, {"--models", "@/models", "--speed", "5000", "@/ok.wav"}, 2, "--speed: '5000' is outside"},
        {"SoundZeroBlock", true, {"--models", "@/models", "--block", "0", "@/ok.wav"}, 2, "--block: '0' is outside"},
        // sound-run: the files
        {"SoundMissingFile", true, {"--models", "@/models", "@/nothere.wav"}, 1, "nothere.wav': No such file or directory"},
        {"SoundNotASoundFile", true, {"--models", "@/models", "@/garbage.wav"}, 1,
         "garbage.wav' is not a sound file that can be read ("},
        {"SoundFolder", true, {"--models", "@/models", "@/empty"}, 1, "empty' is a folder, not a sound file"},
        {"SoundEmptyFile", true, {"--models", "@/models", "@/empty.wav"}, 1, "empty.wav' holds no audio"},
        // The header announces a second of audio that is not there.
        {"SoundHeaderOnly", true, {"--models", "@/models", "@/header.flac"}, 1, "header.flac' holds no audio"},
        {"SoundRateTooLow", true, {"--models", "@/models", "@/low.wav"}, 1,
         "low.wav' is 4000 Hz with 1 channel; only rates from 8000 to 384000 Hz can be converted"},
        {"SoundStrictRefusesConversion", true, {"--models", "@/models", "--strict", "@/stereo44k.wav"}, 1,
         "stereo44k.wav' is 44100 Hz with 2 channels; the engine takes 16000 Hz mono (leave out --strict to convert)"},
        {"SoundMissingNetwork", true, {"--models", "@/empty", "@/ok.wav"}, 1, "empty/cedmini5s.rknn': No such file or directory"},
        {"SoundMissingLabels", true, {"--models", "@/nolabels", "@/ok.wav"}, 1, "nolabels/clszh.txt': No such file or directory"},
        {"SoundJunkNetwork", true, {"--models", "@/junkmodels", "@/ok.wav"}, 1,
         "the sound engine cannot load the network in '"},
        {"SoundNoCaptureDevice", true, {"--models", "@/models", "--capture", "nosuch"}, 1,
         "sound-run: there is no ALSA capture device 'nosuch' (arecord -L lists them)\n"},
    };
}

class RunnerErrors : public ::testing::TestWithParam<Case> {};

TEST_P(RunnerErrors, NameTheProblemAndFail) {
    const Case &c = GetParam();
    std::vector<std::string> args;
    for (std::string a : c.args) {
        if (a.compare(0, 1, "@") == 0) a = inputs().path() + a.substr(1);
        args.push_back(a);
    }
    const ProcessResult r = c.sound ? runSound(args) : runParcel(args);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "") << "standard output carries results only";
    EXPECT_EQ(r.err.find("s3cret"), std::string::npos) << "a password in a stream address is never shown";
}

INSTANTIATE_TEST_SUITE_P(Cases, RunnerErrors, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<Case> &info) { return std::string(info.param.name); });

// --help answers on standard output, where the results go; the parcel engine's load
// banner (printed on standard output while the library loads) must not show up.
TEST(RunnerHelp, ListsTheOptionsOnStandardOutputAndSucceeds) {
    for (bool sound : {false, true}) {
        const ProcessResult r = sound ? runSound({"--help"}, {}) : runParcel({"-h"}, {});
        EXPECT_EQ(r.status, 0);
        const std::string usage = sound ? "Usage: sound-run [options] [--models DIR] FILE\n"
                                        : "Usage: parcel-run [options] [--models DIR] INPUT\n";
        EXPECT_EQ(r.out.compare(0, usage.size(), usage), 0) << r.out;
        EXPECT_NE(r.out.find("  -h, --help"), std::string::npos);
        EXPECT_EQ(r.out.find("Version is"), std::string::npos);
        EXPECT_EQ(r.err, "");
    }
}

}  // namespace
