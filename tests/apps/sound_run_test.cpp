// sound-run end to end with a tiny network whose class c scores the loudness of the
// window's frame c. A 10 ms burst at 8.98 s lies in the engine's second window
// (5.010 s to 10.042 s), under its frames 395 to 397, all reportable classes: the
// classes the engine reports say which window it analysed, and the runner must
// print that same window, whatever the block length and the file's format.
#include <gtest/gtest.h>

#include <sndfile.h>

#include <cmath>
#include <cstdio>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "runner_fixture.h"
#include "temp_dir.h"

using namespace runnertest;
using testsupport::TempDir;

namespace {

constexpr double kBurst = 8.98, kBurstLength = 0.01;

// Silence with a loud burst of noise at `burst` seconds.
std::vector<float> burstAudio(double seconds, int rate, double burst = kBurst) {
    std::mt19937 gen(7);
    std::normal_distribution<float> loud(0.0f, 0.6f);
    std::vector<float> audio(static_cast<size_t>(seconds * rate), 0.0f);
    const size_t from = static_cast<size_t>(burst * rate), to = static_cast<size_t>((burst + kBurstLength) * rate);
    for (size_t i = from; i < to && i < audio.size(); ++i) audio[i] = loud(gen);
    return audio;
}

std::vector<float> stereo(const std::vector<float> &mono) {
    std::vector<float> out;
    for (float s : mono) out.insert(out.end(), {s, s});
    return out;
}

struct Event {
    std::string start, end;
    int classIndex;
    std::string label;
};

std::vector<Event> events(const std::string &out) {
    std::vector<Event> found;
    for (const auto &line : linesStartingWith(out, '{'))
        if (jsonField(line, "summary").empty())
            found.push_back({jsonField(line, "start"), jsonField(line, "end"), std::stoi(jsonField(line, "class")),
                             jsonField(line, "label")});
    return found;
}

class SoundRun : public ::testing::Test {
protected:
    void SetUp() override { writeTinySoundModels(m_dir.path()); }
    std::string file(const std::string &name) const { return m_dir.file(name); }

    ProcessResult run(std::vector<std::string> args, const std::string &input) const {
        args.insert(args.begin(), {"--models", m_dir.path(), "--speed", "20"});
        args.push_back(input);
        return runSound(args);
    }

    // The events must be those of the burst's window: the window of 5.010 s to
    // 10.042 s, classes whose frames cover the burst.
    static void expectBurstWindow(const std::vector<Event> &found) {
        ASSERT_FALSE(found.empty());
        for (const auto &e : found) {
            SCOPED_TRACE("class " + std::to_string(e.classIndex));
            EXPECT_EQ(e.start, "5.010");
            EXPECT_EQ(e.end, "10.042");
            EXPECT_EQ(e.label, "label" + std::to_string(e.classIndex));
            const double frameStart = 5.010 + 0.010 * e.classIndex;
            EXPECT_LT(frameStart, kBurst + kBurstLength);
            EXPECT_GT(frameStart + 0.032, kBurst);
        }
    }

private:
    TempDir m_dir;
};

TEST_F(SoundRun, PrintsTheWindowTheEngineHeardTheEventIn) {
    const std::vector<float> audio16k = burstAudio(12, 16000);
    struct {
        const char *name;
        int rate, channels, format;
        std::vector<float> samples;
        bool converted;
    } files[] = {
        {"mono16k.wav", 16000, 1, SF_FORMAT_WAV | SF_FORMAT_PCM_16, audio16k, false},
        {"stereo44k.wav", 44100, 2, SF_FORMAT_WAV | SF_FORMAT_FLOAT, stereo(burstAudio(12, 44100)), true},
        {"mono8k.flac", 8000, 1, SF_FORMAT_FLAC | SF_FORMAT_PCM_16, burstAudio(12, 8000), true},
    };
    for (const auto &f : files) {
        writeSound(file(f.name), f.samples, f.rate, f.channels, f.format);
        for (const char *block : {"160", "1600", "4000"}) {
            SCOPED_TRACE(std::string(f.name) + ", blocks of " + block);
            const ProcessResult r = run({"--json", "--block", block}, file(f.name));
            ASSERT_EQ(r.status, 0) << r.err;
            const auto found = events(r.out);
            expectBurstWindow(found);
            const std::string summary = linesStartingWith(r.out, '{').back();
            EXPECT_EQ(jsonField(summary, "events"), std::to_string(found.size())) << summary;
            EXPECT_EQ(jsonField(summary, "audio_seconds"), "12.000");
            EXPECT_EQ(jsonField(summary, "source_rate"), std::to_string(f.rate));
            EXPECT_EQ(jsonField(summary, "source_channels"), std::to_string(f.channels));
            EXPECT_EQ(jsonField(summary, "converted"), f.converted ? "true" : "false");
        }
    }
}

// What a header claims does not size anything: a FLAC file announcing 2^36 - 1
// samples plays the 12 s it holds (reading by the header took minutes and gigabytes).
// Not-a-number samples in a float file play as silence.
TEST_F(SoundRun, PlaysWhatTheFileHoldsWhateverItsHeaderClaims) {
    writeSound(file("burst.flac"), burstAudio(12, 16000), 16000, 1, SF_FORMAT_FLAC | SF_FORMAT_PCM_16);
    testsupport::writeFile(file("lying.flac"), flacClaiming(testsupport::readFile(file("burst.flac")), (1ull << 36) - 1));
    std::vector<float> withNan = burstAudio(12, 8000);
    for (size_t i = 0; i < 8000; i += 7) withNan[i] = NAN;
    writeSound(file("nan8k.wav"), withNan, 8000, 1, SF_FORMAT_WAV | SF_FORMAT_FLOAT);
    writeSound(file("nan16k.wav"), std::vector<float>(withNan.begin(), withNan.begin() + 8000), 16000, 1,
               SF_FORMAT_WAV | SF_FORMAT_FLOAT);
    for (const char *name : {"lying.flac", "nan8k.wav"}) {
        SCOPED_TRACE(name);
        const ProcessResult r = run({"--json"}, file(name));
        ASSERT_EQ(r.status, 0) << r.err;
        expectBurstWindow(events(r.out));
        EXPECT_EQ(jsonField(linesStartingWith(r.out, '{').back(), "audio_seconds"), "12.000");
    }
    const ProcessResult r = run({"--json"}, file("nan16k.wav"));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(jsonField(linesStartingWith(r.out, '{').back(), "audio_seconds"), "0.500");
}

// A window still incomplete when the file ends is analysed only when --pad fills it
// up with silence.
TEST_F(SoundRun, PadCompletesTheLastWindow) {
    writeSound(file("short.wav"), burstAudio(9.5, 16000), 16000, 1, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    const ProcessResult plain = run({"--json"}, file("short.wav"));
    ASSERT_EQ(plain.status, 0) << plain.err;
    EXPECT_TRUE(events(plain.out).empty()) << plain.out;
    EXPECT_EQ(jsonField(linesStartingWith(plain.out, '{').back(), "events"), "0");

    const ProcessResult padded = run({"--json", "--pad"}, file("short.wav"));
    ASSERT_EQ(padded.status, 0) << padded.err;
    expectBurstWindow(events(padded.out));
}

TEST_F(SoundRun, PrintsTextLines) {
    writeSound(file("burst.wav"), burstAudio(12, 16000), 16000, 1, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    const ProcessResult r = run({}, file("burst.wav"));
    ASSERT_EQ(r.status, 0) << r.err;
    const auto out = lines(r.out);
    ASSERT_GE(out.size(), 2u) << r.out;
    for (size_t i = 0; i + 1 < out.size(); ++i) {
        SCOPED_TRACE(out[i]);
        int classIndex = -1;
        float score = 0;
        char label[32] = "";
        ASSERT_EQ(std::sscanf(out[i].c_str(), "event     5.010 s -    10.042 s  class %d  score %f  %31s", &classIndex,
                              &score, label),
                  3);
        EXPECT_EQ(std::string(label), "label" + std::to_string(classIndex));
        EXPECT_GE(score, 0.1f);
    }
    const std::string expected = "summary: " + std::to_string(out.size() - 1) + " event(s) in 12.000 s of audio; played in ";
    EXPECT_EQ(out.back().compare(0, expected.size(), expected), 0) << out.back();
}

}  // namespace
