// The classifier object on its own, for what the engine never shows: a second
// load, a window to report with no callback, and how Decode ends.
#include <gtest/gtest.h>

#include <future>
#include <string>

#include "rknn_host.h"
#include "sed_impl.h"
#include "sound_fixture.h"
#include "stream_capture.h"

using namespace testsupport;

namespace {

TEST(Classifier, SecondLoadIsOnlyAWarning) {
    SoundModelDir dir;
    StreamCapture capture;
    {
        TzSed sed;
        ASSERT_EQ(sed.LoadModel(0, kBlock, dir.path().c_str()), 0);
        rknn_host_trace_reset();
        StreamCapture second;
        EXPECT_EQ(sed.LoadModel(0, kBlock, dir.path().c_str()), 0);
        second.stop();
        EXPECT_EQ(second.out(), "[WARN]  sed_impl: LoadModel: already inited!\n");
        EXPECT_EQ(runtimeTrace(), "");
        EXPECT_EQ(rknn_host_live_contexts(), 1);
    }
    EXPECT_EQ(rknn_host_live_contexts(), 0);
}

TEST(Classifier, EventWithoutCallbackIsAnErrorAndDecodeEndsWithOne) {
    SoundModelDir dir{{scoresWith({{23, 0.9f}})}};
    StreamCapture capture;
    TzSed sed;
    ASSERT_EQ(sed.LoadModel(0, kBlock, dir.path().c_str()), 0);
    auto decoding = std::async(std::launch::async, [&sed] { return sed.Decode(nullptr); });

    sed.AcceptWaveform(windowAudio(3));
    ASSERT_TRUE(capture.waitFor(StreamCapture::Err, "[ERROR] sed_impl: __Forward: m_pCallBack is null\n"));
    sed.EndDecode();
    const int ended = decoding.get();
    capture.stop();

    EXPECT_EQ(capture.out().find("Result "), std::string::npos);
    EXPECT_EQ(capture.out().find("reset on"), std::string::npos);
    // Decode usually is back in its wait for the next window when EndDecode comes:
    // the wait ends, the short window is not analysed, and Decode returns 1. If
    // EndDecode overtook it, Decode ends after the window with 0 and no such line.
    const bool waited = capture.out().find("### __Forward LINE_124\n") != std::string::npos;
    EXPECT_EQ(ended, waited ? 1 : 0);
}

}  // namespace
