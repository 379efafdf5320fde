// Engine lifecycle through the exported functions: arguments, states, return codes
// and the records each call writes.
#include <gtest/gtest.h>

#include <pthread.h>

#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include "earshot_api.h"
#include "event_recorder.h"
#include "rknn_host.h"
#include "sound_fixture.h"
#include "stream_capture.h"

using namespace testsupport;

namespace {

// Records are compared byte for byte, so the doubled newline at the end of this text and of the
// two other revision and load texts is part of what must match.
const std::string kRevision = "[DEBUG] earshot_v1: InitEngine: sdkRevision: 1.0.0.8\n\n";
const std::string kDeInitRevision = "[DEBUG] earshot_v1: DeInit DeInitEngine: sdkRevision: 1.0.0.8\n\n";
const std::string kInitSuccess = "[DEBUG] earshot_v1: InitEngine: Init EARSHOT success!\n";
const std::string kDeInitSuccess = "[DEBUG] earshot_v1: DeInitEngine: DeInit EARSHOT success!\n";
const std::string kNullCallback = "[ERROR] earshot_v1: InitEngine: earshot_v1: m_pCallBack is null\n";
const std::string kNotInited = "[ERROR] earshot_v1: IdentifyVoice: please init model first!\n";

std::string loadRecord(const std::string &dir) {
    return "[DEBUG] audiotag: LoadModel: load model name is " + dir + "/cedmini5s.rknn\n\n";
}

// The engine is reached through free functions and outlives a single call, so one test could leak
// into the next. TearDown runs before the members are destroyed, so the engine is stopped while
// the recorder it reports to still exists.
class EngineLifecycle : public ::testing::Test {
protected:
    // Clearing the trace lets a test read an empty runtimeTrace() as proof that its own calls
    // never reached the runtime.
    void SetUp() override { rknn_host_trace_reset(); }
    void TearDown() override { stopEngine(); }

    // Feeds one window of audio and waits for the event it must report.
    void expectEventFromWindow(EventRecorder &recorder, size_t eventsBefore, int classIndex) {
        feed(windowAudio(7));
        // A failed ASSERT leaves only this helper, not the calling test, but it does keep the
        // lookup below from running without the event. The old count doubles as the index of the
        // new event: with eventsBefore 1 the wait is for two events and the check reads
        // events()[1].
        ASSERT_TRUE(recorder.waitForEvents(eventsBefore + 1));
        EXPECT_EQ(recorder.events().at(eventsBefore).classIndex, classIndex);
    }

    // The model scores class 23 at 0.9, so an event for 23 identifies this model; tests that need
    // to tell two models apart give the other one class 24.
    SoundModelDir reporting{{scoresWith({{23, 0.9f}})}};
    EventRecorder recorder;
};

TEST_F(EngineLifecycle, NullCallbackIsRefusedBeforeAnythingElseEvenWhileRunning) {
    {
        StreamCapture capture;
        EXPECT_EQ(InitEngine(0, kBlock, reporting.path().c_str(), nullptr), -1);
        capture.stop();
        // Empty standard output shows that the callback is checked even before the revision
        // record, which the refusals with -2 and -4 do print.
        EXPECT_EQ(capture.out(), "");
        EXPECT_EQ(capture.err(), kNullCallback);
        EXPECT_EQ(runtimeTrace(), "");
    }

    StreamCapture capture;
    ASSERT_EQ(InitEngine(0, kBlock, reporting.path().c_str(), &recorder), 0);
    // This capture ends before the next one starts, so the records of the successful start stay
    // out of the text compared for the refused call.
    capture.stop();
    StreamCapture whileRunning;
    EXPECT_EQ(InitEngine(0, kBlock, reporting.path().c_str(), nullptr), -1);
    whileRunning.stop();
    EXPECT_EQ(whileRunning.out(), "");
    EXPECT_EQ(whileRunning.err(), kNullCallback);

    // The running engine is untouched and still reports to its own callback.
    StreamCapture quiet;
    expectEventFromWindow(recorder, 0, 23);
}

TEST_F(EngineLifecycle, NullModelDirectoryLeavesTheEngineIdle) {
    StreamCapture capture;
    EXPECT_EQ(InitEngine(0, kBlock, nullptr, &recorder), -2);
    std::vector<int16_t> block(kBlock, 100);
    // IdentifyVoice returns 0 both here and for an accepted block, so the return value cannot show
    // that the engine is idle. The error record checked below does.
    EXPECT_EQ(IdentifyVoice(block.data()), 0);
    capture.stop();

    EXPECT_EQ(capture.out(), kRevision);
    EXPECT_EQ(capture.err(), "[ERROR] earshot_v1: InitEngine: Load failed, bad model path (nil)\n" + kNotInited);
    EXPECT_EQ(runtimeTrace(), "");
}

struct LoadFailure {
    const char *name;
    const char *call;  // injected failure; null: the network file is missing
    // Number of matching calls that succeed before the failure strikes. The load makes three
    // queries, so "query" with skip 1 lets the count query pass and fails the input query.
    uint32_t skip;
    // Also the number expected after "ret=", except for the missing file, where the test replaces
    // the 0 with what rknn_init returns for no image.
    int code;
    const char *line;  // plain line and record text, without the code
};

class FailedLoad : public EngineLifecycle, public ::testing::WithParamInterface<LoadFailure> {};

TEST_P(FailedLoad, ReturnsMinus3WithoutThreadOrContextAndALaterInitSucceeds) {
    const LoadFailure &failure = GetParam();
    int code = failure.code;
    rknn_fixture::Model model = soundModel({scoresWith({{23, 0.9f}})});
    if (failure.call != nullptr) model.failure = {failure.call, failure.code, failure.skip, 0};
    SoundModelDir broken(model, numberedLabels().c_str());
    std::string expectedOut = kRevision + loadRecord(broken.path());
    if (failure.call == nullptr) {
        // Only the network file goes; the directory and the labels stay, so the path is accepted
        // and the failure comes from opening the file.
        std::remove(broken.dir().file("cedmini5s.rknn").c_str());
        rknn_context none = 0;
        code = rknn_init(&none, nullptr, 0, 0);  // what the runtime says to no image
        expectedOut += "fopen " + broken.path() + "/cedmini5s.rknn fail!\n";
        rknn_host_trace_reset();
    }
    // One text serves both streams: it stands bare on standard output and comes back on standard
    // error behind the LoadModel prefix, with one more newline.
    const std::string text = std::string(failure.line) + " ret=" + std::to_string(code) + "\n";
    expectedOut += text;

    StreamCapture capture;
    const int threadsBefore = threadCount();
    EXPECT_EQ(InitEngine(0, kBlock, broken.path().c_str(), &recorder), -3);
    EXPECT_EQ(threadCount(), threadsBefore);
    // In the query cases rknn_init has already succeeded, so zero live contexts means the failed
    // load destroyed the context it had opened.
    EXPECT_EQ(rknn_host_live_contexts(), 0);
    std::vector<int16_t> block(kBlock, 100);
    EXPECT_EQ(IdentifyVoice(block.data()), 0);
    capture.stop();

    EXPECT_EQ(capture.out(), expectedOut);
    // The errors appear from the innermost layer outwards, audiotag, then sed_impl, then
    // earshot_v1, followed by the record of the IdentifyVoice call made afterwards.
    EXPECT_EQ(capture.err(), "[ERROR] audiotag: LoadModel: " + text + "\n" +
                                 "[ERROR] sed_impl: LoadModel: m_pSpotter load model failed\n" +
                                 "[ERROR] earshot_v1: InitEngine: load module from mem failed\n" + kNotInited);

    StreamCapture quiet;
    ASSERT_EQ(InitEngine(0, kBlock, reporting.path().c_str(), &recorder), 0);
    expectEventFromWindow(recorder, 0, 23);
}

// The names become part of the test names, where googletest accepts only letters, digits and
// underscores, hence no spaces in them.
INSTANTIATE_TEST_SUITE_P(
    Causes, FailedLoad,
    ::testing::Values(LoadFailure{"MissingFile", nullptr, 0, 0, "rknn_init error!"},
                      LoadFailure{"Init", "init", 0, RKNN_ERR_MODEL_INVALID, "rknn_init error!"},
                      LoadFailure{"CountQuery", "query", 0, RKNN_ERR_CTX_INVALID, "rknn_query fail!"},
                      LoadFailure{"InputQuery", "query", 1, RKNN_ERR_PARAM_INVALID, "rknn_query error!"},
                      LoadFailure{"OutputQuery", "query", 2, RKNN_ERR_FAIL, "rknn_query fail!"}),
    [](const ::testing::TestParamInfo<LoadFailure> &info) { return std::string(info.param.name); });

TEST_F(EngineLifecycle, SecondInitKeepsTheRunningEngineAsItIs) {
    SoundModelDir other{{scoresWith({{24, 0.9f}})}};
    EventRecorder otherRecorder;
    StreamCapture quiet;
    ASSERT_EQ(InitEngine(0, kBlock, reporting.path().c_str(), &recorder), 0);
    quiet.stop();

    StreamCapture capture;
    // Each argument differs from the first call, so adopting a single one of them would show. With
    // 160 samples per block, for example, the 51 blocks would count as 8160 samples instead of
    // 81600, far short of the 80512 that 501 frames need.
    EXPECT_EQ(InitEngine(5, 160, other.path().c_str(), &otherRecorder), 0);
    capture.stop();
    EXPECT_EQ(capture.out(), kRevision + "[WARN]  earshot_v1: InitEngine: already inited!\n");
    EXPECT_EQ(capture.err(), "");

    // Old block length (a window is 51 blocks of 1600), old model, old callback.
    StreamCapture running;
    expectEventFromWindow(recorder, 0, 23);
    EXPECT_TRUE(otherRecorder.events().empty());
}

TEST_F(EngineLifecycle, DeInitWhenIdleOnlyTellsSo) {
    StreamCapture capture;
    // Stopping an idle engine returns 0 just as a real stop does, so only the error record tells
    // the two apart.
    EXPECT_EQ(DeInitEngine(), 0);
    capture.stop();
    EXPECT_EQ(capture.out(), kDeInitRevision);
    EXPECT_EQ(capture.err(), "[ERROR] earshot_v1: DeInitEngine: already deinited!\n");
}

TEST_F(EngineLifecycle, SessionRecordsAndCleanStop) {
    StreamCapture capture;
    const int threadsBefore = threadCount();
    ASSERT_EQ(InitEngine(0, kBlock, reporting.path().c_str(), &recorder), 0);
    EXPECT_EQ(threadCount(), threadsBefore + 1);
    EXPECT_EQ(rknn_host_live_contexts(), 1);
    EXPECT_EQ(DeInitEngine(), 0);
    // The count is read right after the call, so the decoding thread must have ended by the time
    // DeInitEngine returns.
    EXPECT_EQ(threadCount(), threadsBefore);
    EXPECT_EQ(rknn_host_live_contexts(), 0);
    capture.stop();

    // Whether the decoding thread had reached its wait for audio by then decides
    // whether the classifier's end-of-window line appears; the records are fixed.
    std::string out = capture.out();
    const std::string ended = "### __Forward LINE_124\n";
    // Only one occurrence is cut out, so a second end-of-window line would still fail the
    // comparison.
    if (out.find(ended) != std::string::npos) out.erase(out.find(ended), ended.size());
    EXPECT_EQ(out, kRevision + loadRecord(reporting.path()) + kInitSuccess + kDeInitRevision + kDeInitSuccess);
    EXPECT_EQ(capture.err(), "");
}

TEST_F(EngineLifecycle, InitAfterDeInitReportsFromANewThread) {
    StreamCapture quiet;
    ASSERT_EQ(InitEngine(0, kBlock, reporting.path().c_str(), &recorder), 0);
    expectEventFromWindow(recorder, 0, 23);
    ASSERT_EQ(DeInitEngine(), 0);
    ASSERT_EQ(InitEngine(0, kBlock, reporting.path().c_str(), &recorder), 0);
    // The recorder is not cleared between the sessions, so the second session has to deliver event
    // number two, at index 1.
    expectEventFromWindow(recorder, 1, 23);

    const auto events = recorder.events();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_NE(events[0].thread, events[1].thread);
    EXPECT_NE(events[0].thread, currentThread());
    EXPECT_NE(events[1].thread, currentThread());
}

TEST_F(EngineLifecycle, NegativeBlockLengthAndNullBlockAreRefused) {
    StreamCapture capture;
    EXPECT_EQ(InitEngine(0, -1, reporting.path().c_str(), &recorder), -4);
    // The empty trace shows that the block length is rejected before the model is loaded.
    EXPECT_EQ(runtimeTrace(), "");
    std::vector<int16_t> block(kBlock, 100);
    EXPECT_EQ(IdentifyVoice(block.data()), 0);
    capture.stop();
    EXPECT_EQ(capture.out(), kRevision);
    EXPECT_EQ(capture.err(), "[ERROR] earshot_v1: InitEngine: bad samples per block -1\n" + kNotInited);

    StreamCapture running;
    ASSERT_EQ(InitEngine(0, kBlock, reporting.path().c_str(), &recorder), 0);
    EXPECT_EQ(IdentifyVoice(nullptr), -1);
    EXPECT_TRUE(running.waitFor(StreamCapture::Err, "[ERROR] earshot_v1: IdentifyVoice: pcm is null\n"));
    // The refused call changed nothing: a window still makes an event.
    expectEventFromWindow(recorder, 0, 23);
}

// Makes every thread created with default attributes ask for more stack than the
// address space holds, so that creating one fails, while it lives. Three quarters
// of the whole address space, whatever the word size: no process has that free.
class ThreadsCannotStart {
public:
    ThreadsCannotStart() {
        // This call initialises m_saved itself. It has to come first, since the old defaults could
        // not be recovered once they are replaced.
        pthread_getattr_default_np(&m_saved);
        pthread_attr_t huge;
        pthread_attr_init(&huge);
        // Dividing first keeps the product in range. Multiplying first would wrap to the maximum
        // minus 2, and a quarter of that is only about a quarter of the address space.
        pthread_attr_setstacksize(&huge, std::numeric_limits<size_t>::max() / 4 * 3);
        pthread_setattr_default_np(&huge);
        pthread_attr_destroy(&huge);
    }
    ~ThreadsCannotStart() {
        pthread_setattr_default_np(&m_saved);
        pthread_attr_destroy(&m_saved);
    }

private:
    pthread_attr_t m_saved;
};

TEST_F(EngineLifecycle, ThreadThatCannotStartFailsInitCleanly) {
    StreamCapture capture;
    {
        // The guard changes a default of the whole process, so its block ends before the later
        // InitEngine call, which must be able to start its thread.
        ThreadsCannotStart noThreads;
        EXPECT_EQ(InitEngine(0, kBlock, reporting.path().c_str(), &recorder), -5);
    }
    // The model is loaded before the thread is created, as the load record below shows, so this
    // failure path has a context to release.
    EXPECT_EQ(rknn_host_live_contexts(), 0);
    std::vector<int16_t> block(kBlock, 100);
    EXPECT_EQ(IdentifyVoice(block.data()), 0);
    capture.stop();
    EXPECT_EQ(capture.out(), kRevision + loadRecord(reporting.path()));
    // The text is searched instead of compared because the number after "ret=" is left open.
    EXPECT_NE(capture.err().find("[ERROR] earshot_v1: InitEngine: create decode thread failed! ret="),
              std::string::npos);
    EXPECT_NE(capture.err().find(kNotInited), std::string::npos);

    StreamCapture quiet;
    ASSERT_EQ(InitEngine(0, kBlock, reporting.path().c_str(), &recorder), 0);
    expectEventFromWindow(recorder, 0, 23);
}

}  // namespace
