// sound-run --capture on a real ALSA device: an ALSA configuration of the test's own
// (in a private HOME, read as ~/.asoundrc) defines a capture device whose samples
// come from a raw file through ALSA's "file" plugin, over a "null" device. After the
// file the device gives silence, like a quiet room; it delivers faster than real
// time, and the runner holds it to the pace of a microphone (or --speed times that).
#include <gtest/gtest.h>

#include <sndfile.h>

#include <signal.h>

#include <algorithm>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "runner_fixture.h"
#include "temp_dir.h"

using namespace runnertest;
using testsupport::ChildProcess;
using testsupport::TempDir;
using namespace std::chrono_literals;

namespace {

struct Event {
    std::string start, end, classIndex;
    bool operator==(const Event &o) const { return start == o.start && end == o.end && classIndex == o.classIndex; }
};

std::ostream &operator<<(std::ostream &os, const Event &e) {
    return os << e.start << "-" << e.end << " class " << e.classIndex;
}

std::vector<Event> events(const std::string &out) {
    std::vector<Event> found;
    for (const auto &line : linesStartingWith(out, '{'))
        if (jsonField(line, "summary").empty())
            found.push_back({jsonField(line, "start"), jsonField(line, "end"), jsonField(line, "class")});
    return found;
}

class SoundCapture : public ::testing::Test {
protected:
    // The device "sample" plays `samples` (16 kHz mono) as its capture stream.
    void makeDevice(const std::vector<short> &samples) {
        const std::string raw = m_home.file("capture.raw");
        testsupport::writeFile(raw, std::string(reinterpret_cast<const char *>(samples.data()),
                                                samples.size() * sizeof(short)));
        testsupport::writeFile(m_home.file(".asoundrc"),
                               "pcm.sample {\n"
                               "  type file\n"
                               "  slave.pcm { type null }\n"
                               "  file \"/dev/null\"\n"
                               "  infile \"" + raw + "\"\n"
                               "  format \"raw\"\n"
                               "}\n");
    }
    std::vector<std::string> environment() const { return {"ZVLOG_LEVEL=error", "HOME=" + m_home.path()}; }

    TempDir m_home;
};

std::vector<short> readSamples(const std::string &path) {
    SF_INFO info{};
    SNDFILE *f = sf_open(path.c_str(), SFM_READ, &info);
    if (f == nullptr) return {};
    std::vector<short> samples(static_cast<size_t>(info.frames));
    samples.resize(static_cast<size_t>(sf_readf_short(f, samples.data(), info.frames)));
    sf_close(f);
    return samples;
}

TEST_F(SoundCapture, ReportsTheEventsOfTheSameAudioReadFromAFile) {
    const std::string wav = sourcePath("samples/alarms.wav");
    const std::vector<short> samples = readSamples(wav);
    ASSERT_EQ(samples.size(), 30u * 16000u);
    makeDevice(samples);
    const std::string models = sourcePath("models/sound");

    const ProcessResult file = runSound({"--models", models, "--json", "--speed", "5", wav});
    ASSERT_EQ(file.status, 0) << file.err;
    const ProcessResult captured = testsupport::runProcess(
        {SOUND_RUN, "--models", models, "--json", "--speed", "5", "--max-seconds", "30", "--capture", "sample"},
        environment());
    ASSERT_EQ(captured.status, 0) << captured.err;
    // After a window with an event the engine starts afresh from the audio that comes once
    // it has finished that window, which at five times real time is a matter of one or two
    // blocks of 100 ms, depending on the machine's load: later events may start up to two
    // blocks apart in the two runs. Their count, classes and window lengths are the same,
    // and the first event, which follows no other, is exactly the same.
    const std::vector<Event> fromFile = events(file.out), fromDevice = events(captured.out);
    ASSERT_FALSE(fromFile.empty()) << file.out;
    ASSERT_EQ(fromDevice.size(), fromFile.size()) << captured.out << file.out;
    EXPECT_EQ(fromDevice[0], fromFile[0]);
    for (size_t i = 0; i < fromFile.size(); ++i) {
        SCOPED_TRACE("event " + std::to_string(i) + ": " + captured.out + file.out);
        const Event &a = fromDevice[i], &b = fromFile[i];
        EXPECT_EQ(a.classIndex, b.classIndex);
        EXPECT_NEAR(std::stod(a.start), std::stod(b.start), 0.2001);
        EXPECT_NEAR(std::stod(a.end) - std::stod(a.start), std::stod(b.end) - std::stod(b.start), 0.0005);
    }
    const std::string summary = linesStartingWith(captured.out, '{').back();
    EXPECT_EQ(jsonField(summary, "audio_seconds"), "30.000") << summary;
    EXPECT_EQ(jsonField(summary, "device"), "sample");
    EXPECT_EQ(jsonField(summary, "overruns"), "0");
    EXPECT_EQ(jsonField(summary, "converted"), "false");
}

// A capture runs until it is interrupted; Ctrl-C gives the events so far and the
// summary. With the tiny network, a loud burst at 8.98 s is heard in the window of
// 5.010 s to 10.042 s.
TEST_F(SoundCapture, RunsUntilInterruptedThenSummarises) {
    std::vector<short> samples(12 * 16000, 0);
    std::mt19937 gen(7);
    std::normal_distribution<float> loud(0.0f, 0.6f * 32767);
    for (size_t i = static_cast<size_t>(8.98 * 16000); i < static_cast<size_t>(8.99 * 16000); ++i)
        samples[i] = static_cast<short>(std::max(-32768.0f, std::min(32767.0f, loud(gen))));
    makeDevice(samples);
    TempDir models;
    writeTinySoundModels(models.path());

    const std::string burstWindow = "event     5.010 s -    10.042 s  class ";
    ChildProcess run({SOUND_RUN, "--models", models.path(), "--speed", "20", "--capture", "sample"}, environment());
    ASSERT_TRUE(run.waitForOutput(burstWindow, 60s)) << run.err();
    // On into the silence after the file's end (12 s of audio take 0.6 s here).
    std::this_thread::sleep_for(1s);
    run.signal(SIGINT);
    const ProcessResult r = run.finish(60s);
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<std::string> out = lines(r.out);
    ASSERT_GE(out.size(), 2u);
    for (size_t i = 0; i + 1 < out.size(); ++i)
        EXPECT_EQ(out[i].compare(0, burstWindow.size(), burstWindow), 0) << out[i];
    const std::string expected = "summary: " + std::to_string(out.size() - 1) + " event(s) in ";
    EXPECT_EQ(out.back().compare(0, expected.size(), expected), 0) << out.back();
    EXPECT_NE(out.back().find(" s of audio captured from 'sample'; 0 overrun(s)"), std::string::npos) << out.back();
}

}  // namespace
