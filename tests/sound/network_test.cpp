// The audio tagging network object against fixture networks: what it hands the
// runtime, what it returns, and how it fails.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstring>
#include <string>
#include <vector>

#include "feature_inference.h"
#include "rknn_host.h"
#include "sound_fixture.h"
#include "stream_capture.h"

using namespace testsupport;

namespace {

// Frame t holds t + b/100 at value b, so every position of the input is distinct.
Frames numberedFrames(size_t count = kWindowFrames) {
    Frames frames(count, std::vector<float>(kBins));
    for (size_t t = 0; t < count; ++t)
        for (int b = 0; b < kBins; ++b) frames[t][static_cast<size_t>(b)] = static_cast<float>(t) + b / 100.0f;
    return frames;
}

// Reads back the input the runtime last received for this network's context. The size check is an
// EXPECT because ASSERT cannot be used in a function that returns a value.
std::vector<float> handedInput(const AudioRecognitionImpl &network) {
    const std::vector<float> input = lastInput(EarshotProbe::context(network));
    EXPECT_EQ(input.size(), static_cast<size_t>(kWindowFrames * kBins));
    return input;
}

// The trace is cleared so that it holds this test's calls alone. TearDown runs after the locals of
// the test body are destroyed, so a context still live there was leaked by its network.
class Network : public ::testing::Test {
protected:
    void SetUp() override { rknn_host_trace_reset(); }
    void TearDown() override { EXPECT_EQ(rknn_host_live_contexts(), 0); }
};

TEST_F(Network, LoadsWithDoubledSeparatorAndScoresInClassOrder) {
    std::vector<float> scores(kClasses);
    // Each class gets a different score, 23 giving 0.023 for instance, so shifted or reordered
    // outputs cannot pass.
    for (int c = 0; c < kClasses; ++c) scores[static_cast<size_t>(c)] = static_cast<float>(c) / 1000.0f;
    SoundModelDir dir{{scores}};
    AudioRecognitionImpl network;
    StreamCapture capture;
    ASSERT_EQ(network.LoadModel(dir.path().c_str()), 0);
    std::vector<float> got;
    network.Forward(numberedFrames(), got);
    capture.stop();

    EXPECT_EQ(got, scores);
    // dir.path() already ends in a slash, so the logged name has two in a row; POSIX resolves them
    // as one and the file still opens.
    EXPECT_EQ(capture.out(), "[DEBUG] audiotag: LoadModel: load model name is " + dir.path() + "/cedmini5s.rknn\n\n");
    EXPECT_EQ(capture.err(), "Inference now \n");
    // Frame after frame, 64 values each, as float.
    EXPECT_EQ(handedInput(network), networkInput(numberedFrames()));
}

TEST_F(Network, ShortOrOverlongFramesStayInsideTheirSlot) {
    SoundModelDir dir;
    AudioRecognitionImpl network;
    StreamCapture capture;
    ASSERT_EQ(network.LoadModel(dir.path().c_str()), 0);
    std::vector<float> scores;
    // Fills the input buffer with known values, which show through wherever the next window writes
    // nothing.
    network.Forward(numberedFrames(), scores);

    Frames frames = numberedFrames();
    // The offset tells the windows apart: in frame 4, value 9 goes from 4.09 to 1004.09, while
    // value 10 keeps the earlier 4.10.
    for (auto &frame : frames)
        for (auto &value : frame) value += 1000.0f;
    frames[3].clear();                 // keeps the previous window's values
    frames[4].resize(10);              // only its first ten values change
    frames[500].resize(kBins + 50, 7.0f);  // the surplus is not written anywhere
    network.Forward(frames, scores);
    capture.stop();

    // Starts from the first window and adds the offset just where the second one had data, using
    // the same float addition, so exact equality holds.
    std::vector<float> expected = networkInput(numberedFrames());
    for (size_t t = 0; t < static_cast<size_t>(kWindowFrames); ++t)
        for (size_t b = 0; b < static_cast<size_t>(kBins); ++b)
            if (t != 3 && (t != 4 || b < 10)) expected[t * kBins + b] += 1000.0f;
    EXPECT_EQ(handedInput(network), expected);
    EXPECT_EQ(scores.size(), static_cast<size_t>(kClasses));
}

TEST_F(Network, NoFramesGiveNoScoresAndNoRun) {
    SoundModelDir dir{{scoresWith({{23, 0.9f}})}};
    AudioRecognitionImpl network;
    StreamCapture capture;
    ASSERT_EQ(network.LoadModel(dir.path().c_str()), 0);
    // Drops the calls made while loading, so an empty trace afterwards means that Forward made
    // none.
    rknn_host_trace_reset();
    // Starts with stale values, so an empty result proves that Forward clears the vector rather
    // than leaving it alone.
    std::vector<float> scores(5, 1.0f);
    network.Forward({}, scores);
    capture.stop();
    EXPECT_TRUE(scores.empty());
    EXPECT_EQ(capture.err(), "");
    EXPECT_EQ(runtimeTrace(), "");
}

TEST_F(Network, FailedRuntimeCallGivesNoScores) {
    for (const char *call : {"inputs_set", "run", "outputs_get"}) {
        SCOPED_TRACE(call);
        rknn_fixture::Model model = soundModel({scoresWith({{23, 0.9f}})});
        // The fixture lets the call succeed once, fail once and then work again, so only the
        // second of the three windows is hit.
        model.failure = {call, RKNN_ERR_TIMEOUT, 1, 1};
        SoundModelDir dir(model, nullptr);
        AudioRecognitionImpl network;
        StreamCapture capture;
        ASSERT_EQ(network.LoadModel(dir.path().c_str()), 0);
        std::vector<float> first, second, third;
        network.Forward(numberedFrames(), first);
        network.Forward(numberedFrames(), second);
        network.Forward(numberedFrames(), third);
        capture.stop();
        EXPECT_EQ(first, scoresWith({{23, 0.9f}}));
        EXPECT_TRUE(second.empty());
        EXPECT_EQ(third, first);
        // The progress line is written before the runtime calls, so the failed window has one too,
        // followed by its error.
        EXPECT_EQ(capture.err(), "Inference now \nInference now \n[ERROR] audiotag: Forward: rknn_" +
                                     std::string(call) + " fail! ret=-2\nInference now \n");
    }
}

TEST_F(Network, OutputsAreReleasedBeforeTheContextIsDestroyed) {
    SoundModelDir dir;
    {
        // The inner scope destroys the network before the trace is read, so the trace includes the
        // destroy call.
        AudioRecognitionImpl network;
        StreamCapture capture;
        ASSERT_EQ(network.LoadModel(dir.path().c_str()), 0);
        std::vector<float> scores;
        network.Forward(numberedFrames(), scores);
        network.Forward(numberedFrames(), scores);
    }
    const std::string trace = runtimeTrace();
    const size_t destroyed = trace.find("destroy=");
    ASSERT_NE(destroyed, std::string::npos);
    EXPECT_EQ(countOf(trace, "outputs_get=0"), 2);
    EXPECT_EQ(countOf(trace, "outputs_release=0"), 2);
    // Searching from the destroy entry onwards finds any release that came too late.
    EXPECT_EQ(trace.find("outputs_release", destroyed), std::string::npos);
}

TEST_F(Network, UnreadableNetworkFileIsRefusedByTheRuntime) {
    TempDir dir;
    writeFile(dir.file("cedmini5s.rknn"), "");
    TempDir nested;
    const std::string folder = nested.file("cedmini5s.rknn");
    // The directory bears the model's file name: on Linux, opening it for reading succeeds and the
    // failure only shows in fread.
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);

    // An empty image reaches the runtime as it is; a directory cannot be read.
    const struct {
        std::string modelDir;
        std::string readLine;
    } cases[] = {{dir.path(), ""}, {nested.path(), "fread " + folder + " fail!\n"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.modelDir);
        AudioRecognitionImpl network;
        StreamCapture capture;
        EXPECT_EQ(network.LoadModel(c.modelDir.c_str()), -1);
        capture.stop();
        const std::string load = "[DEBUG] audiotag: LoadModel: load model name is " + c.modelDir + "/cedmini5s.rknn\n\n";
        // Searching backwards from position 0 can match only at the start, so this is a prefix
        // test that leaves the runtime's error code open.
        EXPECT_EQ(capture.out().rfind(load + c.readLine + "rknn_init error! ret=", 0), 0u) << capture.out();
        // The network object is still in scope here, so the count shows that the failed load
        // itself left no context, not that the destructor removed one.
        EXPECT_EQ(rknn_host_live_contexts(), 0);
    }
}

}  // namespace
