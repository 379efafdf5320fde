// A real network through the host runtime: its scores can be worked out by hand
// from the input, so they show that the runtime reads the window exactly as the
// engine lays it out.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "earshot_api.h"
#include "event_recorder.h"
#include "feature_inference.h"
#include "rknn_host.h"
#include "sound_fixture.h"
#include "stream_capture.h"

using namespace testsupport;

namespace {

// Classes that may appear in the expected events; a top-ranked class outside this list is dropped.
constexpr int kReportable[] = {23, 24, 25, 26, 74, 78, 80, 323, 324, 325, 395, 396, 397, 398, 399, 400};

// The network of data/make_tiny_tagger.py, worked out in double precision.
std::vector<double> expectedScores(const Frames &window) {
    std::vector<double> scores(kClasses);
    // The first 501 scores each follow the mean of one frame: 64 values of 10 sum to 640 and give
    // 0.7 + 0.01 * 10 = 0.8.
    for (int t = 0; t < kWindowFrames; ++t) {
        double sum = 0.0;
        for (float v : window[static_cast<size_t>(t)]) sum += v;
        scores[static_cast<size_t>(t)] = 0.7 + 0.01 * sum / kBins;
    }
    // The remaining 527 - 501 = 26 scores follow the mean over time of values 0 to 25, so class
    // 501 belongs to value 0 and class 526 to value 25. Values 26 to 63 count only in the frame
    // scores.
    for (int b = 0; b < kClasses - kWindowFrames; ++b) {
        double sum = 0.0;
        for (int t = 0; t < kWindowFrames; ++t) sum += window[static_cast<size_t>(t)][static_cast<size_t>(b)];
        scores[static_cast<size_t>(kWindowFrames + b)] = 0.7 + 0.01 * sum / kWindowFrames;
    }
    return scores;
}

class TinyNetwork : public ::testing::Test {
protected:
    void SetUp() override {
        writeFile(models.file("cedmini5s.rknn"), readFile(TINY_TAGGER_ONNX));
        writeFile(models.file("clszh.txt"), numberedLabels());
    }
    // Runs after the test body's locals are gone, so a context still alive by then was not
    // released.
    void TearDown() override { EXPECT_EQ(rknn_host_live_contexts(), 0); }

    std::string path() const { return models.path() + "/"; }
    TempDir models;
};

TEST_F(TinyNetwork, ScoresFollowTheFrameLayout) {
    // Distinct values everywhere: frame t, value b holds a mix of both.
    Frames window(kWindowFrames, std::vector<float>(kBins));
    // For t = 3 and b = 8 this is 199 % 101 = 98, less 50, plus 1, which makes 49.
    for (int t = 0; t < kWindowFrames; ++t)
        for (int b = 0; b < kBins; ++b)
            window[static_cast<size_t>(t)][static_cast<size_t>(b)] =
                static_cast<float>((t * 37 + b * 11) % 101) - 50.0f + static_cast<float>(b) / 8.0f;

    AudioRecognitionImpl network;
    StreamCapture capture;
    ASSERT_EQ(network.LoadModel(path().c_str()), 0);
    std::vector<float> scores;
    network.Forward(window, scores);
    // Gives the real output back before the checks, so that their failure messages go straight to
    // it.
    capture.stop();

    const std::vector<double> expected = expectedScores(window);
    ASSERT_EQ(scores.size(), expected.size());
    for (size_t c = 0; c < scores.size(); ++c) EXPECT_NEAR(scores[c], expected[c], 1e-4) << "class " << c;
}

TEST_F(TinyNetwork, BurstOfNoiseIsReportedThroughTheEngine) {
    const std::vector<int16_t> audio = burstWindow();

    // What the engine should report, from the reference features.
    const std::vector<double> expected = expectedScores(referenceFeatures(audio));
    std::vector<int> order(kClasses);
    for (int c = 0; c < kClasses; ++c) order[static_cast<size_t>(c)] = c;
    // Ranks the classes by falling score; the stable sort leaves equal scores in class order.
    std::stable_sort(order.begin(), order.end(),
                     [&](int a, int b) { return expected[static_cast<size_t>(a)] > expected[static_cast<size_t>(b)]; });
    std::vector<int> expectedEvents;
    for (int r = 0; r < 3; ++r) {
        const int c = order[static_cast<size_t>(r)];
        if (expected[static_cast<size_t>(c)] >= 0.1 && std::count(std::begin(kReportable), std::end(kReportable), c))
            expectedEvents.push_back(c);
    }
    // Pins the expectation itself, so that a change in the burst or the features cannot turn the
    // comparison below into one of empty lists.
    ASSERT_EQ(expectedEvents, (std::vector<int>{324, 325, 323}));

    EventRecorder recorder;
    StreamCapture capture;
    ASSERT_EQ(InitEngine(0, kBlock, path().c_str(), &recorder), 0);
    feed(audio);
    ASSERT_TRUE(recorder.waitForEvents(expectedEvents.size()));
    // The engine is stopped before the events are read, so the size check also catches an event
    // beyond the three expected.
    ASSERT_EQ(DeInitEngine(), 0);
    capture.stop();

    const auto events = recorder.events();
    ASSERT_EQ(events.size(), expectedEvents.size());
    for (size_t i = 0; i < events.size(); ++i) {
        EXPECT_EQ(events[i].classIndex, expectedEvents[i]);
        EXPECT_NEAR(events[i].score, expected[static_cast<size_t>(expectedEvents[i])], 1e-4);
    }
}

}  // namespace
