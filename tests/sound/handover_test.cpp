// How audio passes from the host's thread to the decoding thread: when a window is
// analysed, what it holds, and how the thread is stopped. No assertion depends on
// timing: every wait is for an event, a line, or the end of a call.
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "earshot_api.h"
#include "event_recorder.h"
#include "rknn_host.h"
#include "sound_fixture.h"
#include "stream_capture.h"

using namespace testsupport;

namespace {

const std::string kResetLine = "=============reset on============\n";
const std::string kEndedLine = "### __Forward LINE_124\n";

// Keeps what the network was handed and what the runtime had done at the moment
// of each Notify, taken on the decoding thread.
class InputSpy {
public:
    explicit InputSpy(EventRecorder &recorder) {
        recorder.onNotify([this](int, float) {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_inputs.push_back(lastEngineInput());
            m_traces.push_back(runtimeTrace());
        });
    }
    std::vector<float> input(size_t i) const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_inputs.at(i);
    }
    std::string trace(size_t i) const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_traces.at(i);
    }

private:
    mutable std::mutex m_mutex;
    std::vector<std::vector<float>> m_inputs;
    std::vector<std::string> m_traces;
};

class Handover : public ::testing::Test {
protected:
    void TearDown() override { stopEngine(); }

    void start(const SoundModelDir &dir, int blockLength) {
        ASSERT_EQ(InitEngine(0, blockLength, dir.path().c_str(), &recorder), 0);
        rknn_host_trace_reset();
    }

    EventRecorder recorder;
    InputSpy spy{recorder};
};

TEST_F(Handover, WindowIsAnalysedOnlyOnceItsLastFrameIsQueued) {
    // Blocks of one frame shift: after n blocks, n - 3 frames are queued.
    const int block = 160;
    const std::vector<int16_t> audio = noise(504 * block, 11);
    const std::vector<int16_t> first500(audio.begin(), audio.end() - block);
    const std::vector<int16_t> last(audio.end() - block, audio.end());
    SoundModelDir dir{{scoresWith({{23, 0.9f}})}};
    StreamCapture capture;
    start(dir, block);

    feed(first500, block);
    EXPECT_EQ(countOf(runtimeTrace(), "inputs_set="), 0);
    feed(last, block);
    ASSERT_TRUE(recorder.waitForEvents(1));

    // One run, on exactly the 501 frames of this audio, the last of which needed
    // the last block.
    EXPECT_EQ(countOf(spy.trace(0), "run="), 1);
    EXPECT_EQ(spy.input(0), networkInput(referenceFeatures(audio)));
}

TEST_F(Handover, AfterAReportTheNextWindowHoldsOnlyLaterAudio) {
    SoundModelDir dir{{scoresWith({{23, 0.9f}}), scoresWith({{24, 0.9f}})}};
    // 55 blocks make 547 frames: a window and 46 frames (plus samples) more, all
    // queued before the report, which must discard them.
    const std::vector<int16_t> before = windowAudio(21, 55);
    const std::vector<int16_t> after = windowAudio(22);
    StreamCapture capture;
    start(dir, kBlock);

    recorder.closeGate();
    feed(before);
    ASSERT_TRUE(recorder.waitForEvents(1));
    recorder.openGate();
    ASSERT_TRUE(capture.waitFor(StreamCapture::Out, kResetLine));
    feed(after);
    ASSERT_TRUE(recorder.waitForEvents(2));

    EXPECT_EQ(spy.input(0), networkInput(referenceFeatures(before)));
    EXPECT_EQ(spy.input(1), networkInput(referenceFeatures(after)));
    EXPECT_EQ(recorder.events()[1].classIndex, 24);
}

TEST_F(Handover, AWindowWithoutReportLeavesTheRestQueued) {
    SoundModelDir dir{{scoresWith({}), scoresWith({{24, 0.9f}})}};
    // 101 blocks make 1007 frames: the second window is frames 501 to 1001.
    const std::vector<int16_t> audio = windowAudio(31, 101);
    StreamCapture capture;
    start(dir, kBlock);

    feed(audio);
    ASSERT_TRUE(recorder.waitForEvents(1));
    EXPECT_EQ(recorder.events()[0].classIndex, 24);
    EXPECT_EQ(spy.input(0), networkInput(referenceFeatures(audio), kWindowFrames));
}

TEST_F(Handover, DeInitWhileTheThreadWaitsForAudioEndsItsWait) {
    SoundModelDir dir{{scoresWith({{23, 0.9f}})}};
    StreamCapture capture;
    start(dir, kBlock);
    feed(windowAudio(41));
    ASSERT_TRUE(recorder.waitForEvents(1));
    // After the reset line the thread goes straight back to waiting for frames.
    ASSERT_TRUE(capture.waitFor(StreamCapture::Out, kResetLine));
    feed(windowAudio(42, 20));  // some audio, not a window

    ASSERT_EQ(DeInitEngine(), 0);
    capture.stop();
    const std::string out = capture.out();
    const size_t reset = out.find(kResetLine);
    const size_t ended = out.find(kEndedLine);
    const size_t success = out.find("[DEBUG] earshot_v1: DeInitEngine: DeInit EARSHOT success!\n");
    ASSERT_NE(ended, std::string::npos);
    EXPECT_LT(reset, ended);
    EXPECT_LT(ended, success);
    EXPECT_EQ(countOf(out, kEndedLine), 1);
    EXPECT_EQ(recorder.events().size(), 1u);
    EXPECT_EQ(rknn_host_live_contexts(), 0);
}

}  // namespace
