// What the classifier reports of a window, through the exported functions: the
// fixture network answers each window with chosen scores.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "earshot_api.h"
#include "event_recorder.h"
#include "rknn_host.h"
#include "sound_fixture.h"
#include "stream_capture.h"

using namespace testsupport;

namespace {

const std::string kResetLine = "=============reset on============\n";
const std::string kResetRecord = "[DEBUG] sed_impl: __Forward: REGOK reset buff.\n";

// The lines of text that begin with one of the prefixes, in order.
std::string linesStartingWith(const std::string &text, const std::vector<std::string> &prefixes) {
    std::istringstream in(text);
    std::string line, picked;
    while (std::getline(in, line))
        for (const auto &prefix : prefixes)
            if (line.compare(0, prefix.size(), prefix) == 0) picked += line + "\n";
    return picked;
}

struct Case {
    const char *name;
    std::vector<std::pair<int, float>> scores;
    std::vector<std::pair<int, float>> events;  // expected, in order
    std::string resultLines;
    std::string errorLines;  // "Unable to open file" and "Index out of range" lines
    const char *labels = nullptr;  // null: numbered labels for every class
    bool labelFile = true;
    bool trailingSlash = true;
};

// How many whole lines of text are `line` (given with its newline).
int linesEqualTo(const std::string &text, const std::string &line) {
    int n = 0;
    for (size_t at = 0; at < text.size();) {
        const size_t end = text.find('\n', at);
        if (end == std::string::npos) break;
        if (text.compare(at, end + 1 - at, line) == 0) ++n;
        at = end + 1;
    }
    return n;
}

const float kJustBelow = std::nextafter(0.1f, 0.0f);

// A label file exercising the line rules: a line without a blank takes no index,
// only the first blank separates, carriage returns stay, the last line has no newline.
const char *const kOddLabels =
    "0 a\n1 b\n2 c\n3 d\n4 e\n5 f\n6 g\n7 h\n8 i\n9 j\n10 k\n11 l\n12 m\n13 n\n14 o\n15 p\n16 q\n"
    "17 r\n18 s\n19 t\n20 u\nno_blank_here\n21 v\n22 \xe7\x8b\x97\xe5\x8f\xab\r\n"
    "23  two  blanks\r\n\n24 last line";

std::vector<Case> cases() {
    std::vector<Case> c;
    c.push_back({"BelowThreshold", {{23, 0.09f}}, {}, "", ""});
    c.push_back({"ExactlyThreshold", {{23, 0.1f}}, {{23, 0.1f}}, "Result 1: Score: 0.100000, Label: label23\n", ""});
    c.push_back({"FloatBelowThreshold", {{23, kJustBelow}}, {}, "", ""});
    c.push_back({"ReportableFourth", {{1, 0.9f}, {2, 0.8f}, {3, 0.7f}, {24, 0.6f}}, {}, "", ""});
    c.push_back({"NonReportableTopKeepsPlace",
                 {{5, 0.9f}, {25, 0.8f}},
                 {{25, 0.8f}},
                 "Result 2: Score: 0.800000, Label: label25\n",
                 ""});
    c.push_back({"TwoReportableInScoreOrder",
                 {{24, 0.5f}, {323, 0.7f}, {7, 0.6f}},
                 {{323, 0.7f}, {24, 0.5f}},
                 "Result 1: Score: 0.700000, Label: label323\nResult 3: Score: 0.500000, Label: label24\n",
                 ""});
    c.push_back({"TiesAtCutOffKeepLowerIndex",
                 {{26, 0.5f}, {25, 0.5f}, {24, 0.5f}, {23, 0.5f}},
                 {{23, 0.5f}, {24, 0.5f}, {25, 0.5f}},
                 "Result 1: Score: 0.500000, Label: label23\nResult 2: Score: 0.500000, Label: label24\n"
                 "Result 3: Score: 0.500000, Label: label25\n",
                 ""});
    c.push_back({"StopsAtFirstScoreBelowThreshold",
                 {{400, 0.5f}, {399, 0.05f}, {398, 0.04f}},
                 {{400, 0.5f}},
                 "Result 1: Score: 0.500000, Label: label400\n",
                 ""});
    Case missing{"MissingLabelFile", {{23, 0.9f}}, {}, "", "Unable to open file\nIndex out of range: 23\n"};
    missing.labelFile = false;
    c.push_back(missing);
    Case shortList{"IndexBeyondLabels",
                   {{323, 0.9f}, {23, 0.5f}},
                   {{23, 0.5f}},
                   "Result 2: Score: 0.500000, Label: label23\n",
                   "Index out of range: 323\n"};
    shortList.labels = "";  // replaced below by 100 numbered labels
    c.push_back(shortList);
    Case noSlash{"DirectoryWithoutSlash", {{23, 0.9f}}, {}, "", "Unable to open file\nIndex out of range: 23\n"};
    noSlash.trailingSlash = false;
    c.push_back(noSlash);
    Case odd{"LabelFileLineRules",
             {{23, 0.9f}, {24, 0.8f}, {22, 0.7f}},
             {{23, 0.9f}, {24, 0.8f}},
             "Result 1: Score: 0.900000, Label:  two  blanks\r\nResult 2: Score: 0.800000, Label: last line\n",
             ""};
    odd.labels = kOddLabels;
    c.push_back(odd);
    return c;
}

class Reporting : public ::testing::TestWithParam<Case> {
protected:
    void SetUp() override { rknn_host_trace_reset(); }
    void TearDown() override { stopEngine(); }
};

TEST_P(Reporting, OneWindow) {
    const Case &c = GetParam();
    std::string labels = c.labels == nullptr ? numberedLabels() : c.labels;
    if (c.labels != nullptr && labels.empty()) labels = numberedLabels(100);
    SoundModelDir dir(soundModel({scoresWith(c.scores)}), c.labelFile ? labels.c_str() : nullptr);
    const std::string path = c.trailingSlash ? dir.path() : dir.dir().path();

    EventRecorder recorder;
    StreamCapture capture;
    ASSERT_EQ(InitEngine(0, kBlock, path.c_str(), &recorder), 0);
    feed(windowAudio(1));
    // Once the network has the window, stopping the engine lets that window finish.
    // A window that reports is waited for to its end, so that the stop's own
    // record cannot fall between the reset record and its line.
    ASSERT_TRUE(capture.waitFor(StreamCapture::Err, "Inference now \n"));
    if (!c.events.empty()) {
        ASSERT_TRUE(capture.waitFor(StreamCapture::Out, kResetLine));
    }
    ASSERT_EQ(DeInitEngine(), 0);
    capture.stop();

    std::vector<std::pair<int, float>> events;
    for (const auto &event : recorder.events()) events.emplace_back(event.classIndex, event.score);
    EXPECT_EQ(events, c.events);
    EXPECT_EQ(linesStartingWith(capture.out(), {"Result "}), c.resultLines);
    EXPECT_EQ(linesStartingWith(capture.err(), {"Unable to open file", "Index out of range: "}), c.errorLines);
    const int resets = c.events.empty() ? 0 : 1;
    EXPECT_EQ(countOf(capture.out(), kResetRecord + kResetLine), resets);
    EXPECT_EQ(countOf(capture.out(), kResetLine), resets);
}

INSTANTIATE_TEST_SUITE_P(Windows, Reporting, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<Case> &info) { return std::string(info.param.name); });

// The host writes its own lines from its own threads while windows report; the
// engine's lines must still arrive whole.
TEST(ReportingLines, StayWholeWhileTheHostWritesToTheSameStreams) {
    constexpr int kWindows = 4;
    SoundModelDir dir{{scoresWith({{23, 0.9f}})}};
    EventRecorder recorder;
    StreamCapture capture;
    ASSERT_EQ(InitEngine(0, kBlock, dir.path().c_str(), &recorder), 0);

    std::atomic<bool> done{false};
    std::thread host([&] {
        while (!done) {
            printf("host line\n");
            fprintf(stderr, "host line\n");
        }
    });
    bool reported = true;
    for (int i = 0; i < kWindows && reported; ++i) {
        feed(windowAudio(60 + i));
        // The next window's audio goes in after the reset, which discards what
        // was queued before it.
        reported = recorder.waitForEvents(i + 1) &&
                   capture.waitFor(StreamCapture::Out, "=============reset on============", i + 1);
    }
    done = true;
    host.join();
    ASSERT_TRUE(reported);
    stopEngine();
    capture.stop();

    EXPECT_EQ(linesEqualTo(capture.out(), kResetLine), kWindows);
    EXPECT_EQ(linesEqualTo(capture.out(), "Result 1: Score: 0.900000, Label: label23\n"), kWindows);
    EXPECT_EQ(linesEqualTo(capture.err(), "Inference now \n"), kWindows);
}

// A runtime call that fails leaves the previous window's scores in the network's
// buffer; the window must report nothing rather than the previous event again.
class FailingWindow : public ::testing::TestWithParam<const char *> {
protected:
    void TearDown() override { stopEngine(); }
};

TEST_P(FailingWindow, ReportsNothingAndTheNextWindowWorks) {
    const std::string call = GetParam();
    rknn_fixture::Model model = soundModel({scoresWith({{23, 0.9f}})});
    model.failure = {call, RKNN_ERR_FAIL, 1, 1};  // the second window's call fails
    SoundModelDir dir(model, numberedLabels().c_str());
    EventRecorder recorder;
    StreamCapture capture;
    ASSERT_EQ(InitEngine(0, kBlock, dir.path().c_str(), &recorder), 0);

    feed(windowAudio(1));
    ASSERT_TRUE(recorder.waitForEvents(1));
    ASSERT_TRUE(capture.waitFor(StreamCapture::Out, kResetLine));
    feed(windowAudio(2));
    const std::string record = "[ERROR] audiotag: Forward: rknn_" + call + " fail! ret=-1\n";
    ASSERT_TRUE(capture.waitFor(StreamCapture::Err, record));
    feed(windowAudio(3));
    ASSERT_TRUE(recorder.waitForEvents(2));
    ASSERT_EQ(DeInitEngine(), 0);
    capture.stop();

    EXPECT_EQ(recorder.events().size(), 2u);
    EXPECT_EQ(countOf(capture.out(), "Result 1: "), 2);
    EXPECT_EQ(countOf(capture.err(), "Inference now \n"), 3);
    EXPECT_EQ(countOf(capture.err(), record), 1);
}

INSTANTIATE_TEST_SUITE_P(Calls, FailingWindow, ::testing::Values("inputs_set", "run", "outputs_get"));

}  // namespace
