// The runners' own pieces that the engine cannot vouch for: resampling, the frame
// formats they produce, the window count that places sound events in time, and the
// texts they read back from the engines.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "frame_annotation.h"
#include "frame_format.h"
#include "label_file.h"
#include "live_source.h"
#include "parcel_report.h"
#include "sound_session.h"
#include "stoopwatch_api.h"
#include "temp_dir.h"
#include "audio_file_source.h"

using namespace runner;

namespace {

std::vector<float> tone(double hz, int rate, double seconds) {
    std::vector<float> v(static_cast<size_t>(rate * seconds));
    for (size_t i = 0; i < v.size(); ++i) v[i] = static_cast<float>(std::sin(2 * M_PI * hz * i / rate));
    return v;
}

// Peak amplitude away from both ends, where the filter lacks input.
double innerPeak(const std::vector<float> &v) {
    double peak = 0;
    for (size_t i = v.size() / 4; i < v.size() * 3 / 4; ++i) peak = std::max(peak, std::abs(double(v[i])));
    return peak;
}

int risingZeroCrossings(const std::vector<float> &v) {
    int n = 0;
    for (size_t i = 1; i < v.size(); ++i) n += v[i - 1] < 0 && v[i] >= 0;
    return n;
}

TEST(Resample, KeepsTonesBelowTheNewNyquistFrequencyAndDropsThoseAbove) {
    struct {
        int rateIn;
        double hz;
        bool kept;
    } cases[] = {{44100, 1000, true}, {48000, 3100, true}, {8000, 1000, true}, {22050, 6000, true},
                 {44100, 10000, false}, {48000, 12000, false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.rateIn) + " Hz, " + std::to_string(c.hz) + " Hz tone");
        const std::vector<float> out = resample(tone(c.hz, c.rateIn, 1.0), c.rateIn, kEngineRate);
        EXPECT_EQ(out.size(), 16000u);
        if (c.kept) {
            EXPECT_NEAR(innerPeak(out), 1.0, 0.02);
            EXPECT_NEAR(risingZeroCrossings(out), c.hz, 2);
        } else {
            EXPECT_LT(innerPeak(out), 0.01) << "folded back as an alias";
        }
    }
}

// Blocks of 8 x 8 pixels, so that 4:2:0 chroma has one colour per block.
cv::Mat colourBlocks(int width, int height) {
    cv::Mat img(height, width, CV_8UC3);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            img.at<cv::Vec3b>(y, x) = cv::Vec3b(uchar((x / 8) * 37 % 256), uchar((y / 8) * 53 % 256), uchar((x / 8 + y / 8) * 29 % 256));
    return img;
}

TEST(FrameFormats, EncodeWhatTheEngineDecodes) {
    const int w = 64, h = 48;
    const cv::Mat picture = colourBlocks(w, h);
    for (int format : {STOOPWATCH_FORMAT_PACKED, STOOPWATCH_FORMAT_PACKED_AFTER_7, STOOPWATCH_FORMAT_NV21,
                       STOOPWATCH_FORMAT_NV12}) {
        SCOPED_TRACE(frameFormatName(format));
        std::vector<uint8_t> frame(size_t(w) * h * 4, 0);
        encodeFrame(picture, format, frame);
        const cv::Mat back = decodeFrame(frame.data(), format, w, h);
        const double worst = cv::norm(back, picture, cv::NORM_INF);
        if (format == STOOPWATCH_FORMAT_PACKED || format == STOOPWATCH_FORMAT_PACKED_AFTER_7) {
            EXPECT_EQ(worst, 0);
        } else {
            EXPECT_LE(worst, 6) << "colour survives the YUV round trip";
        }
        // Nothing is written past what the format reads; the rest of the frame stays zero.
        const size_t used = frameBytesRead(format, w, h);
        for (size_t i = used; i < frame.size(); ++i) ASSERT_EQ(frame[i], 0) << "byte " << i;
        if (format == STOOPWATCH_FORMAT_PACKED_AFTER_7) {
            for (size_t i = 0; i < 7; ++i) EXPECT_EQ(frame[i], 0);
        }
    }
}

TEST(FrameFormats, Nv21IsNv12WithTheChromaPairsSwapped) {
    const int w = 32, h = 16;
    const cv::Mat picture = colourBlocks(w, h);
    std::vector<uint8_t> nv12(size_t(w) * h * 3), nv21(nv12.size());
    encodeFrame(picture, STOOPWATCH_FORMAT_NV12, nv12);
    encodeFrame(picture, STOOPWATCH_FORMAT_NV21, nv21);
    EXPECT_TRUE(std::equal(nv12.begin(), nv12.begin() + w * h, nv21.begin()));
    for (size_t i = size_t(w) * h; i < size_t(w) * h * 3 / 2; i += 2) {
        EXPECT_EQ(nv12[i], nv21[i + 1]);
        EXPECT_EQ(nv12[i + 1], nv21[i]);
    }
}

TEST(FrameFormats, NamesAndCodes) {
    struct {
        const char *text;
        int format;
    } ok[] = {{"packed", 0}, {"bgr", 0}, {"0", 0}, {"packed7", 1}, {"1", 1}, {"nv21", 2}, {"2", 2}, {"nv12", 3}, {"3", 3}};
    for (const auto &c : ok) {
        int format = -1;
        std::string error;
        EXPECT_TRUE(parseFrameFormat(c.text, format, error)) << c.text;
        EXPECT_EQ(format, c.format) << c.text;
    }
    for (const char *bad : {"4", "NV12x", "", "rgb"}) {
        int format = -1;
        std::string error;
        EXPECT_FALSE(parseFrameFormat(bad, format, error)) << bad;
    }
}

TEST(SoundWindows, CountFramesAndWindowsAsTheEngineCutsThem) {
    struct {
        long samples, frames, windows;
    } cases[] = {{0, 0, 0},           {511, 0, 0},         {512, 1, 0},         {671, 1, 0},
                 {672, 2, 0},         {80511, 500, 0},     {80512, 501, 1},     {160671, 1001, 1},
                 {160672, 1002, 2}};
    for (const auto &c : cases) {
        EXPECT_EQ(framesFor(c.samples), c.frames) << c.samples;
        EXPECT_EQ(windowsFor(c.samples), c.windows) << c.samples;
    }
    EXPECT_EQ(kWindowHop, 80160);
    EXPECT_EQ(kWindowSpan, 80512);
}

TEST(BoxList, KeepsWellFormedItemsOnly) {
    const auto boxes = parseBoxList("0:10,20,41,61;0:1,2,3;junk;0:50,50,40,90;0:-5,0,5,8;0:7,8,9,10");
    ASSERT_EQ(boxes.size(), 3u);
    EXPECT_EQ(boxes[0], cv::Rect(10, 20, 31, 41));
    EXPECT_EQ(boxes[1], cv::Rect(-5, 0, 10, 8));
    EXPECT_EQ(boxes[2], cv::Rect(7, 8, 2, 2));
    EXPECT_TRUE(parseBoxList("").empty());
}

TEST(LabelFile, NumbersTheClassesAsTheEngineDoes) {
    testsupport::TempDir dir;
    testsupport::writeFile(dir.file("clszh.txt"), "0 Speech\n1 Dog bark\nno_blank\n2  two blanks\r\n3 last");
    std::vector<std::string> labels;
    std::string error;
    ASSERT_TRUE(readLabels(dir.file("clszh.txt"), labels, error)) << error;
    EXPECT_EQ(labels, (std::vector<std::string>{"Speech", "Dog bark", " two blanks\r", "last"}));
    EXPECT_FALSE(readLabels(dir.file("missing.txt"), labels, error));
    EXPECT_NE(error.find("missing.txt': No such file or directory"), std::string::npos) << error;
}

}  // namespace

TEST(LiveSource, TellsCamerasAndStreamsFromFiles) {
    for (const char *live : {"/dev/video0", "/dev/video12", "rtsp://cam/stream", "rtsps://cam/s", "rtp://127.0.0.1:5004",
                             "http://cam/mjpg", "https://cam/hls.m3u8", "udp://127.0.0.1:1234", "tcp://10.0.0.2:9000"})
        EXPECT_TRUE(isLiveSource(live)) << live;
    for (const char *file : {"doorstep.mp4", "/tmp/frames", "rtsp.mp4", "./udp://x", "/dev/null", "file:///x.mp4"})
        EXPECT_FALSE(isLiveSource(file)) << file;
}

TEST(LiveSource, NeverShowsTheCredentialsOfAnAddress) {
    const struct {
        const char *address, *shown;
    } cases[] = {
        {"rtsp://admin:hunter2@192.0.2.7:554/live", "rtsp://***@192.0.2.7:554/live"},
        {"http://viewer@cam.local/mjpg", "http://***@cam.local/mjpg"},
        {"rtsp://a:b@c@cam/x", "rtsp://***@cam/x"},
        {"http://cam/snapshot?user=a@b", "http://cam/snapshot?user=a@b"},
        {"udp://127.0.0.1:1234", "udp://127.0.0.1:1234"},
        {"/dev/video0", "/dev/video0"},
    };
    for (const auto &c : cases) EXPECT_EQ(shownAddress(c.address), c.shown) << c.address;
}

// The report of a live run that lasts for days: its times go into a histogram and
// only the latest changes are kept, yet the summary reads as before.
class ReportText {
public:
    ReportText() : m_file(open_memstream(&m_text, &m_size)) {}
    ~ReportText() {
        if (m_file != nullptr) std::fclose(m_file);
        std::free(m_text);
    }
    FILE *file() const { return m_file; }
    std::string text() {
        std::fflush(m_file);
        return std::string(m_text, m_size);
    }

private:
    char *m_text = nullptr;
    size_t m_size = 0;
    FILE *m_file;
};

// The median comes from bins 0.1 % wide: within 0.05 % of the exact one.
TEST(ParcelReport, SummarisesTimesFromItsHistogram) {
    const struct {
        std::vector<double> ms;
        double mean, median, max;
    } cases[] = {
        {{4, 1, 3, 2}, 2.5, 2.5, 4},
        {{16.4, 250.5, 16.4, 7.3, 171.5}, 92.42, 16.4, 250.5},
        {{0.0, 0.0, 0.0}, 0, 0, 0},
        {{}, 0, 0, 0},
    };
    for (const auto &c : cases) {
        ReportText out;
        ParcelReport report(out.file(), true);
        long index = 0;
        for (double ms : c.ms) report.frame({index++, 0, "0,0,0", ms});
        report.summary();
        const std::string text = out.text();
        const size_t at = text.find("\"ms_per_frame\":{");
        ASSERT_NE(at, std::string::npos) << text;
        double mean = -1, median = -1, max = -1;
        ASSERT_EQ(std::sscanf(text.c_str() + at, "\"ms_per_frame\":{\"mean\":%lf,\"median\":%lf,\"max\":%lf}", &mean,
                              &median, &max),
                  3)
            << text;
        EXPECT_NEAR(mean, c.mean, 0.005);
        EXPECT_NEAR(median, c.median, 0.0005 * c.median + 0.005);
        EXPECT_NEAR(max, c.max, 0.005);
    }
}

TEST(ParcelReport, KeepsTheLatestChangesAndCountsTheEarlierOnes) {
    ReportText json, text;
    ParcelReport asJson(json.file(), true), asText(text.file(), false);
    const long frames = static_cast<long>(ParcelReport::kChangesKept) + 5;
    for (long i = 0; i < frames; ++i)
        for (ParcelReport *r : {&asJson, &asText}) r->frame({i, i * 0.1, i % 2 == 0 ? "0,0,0" : "1,0,0", 1.0});
    asJson.setDropped(7);
    asText.setDropped(7);
    asJson.summary();
    asText.summary();
    EXPECT_NE(json.text().find("\"dropped\":7,"), std::string::npos);
    EXPECT_NE(json.text().find("{\"fence\":1,\"final\":0,\"earlier_changes\":5,\"changes\":[{\"frame\":5,"),
              std::string::npos);
    EXPECT_NE(json.text().find("{\"fence\":2,\"final\":0,\"changes\":[{\"frame\":0,"), std::string::npos);
    EXPECT_NE(text.text().find(", 1005 detector runs, 0 skipped; 7 dropped while the engine was busy\n"),
              std::string::npos)
        << text.text();
    EXPECT_NE(text.text().find("\nfence 1: (5 earlier changes) 1 from 0.500 s, 0 from 0.600 s,"), std::string::npos)
        << text.text();
}
