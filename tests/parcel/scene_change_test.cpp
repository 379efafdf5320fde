// Scene change on small synthetic frames: where a frame differs from the background,
// which fences that area touches, and the image cut down to them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "engine_probe.h"
#include "log_capture.h"
#include "reference_pass.h"

using testsupport::box;
using testsupport::EngineProbe;
using testsupport::Fence;
using testsupport::hostConfig;
using testsupport::LogCapture;

namespace {

constexpr int kW = 240, kH = 200;

// A background that equals the blurred grey image of a uniform frame of level
// `level`, except in the given rectangles, where it is black: the change mask is then
// exactly those rectangles.
cv::Mat maskedBackground(int level, const std::vector<cv::Rect> &changed) {
    cv::Mat bg(kH, kW, CV_8UC1, cv::Scalar(level));
    for (const auto &r : changed) bg(r).setTo(0);
    return bg;
}

cv::Mat uniformFrame(int level) { return cv::Mat(kH, kW, CV_8UC3, cv::Scalar::all(level)); }

void expectRect(const Object &o, const cv::Rect &expected) {
    EXPECT_EQ(o.rect, cv::Rect_<float>(expected)) << "got " << o.rect;
}

}  // namespace

TEST(SceneChange, BackgroundIsTheBlurredGreyWithTheFirstChannelAsBlue) {
    EngineProbe engine(hostConfig(kW, kH));
    const struct {
        cv::Scalar pixel;
        int grey;
    } cases[] = {{{255, 0, 0}, 29}, {{0, 255, 0}, 150}, {{0, 0, 255}, 76}, {{90, 90, 90}, 90}};
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.pixel);
        const cv::Mat frame(kH, kW, CV_8UC3, c.pixel);
        const cv::Mat before = frame.clone();
        const cv::Mat bg = engine.__getBackgroundImg(frame);
        ASSERT_EQ(bg.type(), CV_8UC1);
        ASSERT_EQ(bg.size(), frame.size());
        EXPECT_EQ(cv::countNonZero(bg != c.grey), 0);
        EXPECT_EQ(cv::norm(frame, before, cv::NORM_INF), 0);
    }
    // The 7x7 blur spreads a single bright pixel over its neighbourhood and no further.
    cv::Mat dot(kH, kW, CV_8UC3, cv::Scalar::all(0));
    dot.at<cv::Vec3b>(100, 100) = cv::Vec3b(255, 255, 255);
    const cv::Mat bg = engine.__getBackgroundImg(dot);
    EXPECT_GT(bg.at<uchar>(103, 100), 0);
    EXPECT_EQ(bg.at<uchar>(104, 100), 0);
    EXPECT_LT(bg.at<uchar>(100, 100), 255);
}

TEST(SceneChange, ResidualArea) {
    const cv::Rect none(0, 0, 0, 0);
    struct Case {
        const char *name;
        int level;                       // of the uniform frame
        std::vector<cv::Rect> changed;   // black in the background
        cv::Rect expected;
    } cases[] = {
        {"identical frame", 100, {}, none},
        {"61x61 blob: contour area exactly 3600", 100, {{50, 40, 61, 61}}, {20, 10, 121, 121}},
        {"60x60 blob: 3481, below the minimum", 100, {{50, 40, 60, 60}}, none},
        {"top-left corner clamps at 0", 100, {{0, 0, 70, 70}}, {0, 0, 100, 100}},
        {"bottom-right corner clamps at the configured size", 100,
         {{kW - 70, kH - 70, 70, 70}}, {kW - 100, kH - 100, 100, 100}},
        {"two blobs: the larger wins", 100, {{10, 10, 70, 70}, {140, 90, 90, 90}},
         {110, 60, 130, 140}},
        {"gap of 10 pixels is closed into one region", 100, {{20, 40, 40, 80}, {70, 40, 40, 80}},
         {0, 10, 140, 140}},
        {"gap of 11 pixels is not: two regions below the minimum", 100,
         {{20, 40, 40, 80}, {71, 40, 40, 80}}, none},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EngineProbe engine(hostConfig(kW, kH));
        expectRect(engine.__getResidualArea(uniformFrame(c.level), maskedBackground(c.level, c.changed)),
                   c.expected);
    }
}

TEST(SceneChange, ADifferenceOfThirtyIsNoChangeThirtyOneIs) {
    EngineProbe engine(hostConfig(kW, kH));
    const cv::Mat black = engine.__getBackgroundImg(uniformFrame(0));
    expectRect(engine.__getResidualArea(uniformFrame(30), black), {0, 0, 0, 0});
    expectRect(engine.__getResidualArea(uniformFrame(31), black), {0, 0, kW, kH});
    // The same holds against a bright background, downwards.
    const cv::Mat bright = engine.__getBackgroundImg(uniformFrame(200));
    expectRect(engine.__getResidualArea(uniformFrame(170), bright), {0, 0, 0, 0});
    expectRect(engine.__getResidualArea(uniformFrame(169), bright), {0, 0, kW, kH});
}

TEST(SceneChange, ChangedAreaIsTheLargestRegionOfTheWholeMask) {
    // Random changed shapes (cut by the edges, touching, nested, of equal size) on two
    // frame sizes in turn, so the working images change size too, against the contour
    // search over the whole mask.
    EngineProbe engine;
    cv::RNG rng(5);
    for (int round = 0; round < 60; ++round) {
        SCOPED_TRACE(round);
        const cv::Size size = round % 2 == 0 ? cv::Size(kW, kH) : cv::Size(333, 171);
        engine.useConfig(hostConfig(size.width, size.height));
        cv::Mat background(size, CV_8UC1, cv::Scalar(120));
        const int shapes = rng.uniform(0, 6);
        for (int k = 0; k < shapes; ++k) {
            const cv::Point at(rng.uniform(-30, size.width + 10), rng.uniform(-30, size.height + 10));
            const int extent = rng.uniform(4, 90);
            if (k % 2 == 0)
                cv::circle(background, at, extent / 2, cv::Scalar(rng.uniform(0, 100)), cv::FILLED);
            else
                cv::rectangle(background, cv::Rect(at, cv::Size(extent, rng.uniform(4, 90))), cv::Scalar(0),
                              cv::FILLED);
        }
        if (round % 5 == 0) {  // two equal squares: the first in raster order wins
            background(cv::Rect(150, 95, 70, 70)).setTo(0);
            background(cv::Rect(20, 90, 70, 70)).setTo(0);
        }
        const cv::Mat frame(size, CV_8UC3, cv::Scalar::all(120));
        const cv::Rect expected = testsupport::residualBox(testsupport::blurredGrey(frame), background);
        expectRect(engine.__getResidualArea(frame, background), expected);
    }
}

TEST(SceneChange, RegionCutFlagsTouchedFencesAndBlacksOutTheRest) {
    // Fence 0 is touched by the change, fence 1 only meets it along an edge, fence 2 lies
    // elsewhere.
    const std::vector<Object> fences = {box(0, 0, 100, 100), box(150, 0, 90, 100),
                                        box(0, 150, 240, 50)};
    const Object residual = box(60, 20, 90, 60);  // x 60..150: ends where fence 1 begins
    cv::Mat frame(kH, kW, CV_8UC3);
    cv::randu(frame, cv::Scalar::all(1), cv::Scalar::all(255));  // nothing black

    EngineProbe engine(hostConfig(kW, kH));
    LogCapture log;
    cv::Mat out = cv::Mat::zeros(frame.size(), frame.type());
    EXPECT_EQ(engine.extractRoiRegions(frame, out, fences, residual), (std::vector<int>{1, 0, 0}));
    EXPECT_TRUE(log.records().empty());

    cv::Mat keep(frame.size(), CV_8UC1, cv::Scalar(0));
    keep(cv::Rect(60, 20, 90, 60)).setTo(255);
    keep(cv::Rect(0, 0, 100, 100)).setTo(255);
    cv::Mat expected = cv::Mat::zeros(frame.size(), frame.type());
    frame.copyTo(expected, keep);
    EXPECT_EQ(cv::norm(out, expected, cv::NORM_INF), 0);

    // Handed an empty image, it makes the all-zero one itself, and only when it copies.
    cv::Mat made;
    EXPECT_EQ(engine.extractRoiRegions(frame, made, fences, residual), (std::vector<int>{1, 0, 0}));
    EXPECT_EQ(cv::norm(made, expected, cv::NORM_INF), 0);
    cv::Mat untouched;
    EXPECT_EQ(engine.extractRoiRegions(frame, untouched, fences, box(110, 110, 20, 20)),
              (std::vector<int>{0, 0, 0}));
    EXPECT_TRUE(untouched.empty());
}

TEST(SceneChange, EmptyResidualLeavesTheImageAndFlagsAlone) {
    EngineProbe engine(hostConfig(kW, kH));
    LogCapture log;
    const cv::Mat frame = uniformFrame(80);
    cv::Mat out(kH, kW, CV_8UC3, cv::Scalar::all(7));
    const std::vector<Object> fences = {box(0, 0, kW, kH), box(0, 0, kW, kH), box(0, 0, kW, kH)};
    for (const Object &residual : {box(0, 0, 0, 0), box(10, 10, 0, 50), box(10, 10, 50, 0)}) {
        log.clear();
        EXPECT_EQ(engine.extractRoiRegions(frame, out, fences, residual), (std::vector<int>{0, 0, 0}));
        EXPECT_EQ(log.messages(ZVLOG_WARN), std::vector<std::string>{"#AI# residualAreaBox is empty"});
        EXPECT_EQ(cv::countNonZero(out.reshape(1) != 7), 0);
    }
}

TEST(SceneChange, ChangeTouchingNoFenceCopiesNothing) {
    EngineProbe engine(hostConfig(kW, kH));
    const cv::Mat frame = uniformFrame(80);
    cv::Mat out = cv::Mat::zeros(frame.size(), frame.type());
    const std::vector<Object> fences = {box(0, 0, 50, 50), box(200, 0, 40, 40), box(0, 180, 20, 20)};
    EXPECT_EQ(engine.extractRoiRegions(frame, out, fences, box(100, 100, 60, 60)),
              (std::vector<int>{0, 0, 0}));
    EXPECT_EQ(cv::countNonZero(out.reshape(1)), 0);
}

TEST(SceneChange, FencesBeyondTheFrameAreClippedReversedOnesNeverOverlap) {
    EngineProbe engine(hostConfig(kW, kH));
    cv::Mat frame(kH, kW, CV_8UC3);
    cv::randu(frame, cv::Scalar::all(1), cv::Scalar::all(255));
    const Object residual = box(100, 80, 60, 60);
    const std::vector<Object> fences = {
        box(-500, -500, 2000, 2000),  // reaches far past every edge
        box(200, 150, -150, 50),      // Left 200 > Right 50: negative width over the change
        box(160, 140, -40, -40),      // both extents negative
    };
    cv::Mat out = cv::Mat::zeros(frame.size(), frame.type());
    EXPECT_EQ(engine.extractRoiRegions(frame, out, fences, residual), (std::vector<int>{1, 0, 0}));
    EXPECT_EQ(cv::norm(out, frame, cv::NORM_INF), 0);  // the whole frame, clipped
}
