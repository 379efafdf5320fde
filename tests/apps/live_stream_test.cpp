// parcel-run on a live network stream: ffmpeg serves samples/doorstep.mp4 over UDP
// (MPEG-TS) on 127.0.0.1 at the video's own pace, and parcel-run watches the URL
// until it is interrupted, as on a real porch camera.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <opencv2/videoio.hpp>

#include "runner_fixture.h"
#include "temp_dir.h"

using namespace runnertest;
using testsupport::ChildProcess;
using testsupport::TempDir;
using namespace std::chrono_literals;

namespace {

std::string findProgram(const std::string &name) {
    std::istringstream path(std::getenv("PATH") != nullptr ? std::getenv("PATH") : "/usr/bin");
    std::string dir;
    while (std::getline(path, dir, ':'))
        if (access((dir + "/" + name).c_str(), X_OK) == 0) return dir + "/" + name;
    return "";
}

// A UDP port nobody uses now (the kernel's choice for a socket bound to port 0).
int freeUdpPort() {
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof addr;
    bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr);
    getsockname(fd, reinterpret_cast<sockaddr *>(&addr), &length);
    close(fd);
    return ntohs(addr.sin_port);
}

// Whether a socket is bound to the UDP port: the runner listens for the stream.
bool udpPortBound(int port) {
    char local[16];
    std::snprintf(local, sizeof local, ":%04X ", port);
    std::ifstream table("/proc/net/udp");
    std::string line;
    std::getline(table, line);  // the header
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, address;
        fields >> slot >> address;
        if ((address + " ").find(local) != std::string::npos) return true;
    }
    return false;
}

bool waitForUdpPort(int port, std::chrono::seconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!udpPortBound(port)) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

std::vector<std::string> doorstepFences() {
    std::ifstream in(sourcePath("samples/doorstep.args"));
    std::vector<std::string> words;
    std::string w;
    while (in >> w) words.push_back(w);
    return words;
}

struct Answers {
    std::map<long, std::string> byFrame;  // the frames handled, with the engine's answer
    std::string summary;
};

Answers answers(const std::string &out) {
    Answers a;
    for (const auto &line : linesStartingWith(out, '{')) {
        if (!jsonField(line, "summary").empty())
            a.summary = line;
        else
            a.byFrame[std::stol(jsonField(line, "frame"))] = jsonField(line, "result");
    }
    return a;
}

// The frame lines the runner has printed so far.
size_t framesPrinted(const std::string &out) {
    size_t n = 0;
    for (const auto &line : lines(out)) n += line.rfind("{\"frame\":", 0) == 0;
    return n;
}

class LiveStream : public ::testing::Test {
protected:
    void SetUp() override {
        m_ffmpeg = findProgram("ffmpeg");
        ASSERT_FALSE(m_ffmpeg.empty()) << "ffmpeg is missing (scripts/packages.txt installs it)";
        m_port = freeUdpPort();
        m_url = "udp://127.0.0.1:" + std::to_string(m_port);
    }

    // ffmpeg sending the sample at its own pace; `reencode` gives a keyframe every
    // half second (at a quarter of the size), so a listener may join at any time.
    std::unique_ptr<ChildProcess> serve(bool reencode, bool loop = false) const {
        std::vector<std::string> argv{m_ffmpeg, "-nostdin", "-loglevel", "error", "-re"};
        if (loop) argv.insert(argv.end(), {"-stream_loop", "-1"});
        argv.insert(argv.end(), {"-i", sourcePath("samples/doorstep.mp4")});
        if (reencode)
            argv.insert(argv.end(), {"-vf", "scale=640:360", "-c:v", "libx264", "-preset", "ultrafast", "-g", "5"});
        else
            argv.insert(argv.end(), {"-c", "copy"});
        argv.insert(argv.end(), {"-f", "mpegts", m_url + "?pkt_size=1316"});
        return std::make_unique<ChildProcess>(argv);
    }

    std::unique_ptr<ChildProcess> watch(std::vector<std::string> args) const {
        args.insert(args.begin(), PARCEL_RUN);
        // A bound on the run, should the test's interrupt never arrive.
        args.insert(args.end(), {"--json", "--max-seconds", "150", m_url});
        return std::make_unique<ChildProcess>(args, kQuietLog);
    }

    std::string m_ffmpeg, m_url;
    int m_port = 0;
};

// The frames the runner got to are answered as the file's same frames are: the
// engine's answers may only differ next to a change, where dropping frames moves the
// moment it notices. Ctrl-C then ends the run with the summary and a playable video.
TEST_F(LiveStream, AnswersAsOnTheFileAndStopsCleanlyOnInterrupt) {
    TempDir dir;
    std::vector<std::string> args = doorstepFences();
    args.push_back("--json");
    args.push_back(sourcePath("samples/doorstep.mp4"));
    const ProcessResult fromFile = runParcel(args);
    ASSERT_EQ(fromFile.status, 0) << fromFile.err;
    const Answers file = answers(fromFile.out);
    ASSERT_EQ(file.byFrame.size(), 200u);

    std::vector<std::string> live = doorstepFences();
    live.insert(live.end(), {"--annotate", dir.file("live.mp4")});
    auto runner = watch(live);
    ASSERT_TRUE(waitForUdpPort(m_port, 60s)) << runner->finish(5s).err;
    auto sender = serve(false);
    const ProcessResult sent = sender->finish(120s);
    ASSERT_EQ(sent.status, 0) << sent.err;
    // The last frames reach the engine; then the camera's owner presses Ctrl-C.
    std::this_thread::sleep_for(2s);
    runner->signal(SIGINT);
    const ProcessResult r = runner->finish(60s);
    ASSERT_EQ(r.status, 0) << r.err;

    const Answers stream = answers(r.out);
    ASSERT_FALSE(stream.summary.empty()) << r.out;
    ASSERT_GE(stream.byFrame.size(), 20u) << r.out;
    EXPECT_EQ(jsonField(stream.summary, "frames"), std::to_string(stream.byFrame.size()));
    const long dropped = std::stol(jsonField(stream.summary, "dropped"));
    EXPECT_LE(static_cast<long>(stream.byFrame.size()) + dropped, 200);
    EXPECT_GE(stream.byFrame.size() + static_cast<size_t>(dropped), 100u) << "most of the stream arrived";

    // The file's answer in force at each frame, and the frames near a change.
    std::map<long, std::string> inForce;
    std::vector<long> changes;
    std::string current;
    for (const auto &[frame, result] : file.byFrame) {
        if (!result.empty() && result != current) {
            if (!current.empty()) changes.push_back(frame);
            current = result;
        }
        inForce[frame] = current;
    }
    for (const auto &[frame, result] : stream.byFrame) {
        ASSERT_LT(frame, 200) << "no frame the file does not have";
        bool nearChange = false;
        for (long c : changes) nearChange |= std::labs(frame - c) <= 10;
        if (result.empty() || nearChange) continue;
        EXPECT_EQ(result, inForce[frame]) << "frame " << frame;
    }
    for (const char *fence : {"{\"fence\":1,\"final\":", "{\"fence\":2,\"final\":", "{\"fence\":3,\"final\":"}) {
        const std::string finalOf = fence;
        const size_t a = file.summary.find(finalOf), b = stream.summary.find(finalOf);
        ASSERT_NE(a, std::string::npos);
        ASSERT_NE(b, std::string::npos) << stream.summary;
        EXPECT_EQ(file.summary.substr(a, finalOf.size() + 2), stream.summary.substr(b, finalOf.size() + 2));
    }

    cv::VideoCapture video(dir.file("live.mp4"), cv::CAP_FFMPEG);
    ASSERT_TRUE(video.isOpened()) << "the annotated video is finished on Ctrl-C";
    size_t frames = 0;
    cv::Mat picture;
    while (video.read(picture)) {
        EXPECT_EQ(picture.size(), cv::Size(1280, 720));
        ++frames;
    }
    EXPECT_EQ(frames, stream.byFrame.size());
}

TEST_F(LiveStream, RecoversWhenTheStreamIsCutAndStartedAgain) {
    auto runner = watch({});
    ASSERT_TRUE(waitForUdpPort(m_port, 60s)) << runner->finish(5s).err;
    auto first = serve(false);
    ASSERT_TRUE(runner->waitUntil([&] { return framesPrinted(runner->out()) >= 5; }, 60s)) << runner->err();
    first->signal(SIGKILL);
    first->finish(10s);

    ASSERT_TRUE(runner->waitForError("parcel-run: lost '" + m_url + "'; reopening it in 0.5 s\n", 60s))
        << runner->err();
    const size_t beforeTheCut = framesPrinted(runner->out());
    auto second = serve(true, true);
    ASSERT_TRUE(runner->waitForError("parcel-run: '" + m_url + "' is back (attempt ", 90s)) << runner->err();
    ASSERT_TRUE(runner->waitUntil([&] { return framesPrinted(runner->out()) >= beforeTheCut + 5; }, 60s))
        << runner->err();
    runner->signal(SIGTERM);
    const ProcessResult r = runner->finish(60s);
    second->signal(SIGTERM);
    second->finish(10s);
    ASSERT_EQ(r.status, 0) << r.err;

    const Answers seen = answers(r.out);
    ASSERT_FALSE(seen.summary.empty()) << r.out;
    EXPECT_EQ(jsonField(seen.summary, "frames"), std::to_string(seen.byFrame.size()));
    EXPECT_GE(seen.byFrame.size(), beforeTheCut + 5);
    // Frames keep their numbers across the reopening: no frame number twice.
    EXPECT_EQ(seen.byFrame.size(), framesPrinted(r.out));
}

}  // namespace
