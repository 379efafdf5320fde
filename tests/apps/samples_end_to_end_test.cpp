// The committed sample inputs through the runners with the demo networks, as the
// README's first command runs them. The timelines come from the files the sample
// generator writes beside the samples (samples/doorstep.txt, samples/alarms.txt).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "runner_fixture.h"

using namespace runnertest;

namespace {

struct Segment {
    double start = 0, end = 0;
};

// "start end name" lines.
std::map<std::string, Segment> timeline(const std::string &file) {
    std::map<std::string, Segment> segments;
    std::ifstream in(sourcePath(file));
    double start, end;
    std::string name;
    while (in >> start >> end >> name) segments[name] = {start, end};
    return segments;
}

std::vector<std::string> words(const std::string &file) {
    std::ifstream in(sourcePath(file));
    std::vector<std::string> out;
    std::string w;
    while (in >> w) out.push_back(w);
    return out;
}

TEST(Samples, TheDoorstepVideoEndsWithTheParcelCountedInFence1Only) {
    const std::string models = sourcePath("models/parcel");
    if (!std::filesystem::exists(models + "/package_detect.rknn"))
        GTEST_SKIP() << "models/parcel/package_detect.rknn is missing: the demo parcel network is not built";
    const auto when = timeline("samples/doorstep.txt");
    ASSERT_EQ(when.count("parcel"), 1u);
    std::vector<std::string> args{"--models", models, "--json"};
    for (const auto &w : words("samples/doorstep.args")) args.push_back(w);
    args.push_back(sourcePath("samples/doorstep.mp4"));

    const ProcessResult r = runParcel(args);
    ASSERT_EQ(r.status, 0) << r.err;
    const auto json = linesStartingWith(r.out, '{');
    ASSERT_EQ(json.size(), 201u) << "200 frames and the summary";
    std::string last;
    for (size_t i = 0; i + 1 < json.size(); ++i) {
        const std::string result = jsonField(json[i], "result");
        if (result.empty()) continue;
        last = result;
        // Nothing is counted before the parcel is there: the person is no parcel.
        if (std::stod(jsonField(json[i], "time")) < when.at("parcel").start) {
            EXPECT_EQ(result, "0,0,0") << json[i];
        }
    }
    EXPECT_EQ(last, "1,0,0");
    const std::string summary = json.back();
    for (const char *fence : {"{\"fence\":1,\"final\":1,", "{\"fence\":2,\"final\":0,", "{\"fence\":3,\"final\":0,"})
        EXPECT_NE(summary.find(fence), std::string::npos) << summary;
}

TEST(Samples, TheAlarmsWavGivesTheSmokeAlarmThenTheSirenAndNothingForTheSpeech) {
    const std::string models = sourcePath("models/sound");
    if (!std::filesystem::exists(models + "/cedmini5s.rknn"))
        GTEST_SKIP() << "models/sound/cedmini5s.rknn is missing: the demo sound network is not built yet";
    const auto when = timeline("samples/alarms.txt");
    ASSERT_EQ(when.size(), 3u);
    // Class indices of the label file (the AudioSet order the network was trained in).
    const std::set<int> smoke{399, 400};                  // smoke detector, fire alarm
    const std::set<int> siren{323, 324, 325, 396, 397};   // vehicle sirens, siren, civil defence siren

    const ProcessResult r = runSound({"--models", models, "--json", "--speed", "5", sourcePath("samples/alarms.wav")});
    ASSERT_EQ(r.status, 0) << r.err;
    int smokeEvents = 0, sirenEvents = 0;
    for (const auto &line : linesStartingWith(r.out, '{')) {
        if (!jsonField(line, "summary").empty()) continue;
        SCOPED_TRACE(line);
        const double start = std::stod(jsonField(line, "start")), end = std::stod(jsonField(line, "end"));
        const double middle = (start + end) / 2;
        const int classIndex = std::stoi(jsonField(line, "class"));
        EXPECT_GE(end, when.at("smoke_alarm").start) << "an event in a window of speech alone";
        if (smoke.count(classIndex)) {
            ++smokeEvents;
            EXPECT_GE(middle, when.at("smoke_alarm").start);
            EXPECT_LE(middle, when.at("smoke_alarm").end);
        } else if (siren.count(classIndex)) {
            ++sirenEvents;
            EXPECT_GE(middle, when.at("siren").start);
        }
    }
    EXPECT_GE(smokeEvents, 1) << r.out;
    EXPECT_GE(sirenEvents, 1) << r.out;
}

}  // namespace
