// The detection pass through the exported functions, on fixture models and frame
// sequences whose outcome is known frame by frame. The pass keeps process-wide state
// (background, counters, last text, picture index), so every scenario needs a process
// of its own: ctest runs each test separately; a direct run of the binary runs the
// first scenario and skips the others.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "detect_package_impl.h"
#include "detector_fixture.h"
#include "engine_probe.h"
#include "log_capture.h"
#include "reference_pass.h"
#include "rknn_host.h"
#include "stoopwatch_api.h"
#include "temp_dir.h"

namespace fs = std::filesystem;
using testsupport::DetectorFixture;
using testsupport::EngineProbe;
using testsupport::Fence;
using testsupport::hostConfig;
using testsupport::LogCapture;
using testsupport::pictureStem;
using testsupport::ReferencePass;
using testsupport::TempDir;

namespace {

const std::string kSkipped = "#AI# PackageDetect: No overlap between warning boxes and residual area";

// Fence 1 the top-left quadrant, fence 2 the top-right one, fence 3 the bottom half.
const std::array<Fence, 3> kQuadrants = {Fence{0, 0, 320, 320}, Fence{320, 0, 640, 320},
                                         Fence{0, 320, 640, 640}};

// Fixture cells (stride 32, anchor 0: a 116 x 90 box centred on the cell).
struct Cell {
    int row, col;
};
const Cell kInFence1{3, 3};     // (54, 67) .. (170, 157)
const Cell kInFence2{3, 14};    // (406, 67) .. (522, 157)
const Cell kInFence3{15, 9};    // (246, 451) .. (362, 541)
const Cell kInNoFence{3, 9};    // (246, 67) .. (362, 157): 64% in fence 1, 36% in fence 2

// A fixture whose run i (counting successful runs) reports the cells runs[i]; the last
// entry repeats.
DetectorFixture fixtureWithRuns(const std::vector<std::vector<Cell>> &runs) {
    DetectorFixture fixture;
    std::vector<Cell> previous;
    for (size_t r = 0; r < runs.size(); ++r) {
        const int run = r == 0 ? 0 : fixture.addRun();
        for (const Cell &c : previous) fixture.setCell(32, 0, c.row, c.col, -10, -10, -10, -10, -10, -10, run);
        for (const Cell &c : runs[r]) fixture.setPassingCell(32, 0, c.row, c.col, run);
        previous = runs[r];
    }
    return fixture;
}

cv::Mat brightScene(int width = 640, int height = 640, int seed = 1) {
    cv::Mat img(height, width, CV_8UC3);
    cv::theRNG().state = static_cast<uint64_t>(seed);
    cv::randu(img, cv::Scalar::all(100), cv::Scalar::all(200));
    return img;
}

cv::Mat darkScene() { return cv::Mat::zeros(640, 640, CV_8UC3); }

// The dark scene with a bright 100 x 100 square at (x, y): a change that touches only
// the fence the square lies in.
cv::Mat withSquare(const cv::Mat &scene, int x, int y) {
    cv::Mat img = scene.clone();
    img(cv::Rect(x, y, 100, 100)).setTo(cv::Scalar::all(255));
    return img;
}
const cv::Point kSquareInFence1(100, 100), kSquareInFence2(420, 100), kSquareInFence3(250, 450);
cv::Mat darkWith(cv::Point at) { return withSquare(darkScene(), at.x, at.y); }

int frameLength(const cv::Mat &frame) { return static_cast<int>(frame.total() * frame.elemSize()); }

class PassScenario : public ::testing::Test {
protected:
    void SetUp() override {
        static bool claimed = false;
        if (claimed) {
            GTEST_SKIP() << "the pass keeps process-wide state: one scenario per process (ctest "
                            "runs them so; or use --gtest_filter)";
        }
        claimed = true;
    }
    void TearDown() override { DeInitPackageEngine_v1(); }

    void start(const DetectorFixture &fixture, const StoopwatchConfig *config = nullptr) {
        fixture.writeTo(models.path());
        ASSERT_EQ(InitPackageEngine_v1(models.path().c_str()), 0);
        if (config != nullptr) {
            ASSERT_EQ(UpdatePackageConfig_v1(*config), 0);
        }
        rknn_host_trace_reset();
        log.clear();
    }

    // One pass; remembers how many inferences it started.
    std::string pass(const unsigned char *data, int length) {
        log.clear();
        rknn_host_trace_reset();
        const char *text = PackageDetect_v1(data, length);
        lastRuns = countRuns();
        return text;
    }
    std::string pass(const cv::Mat &frame) { return pass(frame.data, frameLength(frame)); }

    static int countRuns() {
        std::vector<char> trace(rknn_host_trace(nullptr, 0) + 1);
        rknn_host_trace(trace.data(), trace.size());
        int runs = 0;
        for (const char *p = trace.data(); (p = strstr(p, "run=")) != nullptr; ++p)
            if (p == trace.data() || p[-1] == ' ') ++runs;
        return runs;
    }

    TempDir models;
    LogCapture log;
    int lastRuns = 0;
};

}  // namespace

TEST_F(PassScenario, StaticSceneSettlesThenSkipsAndRetakesTheBackgroundOnSchedule) {
    start(DetectorFixture());
    const cv::Mat scene = brightScene();
    // Frames 1 to 9 differ from the black first background everywhere.
    for (int frame = 1; frame <= 9; ++frame) {
        SCOPED_TRACE(frame);
        EXPECT_EQ(pass(scene), "0,0,0");
        EXPECT_EQ(lastRuns, 1);
        EXPECT_TRUE(log.contains(ZVLOG_DEBUG, "#AI# PackageDetect: No package detected"));
        EXPECT_TRUE(log.contains(ZVLOG_WARN, "#AI# == pBuffer: 0,0,0"));
        EXPECT_FALSE(log.contains(ZVLOG_WARN, "#AI# residualAreaBox is empty"));
    }
    // Frame 9 retook the background: from frame 10 on nothing changes.
    for (int frame = 10; frame <= 16; ++frame) {
        SCOPED_TRACE(frame);
        EXPECT_EQ(pass(scene), "");
        EXPECT_EQ(lastRuns, 0);
        EXPECT_EQ(log.messages(ZVLOG_WARN),
                  (std::vector<std::string>{"#AI# residualAreaBox is empty", kSkipped}));
    }
    // Skipped frames count too: frame 17 is measured against frame 9's background and
    // then becomes the background itself, so frame 18 sees no change.
    const cv::Mat other = brightScene(640, 640, 2) + cv::Scalar::all(50);
    EXPECT_EQ(pass(other), "0,0,0");
    EXPECT_EQ(lastRuns, 1);
    EXPECT_EQ(pass(other), "");
    EXPECT_EQ(lastRuns, 0);
}

TEST_F(PassScenario, ParcelStaysCountedInFence1WhileFence2IsRefreshed) {
    const StoopwatchConfig config = hostConfig(640, 640, kQuadrants);
    // Runs 0-4: nothing; 5-9: the parcel in fence 1; 10: only a parcel in fence 2.
    start(fixtureWithRuns({{}, {}, {}, {}, {}, {kInFence1}, {kInFence1}, {kInFence1}, {kInFence1},
                           {kInFence1}, {kInFence2}}),
          &config);
    for (int frame = 1; frame <= 5; ++frame) EXPECT_EQ(pass(darkScene()), "0,0,0") << frame;

    // The parcel arrives in fence 1 and stays; only fence 1 is flagged until frame 9
    // takes it into the background, then frame 10 settles on the whole frame.
    const cv::Mat parcel = darkWith(kSquareInFence1);
    for (int frame = 6; frame <= 10; ++frame) {
        SCOPED_TRACE(frame);
        EXPECT_EQ(pass(parcel), "1,0,0");
        EXPECT_EQ(lastRuns, 1);
    }
    EXPECT_EQ(pass(parcel), "");  // five equal texts: settled
    EXPECT_EQ(lastRuns, 0);

    // A change over fence 2 refreshes fence 2 only: the detector does not report the
    // parcel of fence 1 this time, and fence 1 keeps it.
    EXPECT_EQ(pass(withSquare(parcel, kSquareInFence2.x, kSquareInFence2.y)), "1,1,0");
    EXPECT_EQ(lastRuns, 1);
}

TEST_F(PassScenario, NothingDetectedOnAPassFlaggingFence3EmptiesFence3Only) {
    const StoopwatchConfig config = hostConfig(640, 640, kQuadrants);
    start(fixtureWithRuns({{kInFence1, kInFence2, kInFence3}, {}}), &config);
    EXPECT_EQ(pass(darkScene()), "1,1,1");  // settling: the whole frame, every fence
    EXPECT_TRUE(log.contains(ZVLOG_DEBUG, "#AI# iou: 0.101953, overlapRatio: 1.000000, packageBox: "
                                          "54.000000, 67.000000, 116.000000, 90.000000, warningBox: "
                                          "0.000000, 0.000000, 320.000000, 320.000000"));
    EXPECT_EQ(pass(darkWith(kSquareInFence3)), "1,1,0");
    EXPECT_TRUE(log.contains(ZVLOG_DEBUG, "#AI# PackageDetect: No package detected"));
}

TEST_F(PassScenario, AFailedInferenceEmptiesTheFlaggedFencesAndStillAnswers) {
    const StoopwatchConfig config = hostConfig(640, 640, kQuadrants);
    DetectorFixture fixture = fixtureWithRuns({{kInFence1, kInFence2, kInFence3}});
    fixture.model().failure = {"run", RKNN_ERR_TIMEOUT, 1, 1};  // the second inference fails
    start(fixture, &config);
    EXPECT_EQ(pass(darkScene()), "1,1,1");
    EXPECT_EQ(pass(darkWith(kSquareInFence2)), "1,0,1");
    EXPECT_TRUE(log.contains(ZVLOG_ERROR, "rknn_run fail! ret=-2\n"));
    EXPECT_FALSE(log.contains(ZVLOG_DEBUG, "#AI# PackageDetect: No package detected"));
    EXPECT_TRUE(log.contains(ZVLOG_WARN, "#AI# == pBuffer: 1,0,1"));
    EXPECT_EQ(pass(darkWith(kSquareInFence2)), "1,1,1");  // the runtime is usable again
}

TEST_F(PassScenario, ANewTextResetsTheRepeatCount) {
    const StoopwatchConfig config = hostConfig(640, 640, kQuadrants);
    start(fixtureWithRuns({{}, {}, {}, {}, {}, {kInFence1}}), &config);
    for (int frame = 1; frame <= 5; ++frame) EXPECT_EQ(pass(darkScene()), "0,0,0") << frame;
    EXPECT_EQ(pass(darkScene()), "");

    // One frame with a change in fence 1 gives a new text; the quiet frames after it run
    // on the whole frame again until that text has come five times.
    EXPECT_EQ(pass(darkWith(kSquareInFence1)), "1,0,0");
    for (int frame = 8; frame <= 11; ++frame) {
        SCOPED_TRACE(frame);
        EXPECT_EQ(pass(darkScene()), "1,0,0");
        EXPECT_EQ(lastRuns, 1);
    }
    EXPECT_EQ(pass(darkScene()), "");
    EXPECT_EQ(lastRuns, 0);
}

TEST_F(PassScenario, RefusedFramesChangeNothingAndDoNotCount) {
    start(DetectorFixture());
    const cv::Mat scene = brightScene();
    const int length = frameLength(scene);
    for (int frame = 1; frame <= 9; ++frame) {
        SCOPED_TRACE(frame);
        if (frame <= 3) {
            EXPECT_EQ(pass(scene.data, length - 1), "");
            EXPECT_EQ(log.messages(), (std::vector<std::string>{
                                          "Error frame length:1228799; cfg Height:640, Width:640, Channel:3.",
                                          "Bad size in rgb data: 1228799"}));
            EXPECT_EQ(pass(nullptr, length), "");
            EXPECT_EQ(log.messages(),
                      std::vector<std::string>{"PackageDetect: Bad parameters, data((nil)) is null"});
            EXPECT_EQ(lastRuns, 0);
        }
        // Had the refusals counted, the background would have been retaken at frame 3
        // and frame 4 would already be skipped.
        EXPECT_EQ(pass(scene), "0,0,0");
    }
    EXPECT_EQ(pass(scene), "");
}

TEST_F(PassScenario, AFrameSizeChangeStartsAgainFromABlackBackground) {
    start(DetectorFixture());
    const cv::Mat scene = brightScene();
    for (int frame = 1; frame <= 3; ++frame) EXPECT_EQ(pass(scene), "0,0,0");

    // NV12 of an odd size is refused before any pixel is read.
    ASSERT_EQ(UpdatePackageConfig_v1(hostConfig(321, 240, 3)), 0);
    std::vector<unsigned char> odd(321 * 240 * 3, 128);
    EXPECT_EQ(pass(odd.data(), static_cast<int>(odd.size())), "");
    EXPECT_TRUE(log.contains(ZVLOG_WARN,
                             "Error frame size: format 3 needs an even size; cfg Height:240, Width:321."));

    // A bright 320 x 240 NV12 stream (given with 3 bytes a pixel, of which it reads 1.5).
    ASSERT_EQ(UpdatePackageConfig_v1(hostConfig(320, 240, 3)), 0);
    std::vector<unsigned char> nv12(320 * 240 * 3, 128);
    cv::Mat luma(240, 320, CV_8UC1, nv12.data());
    cv::randu(luma, cv::Scalar::all(100), cv::Scalar::all(200));
    const int length = static_cast<int>(nv12.size());
    // Had the old background only been rebuilt, its counter would have retaken it at
    // frame 9 of the stream, the 6th of this size.
    for (int frame = 1; frame <= 9; ++frame) {
        SCOPED_TRACE(frame);
        EXPECT_EQ(pass(nv12.data(), length), "0,0,0");
        EXPECT_EQ(lastRuns, 1);
    }
    EXPECT_EQ(pass(nv12.data(), length), "");
    EXPECT_EQ(lastRuns, 0);
}

TEST_F(PassScenario, DebugCaptureWhileTheFlagFileExists) {
    TempDir capture;
    const std::string flag = capture.file("save_package_flag");
    const std::string root = capture.file("save_package") + "/";
    EngineProbe::__setSavePaths(flag, root);

    const StoopwatchConfig config = hostConfig(640, 640, kQuadrants);
    DetectorFixture fixture = fixtureWithRuns({{}, {}, {kInNoFence}, {kInFence1}});
    fixture.model().failure = {"run", RKNN_ERR_FAIL, 3, 1};  // the 4th inference fails
    start(fixture, &config);
    const cv::Mat scene = brightScene();

    EXPECT_EQ(pass(scene), "0,0,0");
    EXPECT_FALSE(fs::exists(root));

    testsupport::writeFile(flag, "");
    EXPECT_EQ(pass(scene), "0,0,0");
    ASSERT_TRUE(fs::is_directory(root + "succ"));
    ASSERT_TRUE(fs::is_directory(root + "fail"));
    EXPECT_TRUE(log.contains(ZVLOG_WARN, "#AI# save_count = 1"));

    EXPECT_EQ(pass(scene), "0,0,0");  // a box in no fence still counts as a success
    EXPECT_EQ(pass(scene), "0,0,0");  // failed inference
    EXPECT_EQ(pass(scene), "1,0,0");

    auto only = [](const std::string &dir) {
        std::vector<std::string> names;
        for (const auto &e : fs::directory_iterator(dir)) names.push_back(e.path().filename());
        std::sort(names.begin(), names.end());
        return names;
    };
    const auto fail = only(root + "fail");
    const auto succ = only(root + "succ");
    ASSERT_EQ(fail.size(), 2u);
    ASSERT_EQ(succ.size(), 2u);
    EXPECT_EQ(pictureStem(fail[0]), "0_0_0_0") << fail[0];
    EXPECT_EQ(pictureStem(fail[1]), "2_0_0_0") << fail[1];
    EXPECT_EQ(pictureStem(succ[0]), "1_0_0_0") << succ[0];
    EXPECT_EQ(pictureStem(succ[1]), "3_1_0_0") << succ[1];

    // The picture: the detector's input with the boxes, beside the frame, channels swapped.
    const cv::Mat saved = cv::imread(root + "succ/" + succ[1], cv::IMREAD_UNCHANGED);
    ASSERT_EQ(saved.size(), cv::Size(1280, 640));
    cv::Mat swapped;
    cv::cvtColor(scene, swapped, cv::COLOR_BGR2RGB);
    EXPECT_EQ(cv::norm(saved(cv::Rect(640, 0, 640, 640)), swapped, cv::NORM_INF), 0);
    EXPECT_EQ(saved.at<cv::Vec3b>(110, 54), cv::Vec3b(0, 255, 0));   // the parcel, green
    EXPECT_EQ(saved.at<cv::Vec3b>(200, 320), cv::Vec3b(255, 0, 0));  // a fence edge, red swapped
    EXPECT_EQ(saved.at<cv::Vec3b>(400, 0), cv::Vec3b(0, 0, 255));    // the changed area, blue swapped

    // A root that cannot be made costs the picture only.
    EngineProbe::__setSavePaths(flag, capture.file("missing") + "/save_package/");
    EXPECT_EQ(pass(scene), "1,0,0");
    const std::string failed = "#AI# Failed to save image: ";
    const std::string lastDebug = log.messages(ZVLOG_DEBUG).back();
    ASSERT_EQ(lastDebug.compare(0, failed.size(), failed), 0) << lastDebug;
    EXPECT_EQ(pictureStem(lastDebug.substr(failed.size())), "4_1_0_0") << lastDebug;
    EXPECT_TRUE(log.contains(ZVLOG_WARN, "#AI# save_count = 5"));
    EXPECT_TRUE(log.contains(ZVLOG_WARN, "#AI# == pBuffer: 1,0,0"));

    EngineProbe::__setSavePaths(flag, root);
    ASSERT_EQ(unlink(flag.c_str()), 0);
    EXPECT_EQ(pass(scene), "1,0,0");
    EXPECT_EQ(only(root + "fail").size() + only(root + "succ").size(), 4u);
    EXPECT_FALSE(log.contains(ZVLOG_WARN, "#AI# save_count = 6"));
}

TEST_F(PassScenario, EachEntryPointKeepsOneBufferOfItsOwn) {
    const cv::Mat scene = brightScene();
    const int length = frameLength(scene);
    char *first = PackageDetect_v1(scene.data, length);  // before any initialisation
    EXPECT_TRUE(log.contains(ZVLOG_ERROR, "PackageDetect: Not init yet!"));
    for (int i = 0; i < 200; ++i) ASSERT_EQ(first[i], 0) << i;
    testing::internal::CaptureStdout();
    char *local = LocalTestPackageDetect_v1(scene.data, length);
    testing::internal::GetCapturedStdout();
    EXPECT_STREQ(local, "");
    EXPECT_TRUE(log.contains(ZVLOG_ERROR, "LocalTestPackageDetect: Not init yet!"));
    EXPECT_NE(local, first);

    start(DetectorFixture());
    EXPECT_EQ(PackageDetect_v1(scene.data, length), first);
    EXPECT_STREQ(first, "0,0,0");
    EXPECT_EQ(PackageDetect_v1(scene.data, length - 3), first);
    EXPECT_STREQ(first, "");  // overwritten by the refusal
    testing::internal::CaptureStdout();
    EXPECT_EQ(LocalTestPackageDetect_v1(scene.data, length), local);
    testing::internal::GetCapturedStdout();
}

// ---------------------------------------------------------------------------------
// The network input, byte for byte, against the pass written out plainly: every image
// made afresh for each frame and the detector's image copied before it is fitted.

struct DetectPackageImplProbe {
    static rknn_context context(DetectPackageImpl &d) { return d.m_ctx; }
};

namespace {

// A stretch of frames of one size and format: a dark textured scene (darker than the
// change threshold, so only the squares count against a black background) with a
// bright 120 x 120 square at each position in turn; kNoSquare is the bare scene.
const cv::Point kNoSquare(-1, -1);
struct Stretch {
    int width, height, format;
    std::array<Fence, 3> fences;
    std::vector<cv::Point> squares;
};

// The frame's bytes as the host hands them over (format 1 after 7 bytes, NV12 in the
// first 1.5 bytes a pixel) and the picture the engine takes from them.
struct HostFrame {
    std::vector<unsigned char> bytes;
    cv::Mat picture;
};
HostFrame hostFrame(const Stretch &s, cv::Point square) {
    cv::Mat scene(s.height, s.width, CV_8UC3);
    cv::theRNG().state = 11;
    cv::randu(scene, cv::Scalar::all(0), cv::Scalar::all(26));
    if (square != kNoSquare) scene(cv::Rect(square, cv::Size(120, 120))).setTo(cv::Scalar::all(250));
    const size_t pixels = scene.total();
    std::vector<unsigned char> bytes(pixels * (s.format == 1 ? 4 : 3), 0);
    if (s.format != 3) {
        std::copy(scene.data, scene.data + pixels * 3, bytes.begin() + (s.format == 1 ? 7 : 0));
        return {bytes, scene};
    }
    cv::Mat i420;
    cv::cvtColor(scene, i420, cv::COLOR_BGR2YUV_I420);
    std::copy(i420.data, i420.data + pixels, bytes.begin());
    for (size_t i = 0; i < pixels / 4; ++i) {
        bytes[pixels + 2 * i] = i420.data[pixels + i];
        bytes[pixels + 2 * i + 1] = i420.data[pixels + pixels / 4 + i];
    }
    cv::Mat picture;
    cv::cvtColor(cv::Mat(s.height * 3 / 2, s.width, CV_8UC1, bytes.data()), picture, cv::COLOR_YUV2RGB_NV12);
    cv::cvtColor(picture, picture, cv::COLOR_BGR2RGB);
    return {bytes, picture};
}

}  // namespace

TEST_F(PassScenario, NetworkInputIsThatOfThePassWrittenOutPlainlyFrameByFrame) {
    // Sizes that take each way into the network input (as it is, shrunk with padding
    // below, enlarged with padding on the right) and back; changes outside every fence
    // (the whole frame goes in while the answer settles), in one fence, across two,
    // moving from fence to fence (the last region must be gone), none (skipped).
    const std::vector<Stretch> stretches = {
        {640, 640, 1, {Fence{0, 0, 320, 320}, Fence{320, 0, 640, 320}, Fence{0, 560, 640, 640}},
         {{260, 380}, {100, 100}, {420, 100}, {260, 380}, {100, 480}, kNoSquare, {420, 100}}},
        {1280, 720, 3, {Fence{0, 0, 426, 720}, Fence{426, 0, 853, 720}, Fence{853, 360, 1280, 720}},
         {{1100, 60}, {100, 100}, {600, 300}, {380, 300}, kNoSquare, {900, 500}, {100, 100}, {100, 100},
          {100, 100}, {100, 100}, {700, 560}, {1100, 60}}},
        {400, 800, 0, {Fence{0, 0, 400, 400}, Fence{0, 400, 200, 800}, Fence{200, 400, 400, 800}},
         {{250, 600}, {30, 450}, kNoSquare, {140, 100}, {140, 340}}},
        {1280, 720, 3, {Fence{0, 0, 640, 720}, Fence{640, 0, 1280, 720}, Fence{0, 0, 1, 1}},
         {{100, 100}, {700, 300}, {580, 300}}},
    };
    DetectorFixture().writeTo(models.path());
    EngineProbe engine;
    ASSERT_EQ(engine.InitEngine(models.path().c_str()), 0);
    const rknn_context context = DetectPackageImplProbe::context(*engine.m_detector);

    ReferencePass reference;
    int frameNumber = 0, skipped = 0;
    for (const Stretch &s : stretches) {
        ASSERT_EQ(engine.UpdateConfig(Package::Config(hostConfig(s.width, s.height, s.fences, s.format,
                                                                 s.format == 1 ? 4 : 3))),
                  0);
        std::vector<cv::Rect> fences;
        for (const Fence &f : s.fences) fences.emplace_back(cv::Point(f.left, f.top), cv::Point(f.right, f.bottom));
        for (const cv::Point &square : s.squares) {
            SCOPED_TRACE(testing::Message() << "frame " << ++frameNumber << ", " << s.width << "x" << s.height);
            const auto frame = hostFrame(s, square);
            const cv::Mat expected = reference.next(frame.picture, fences);
            rknn_host_trace_reset();
            char text[200] = {0};
            ASSERT_EQ(engine.PackageDetect(frame.bytes.data(), static_cast<int>(frame.bytes.size()), text, 200), 0);
            if (expected.empty()) {
                EXPECT_STREQ(text, "");
                EXPECT_EQ(countRuns(), 0);
                ++skipped;
                continue;
            }
            EXPECT_STREQ(text, "0,0,0");
            ASSERT_EQ(countRuns(), 1);
            cv::Mat input(640, 640, CV_8UC3);
            ASSERT_EQ(rknn_host_last_input(context, 0, input.data, input.total() * 3), 640 * 640 * 3);
            ASSERT_EQ(cv::norm(input, expected, cv::NORM_INF), 0);
        }
    }
    // Bare scenes, a change outside every fence once the answer has settled, and a frame
    // equal to the background just retaken.
    EXPECT_EQ(skipped, 5);
}

// ---------------------------------------------------------------------------------
// The box listing keeps no state, but runs on the same engine.

namespace {

// One item as listed: the edges truncated after the sums are formed, cut at 19
// characters.
std::string item(const Object &o) {
    char text[64];
    snprintf(text, sizeof text, "%d:%d,%d,%d,%d;", o.label, static_cast<int>(o.rect.x),
             static_cast<int>(o.rect.y), static_cast<int>(o.rect.x + o.rect.width),
             static_cast<int>(o.rect.y + o.rect.height));
    return std::string(text).substr(0, 19);
}

// What the detector reports on a frame of the given size, from a detector of its own.
std::vector<Object> detectionsOf(const DetectorFixture &fixture, int width, int height) {
    TempDir dir;
    fixture.writeTo(dir.path());
    DetectPackageImpl detector;
    EXPECT_EQ(detector.LoadModel(dir.path().c_str()), 0);
    std::vector<Object> objects;
    detector.forward(cv::Mat::zeros(height, width, CV_8UC3), objects);
    return objects;
}

}  // namespace

class BoxListing : public PassScenario {
protected:
    std::string listing(const cv::Mat &frame, std::string *printed = nullptr) {
        testing::internal::CaptureStdout();
        const std::string text = LocalTestPackageDetect_v1(frame.data, frameLength(frame));
        const std::string out = testing::internal::GetCapturedStdout();
        if (printed != nullptr) *printed = out;
        return text;
    }
};

TEST_F(BoxListing, ItemsInScoreOrderUpToTheLimit) {
    // Five boxes with fractional edges, of falling scores.
    DetectorFixture fixture;
    for (int k = 0; k < 5; ++k)
        fixture.setCell(32, 0, 2 + 4 * k, 2 + 3 * k, 0.3f + 0.1f * static_cast<float>(k), 0.7f, 0.5f,
                        -0.2f, 10.0f, 5.0f - static_cast<float>(k));
    const auto boxes = detectionsOf(fixture, 640, 640);
    ASSERT_EQ(boxes.size(), 5u);
    bool sumsMatter = false;
    for (const auto &b : boxes)
        sumsMatter |= static_cast<int>(b.rect.x + b.rect.width) !=
                      static_cast<int>(b.rect.x) + static_cast<int>(b.rect.width);
    ASSERT_TRUE(sumsMatter) << "the fixture should have an edge that truncating early gets wrong";

    StoopwatchConfig config = hostConfig(640, 640);
    start(fixture, &config);
    const cv::Mat frame = brightScene();
    std::string printed;
    std::string all;
    for (const auto &b : boxes) all += item(b);
    EXPECT_EQ(listing(frame, &printed), all);
    EXPECT_EQ(printed, "[SDK INFO]LocalTestPackageDetect_v1 56 1228800\n");

    for (int limit : {2, 0, -3}) {
        SCOPED_TRACE(limit);
        config.cfgLimitPackage = limit;
        ASSERT_EQ(UpdatePackageConfig_v1(config), 0);
        EXPECT_EQ(listing(frame), limit > 0 ? item(boxes[0]) + item(boxes[1]) : "");
    }
    EXPECT_EQ(LocalTestPackageDetect_v1(frame.data, frameLength(frame) + 1), std::string());
    EXPECT_TRUE(log.contains(ZVLOG_ERROR, "Bad size in rgb data: 1228801"));
}

TEST_F(BoxListing, LongItemsAreCutAndTheListEndsBeforeTheBufferDoes) {
    // 25 boxes far apart on a 1920 x 1080 frame (scale 3): four-digit edges.
    DetectorFixture fixture;
    for (int row = 0; row < 20; row += 4)
        for (int col = 0; col < 20; col += 4) fixture.setPassingCell(32, 0, row, col);
    const auto boxes = detectionsOf(fixture, 1920, 1080);
    ASSERT_EQ(boxes.size(), 25u);

    StoopwatchConfig config = hostConfig(1920, 1080);
    config.cfgLimitPackage = 100;
    start(fixture, &config);
    const std::string text = listing(brightScene(1920, 1080));

    std::string expected;
    size_t listed = 0, cut = 0;
    for (; listed < boxes.size(); ++listed) {
        const std::string next = item(boxes[listed]);
        if (expected.size() + next.size() + 1 > 200) break;
        expected += next;
        cut += next.back() != ';';
    }
    EXPECT_EQ(text, expected);
    EXPECT_LT(listed, boxes.size());  // the buffer, not the limit, ended the list
    EXPECT_GT(cut, 0u);
    EXPECT_LT(text.size(), 200u);
}
