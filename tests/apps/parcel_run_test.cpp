// parcel-run end to end with a tiny network that takes every bright area for a
// parcel: a dark doorstep where a bright square turns up inside fence 1 at frame 4.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

#include "runner_fixture.h"
#include "temp_dir.h"

using namespace runnertest;
using testsupport::TempDir;

namespace {

constexpr int kWidth = 160, kHeight = 96, kFrames = 12, kSquareFrom = 4;
const std::vector<std::string> kFences{"--fence1", "0,0,80,96", "--fence2", "80,0,160,96"};

cv::Mat picture(int i) {
    cv::Mat img(kHeight, kWidth, CV_8UC3, cv::Scalar(40, 40, 40));
    // A colour whose chroma pair matters: with U and V exchanged the engine counts differently.
    if (i >= kSquareFrom) img(cv::Rect(16, 24, 48, 48)).setTo(cv::Scalar(255, 200, 90));
    return img;
}

// The frame's bytes as the engine takes them, made here with OpenCV alone.
std::string engineBytes(const cv::Mat &bgr, const std::string &format) {
    const size_t w = size_t(bgr.cols), h = size_t(bgr.rows);
    if (format == "packed") return std::string(reinterpret_cast<const char *>(bgr.data), w * h * 3);
    if (format == "packed7") {
        std::string bytes = "HEADER7" + engineBytes(bgr, "packed");
        return bytes + std::string(w * h * 4 - bytes.size(), '\0');
    }
    cv::Mat i420;
    cv::cvtColor(bgr, i420, cv::COLOR_BGR2YUV_I420);
    std::string bytes(reinterpret_cast<const char *>(i420.data), w * h);
    const uint8_t *u = i420.data + w * h, *v = u + w * h / 4;
    for (size_t i = 0; i < w * h / 4; ++i) {
        bytes += static_cast<char>(format == "nv12" ? u[i] : v[i]);
        bytes += static_cast<char>(format == "nv12" ? v[i] : u[i]);
    }
    return bytes + std::string(w * h * 3 - bytes.size(), '\0');
}

bool startsWith(const std::string &text, const std::string &prefix) { return text.compare(0, prefix.size(), prefix) == 0; }

std::vector<std::string> field(const std::string &out, const std::string &key) {
    std::vector<std::string> values;
    for (const auto &line : linesStartingWith(out, '{'))
        if (jsonField(line, "summary").empty()) values.push_back(jsonField(line, key));
    return values;
}

std::string summaryOf(const std::string &out) {
    for (const auto &line : linesStartingWith(out, '{'))
        if (!jsonField(line, "summary").empty()) return line;
    return "";
}

class ParcelRun : public ::testing::Test {
protected:
    void SetUp() override {
        writeTinyDetectorModels(m_dir.path());
        std::filesystem::create_directories(frames());
        for (int i = 0; i < kFrames; ++i) {
            char name[32];
            std::snprintf(name, sizeof name, "/f%02d.png", i);
            cv::imwrite(frames() + name, picture(i));
        }
    }
    std::string models() const { return m_dir.path(); }
    std::string frames() const { return m_dir.file("frames"); }
    std::string file(const std::string &name) const { return m_dir.file(name); }

    ProcessResult run(std::vector<std::string> args, const std::string &input,
                      const std::vector<std::string> &env = kQuietLog) const {
        args.insert(args.begin(), {"--models", models()});
        args.push_back(input);
        return runParcel(args, env);
    }

private:
    TempDir m_dir;
};

TEST_F(ParcelRun, PrintsAJsonLinePerFrameThenTheSummary) {
    std::vector<std::string> args = kFences;
    args.push_back("--json");
    const ProcessResult r = run(args, frames());
    ASSERT_EQ(r.status, 0) << r.err;
    const auto lines = linesStartingWith(r.out, '{');
    ASSERT_EQ(lines.size(), size_t(kFrames + 1)) << r.out;
    EXPECT_EQ(lines.size(), runnertest::lines(r.out).size()) << "nothing but JSON on standard output";

    long answered = 0;
    for (int i = 0; i < kFrames; ++i) {
        SCOPED_TRACE(lines[i]);
        char time[16];
        std::snprintf(time, sizeof time, "%.3f", i * 0.1);
        EXPECT_EQ(jsonField(lines[i], "frame"), std::to_string(i));
        EXPECT_EQ(jsonField(lines[i], "time"), time);
        const std::string result = jsonField(lines[i], "result");
        if (result.empty()) continue;  // skipped
        ++answered;
        int a = -1, b = -1, c = -1;
        ASSERT_EQ(std::sscanf(result.c_str(), "%d,%d,%d", &a, &b, &c), 3);
        EXPECT_EQ(a > 0, i >= kSquareFrom) << "the square counts in fence 1 once it is there";
        EXPECT_EQ(b, 0);
        EXPECT_EQ(c, 0);
    }
    EXPECT_EQ(jsonField(lines[0], "result"), "0,0,0") << "the first frames always run the detector";

    const std::string summary = lines.back();
    EXPECT_EQ(jsonField(summary, "frames"), std::to_string(kFrames));
    EXPECT_EQ(jsonField(summary, "detector_runs"), std::to_string(answered));
    EXPECT_EQ(jsonField(summary, "skipped"), std::to_string(kFrames - answered));
    // Fence 1 went from 0 to the square's count at frame 4; the others stayed at 0.
    EXPECT_NE(summary.find("{\"fence\":1,\"final\":"), std::string::npos);
    EXPECT_NE(summary.find("\"changes\":[{\"frame\":0,\"time\":0.000,\"count\":0},{\"frame\":4,\"time\":0.400,\"count\":"),
              std::string::npos)
        << summary;
    EXPECT_NE(summary.find("{\"fence\":2,\"final\":0,\"changes\":[{\"frame\":0,\"time\":0.000,\"count\":0}]}"),
              std::string::npos)
        << summary;
    EXPECT_NE(summary.find("{\"fence\":3,\"final\":0,"), std::string::npos) << summary;
}

TEST_F(ParcelRun, PrintsTextLinesThenTheSummary) {
    const ProcessResult r = run(kFences, frames(), {});
    ASSERT_EQ(r.status, 0) << r.err;
    if (std::getenv("ZVLOG_LEVEL") == nullptr) {
        EXPECT_EQ(r.err.find("[W] "), std::string::npos) << "the engine's per-frame warnings stay hidden";
    }
    const auto out = lines(r.out);
    ASSERT_EQ(out.size(), size_t(kFrames + 5)) << r.out;
    EXPECT_EQ(out[0], "frame      0      0.000 s  0,0,0");
    EXPECT_TRUE(startsWith(out[11], "frame     11      1.100 s  ")) << out[11];
    EXPECT_NE(r.out.find("s  (skipped)\n"), std::string::npos) << "a stable, quiet scene is skipped";
    EXPECT_TRUE(startsWith(out[12], "summary: 12 frames (0.000 s to 1.100 s), ")) << out[12];
    EXPECT_TRUE(startsWith(out[13], "fence 1: 0 from 0.000 s, ")) << out[13];
    EXPECT_EQ(out[14], "fence 2: 0 from 0.000 s; at the end 0");
    EXPECT_EQ(out[15], "fence 3: 0 from 0.000 s; at the end 0");
    EXPECT_TRUE(startsWith(out[16], "time per frame: mean ")) << out[16];
}

// Pictures converted by the runner and frames handed over as stored bytes must
// reach the engine alike: the answers agree frame for frame.
TEST_F(ParcelRun, RawFramesAndConvertedPicturesGiveTheSameAnswers) {
    for (const std::string format : {"packed", "packed7", "nv21", "nv12"}) {
        SCOPED_TRACE(format);
        const std::string raw = file(format + ".raw");
        std::string bytes;
        for (int i = 0; i < kFrames; ++i) bytes += engineBytes(picture(i), format);
        testsupport::writeFile(raw, bytes);
        std::vector<std::string> args = kFences;
        args.insert(args.end(), {"--json", "--format", format});
        const ProcessResult fromPictures = run(args, frames());
        args.insert(args.end(), {"--size", "160x96"});
        const ProcessResult fromRaw = run(args, raw);
        ASSERT_EQ(fromPictures.status, 0) << fromPictures.err;
        ASSERT_EQ(fromRaw.status, 0) << fromRaw.err;
        const auto expected = field(fromPictures.out, "result");
        EXPECT_EQ(expected.size(), size_t(kFrames));
        EXPECT_EQ(field(fromRaw.out, "result"), expected);
        EXPECT_NE(expected[kSquareFrom], "0,0,0");
    }
}

TEST_F(ParcelRun, TakesTheFrameRateOfAVideo) {
    const std::string video = file("doorstep.avi");
    {
        cv::VideoWriter writer(video, cv::CAP_FFMPEG, cv::VideoWriter::fourcc('M', 'J', 'P', 'G'), 5,
                               cv::Size(kWidth, kHeight));
        ASSERT_TRUE(writer.isOpened());
        for (int i = 0; i < kFrames; ++i) writer.write(picture(i));
    }
    std::vector<std::string> args = kFences;
    args.push_back("--json");
    const ProcessResult r = run(args, video);
    ASSERT_EQ(r.status, 0) << r.err;
    const auto times = field(r.out, "time");
    ASSERT_EQ(times.size(), size_t(kFrames));
    EXPECT_EQ(times[1], "0.200");
    EXPECT_EQ(times[11], "2.200");
    EXPECT_NE(summaryOf(r.out).find("{\"fence\":2,\"final\":0,"), std::string::npos);
}

TEST_F(ParcelRun, WritesAnnotatedFramesAsPicturesOrAsAVideo) {
    const ProcessResult pngs = run({"--annotate", file("annotated"), "--size", "80x48"}, frames());
    ASSERT_EQ(pngs.status, 0) << pngs.err;
    for (int i = 0; i < kFrames; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "/frame_%06d.png", i);
        const cv::Mat img = cv::imread(file("annotated") + name);
        ASSERT_FALSE(img.empty()) << name;
        EXPECT_EQ(img.size(), cv::Size(80, 48)) << "drawn on the frame as the engine got it";
        cv::Mat plain;
        cv::resize(picture(i), plain, img.size(), 0, 0, cv::INTER_AREA);
        EXPECT_GT(cv::norm(img, plain, cv::NORM_L1), 0) << "something is drawn";
    }
    EXPECT_FALSE(std::filesystem::exists(file("annotated/frame_000012.png")));

    const ProcessResult video = run({"--annotate", file("annotated.avi")}, frames());
    ASSERT_EQ(video.status, 0) << video.err;
    cv::VideoCapture capture(file("annotated.avi"), cv::CAP_FFMPEG);
    ASSERT_TRUE(capture.isOpened());
    int count = 0;
    cv::Mat frame;
    while (capture.read(frame)) {
        EXPECT_EQ(frame.size(), cv::Size(kWidth, kHeight));
        ++count;
    }
    EXPECT_EQ(count, kFrames);
}

// "[[l,t,r,b],...]" as the edges of each box.
std::vector<std::vector<int>> boxList(const std::string &json) {
    std::vector<std::vector<int>> boxes;
    for (size_t at = json.find("[", 1); at != std::string::npos; at = json.find("[", at + 1)) {
        std::vector<int> b(4);
        if (std::sscanf(json.c_str() + at, "[%d,%d,%d,%d]", &b[0], &b[1], &b[2], &b[3]) == 4) boxes.push_back(b);
    }
    return boxes;
}

// The evaluation scores the boxes, so they must be those of the frame on the line:
// none before the square turns up, boxes on the square once it is there (the tiny
// network marks pieces of it), at most --limit of them, nothing on skipped frames,
// and no field at all without the option.
TEST_F(ParcelRun, BoxesOptionListsTheDetectorsBoxesOnAnsweredFrames) {
    std::vector<std::string> args = kFences;
    args.insert(args.end(), {"--json", "--boxes", "--limit", "3"});
    const ProcessResult r = run(args, frames());
    ASSERT_EQ(r.status, 0) << r.err;
    const auto lines = linesStartingWith(r.out, '{');
    ASSERT_EQ(lines.size(), size_t(kFrames + 1)) << r.out;
    bool sawSkipped = false;
    for (int i = 0; i < kFrames; ++i) {
        SCOPED_TRACE(lines[i]);
        const std::string boxes = jsonField(lines[i], "boxes");
        if (jsonField(lines[i], "result").empty()) {
            sawSkipped = true;
            EXPECT_EQ(boxes, "");
            continue;
        }
        if (i < kSquareFrom) {
            EXPECT_EQ(boxes, "[]");
            continue;
        }
        const auto list = boxList(boxes);
        EXPECT_FALSE(list.empty());
        EXPECT_LE(list.size(), size_t(3));
        for (const auto &b : list) {
            EXPECT_GE(b[0], 16 - 2);
            EXPECT_GE(b[1], 24 - 2);
            EXPECT_LE(b[2], 64 + 2);
            EXPECT_LE(b[3], 72 + 2);
            EXPECT_LT(b[0], b[2]);
            EXPECT_LT(b[1], b[3]);
        }
    }
    EXPECT_TRUE(sawSkipped) << "the quiet end of the scene is skipped";

    const ProcessResult text = run({"--boxes", "--max-frames", "6"}, frames());
    ASSERT_EQ(text.status, 0) << text.err;
    const auto out = runnertest::lines(text.out);
    ASSERT_GE(out.size(), size_t(6));
    EXPECT_EQ(out[0], "frame      0      0.000 s  0,0,0  boxes none");
    EXPECT_TRUE(startsWith(out[5], "frame      5      0.500 s  ")) << out[5];
    EXPECT_NE(out[5].find("  boxes "), std::string::npos) << out[5];
    EXPECT_EQ(out[5].find("boxes none"), std::string::npos) << out[5];

    const ProcessResult plain = run({"--json"}, frames());
    ASSERT_EQ(plain.status, 0) << plain.err;
    EXPECT_EQ(plain.out.find("\"boxes\""), std::string::npos);
}

TEST_F(ParcelRun, StopsAfterMaxFrames) {
    const ProcessResult r = run({"--json", "--max-frames", "5"}, frames());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(field(r.out, "frame"), (std::vector<std::string>{"0", "1", "2", "3", "4"}));
    EXPECT_EQ(jsonField(summaryOf(r.out), "frames"), "5");
}

}  // namespace
