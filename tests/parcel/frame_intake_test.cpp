// Frame intake: the length check with the refusals that keep every read inside the
// frame, the four layouts against OpenCV's own conversions of the same picture, and
// the lens correction's shape.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include <opencv2/calib3d.hpp>
#include <opencv2/imgproc.hpp>

#include "engine_probe.h"
#include "log_capture.h"

using testsupport::EngineProbe;
using testsupport::hostConfig;
using testsupport::LogCapture;

namespace {

// A smooth picture whose three channels and both axes all differ, so any swap or
// shift shows, and whose colours survive 4:2:0 subsampling nearly unchanged.
cv::Mat picture(int width, int height) {
    cv::Mat img(height, width, CV_8UC3);
    // At 64 x 48, the largest size used here, the channels reach 229, 200 and 187, so no value
    // wraps at 256 and the picture stays smooth.
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            img.at<cv::Vec3b>(y, x) = cv::Vec3b(static_cast<uchar>(40 + 3 * x),
                                                static_cast<uchar>(200 - 2 * y),
                                                static_cast<uchar>(30 + x + 2 * y));
    return img;
}

std::vector<unsigned char> bytesOf(const cv::Mat &img, size_t offset = 0) {
    std::vector<unsigned char> bytes(offset + img.total() * img.elemSize(), 0xAB);
    // One copy is enough only because a freshly created cv::Mat stores its rows without gaps.
    memcpy(bytes.data() + offset, img.data, img.total() * img.elemSize());
    return bytes;
}

// Semi-planar 4:2:0 bytes of `img`: the luma plane, then the chroma samples
// interleaved U,V (NV12) or V,U (NV21).
std::vector<unsigned char> semiPlanar(const cv::Mat &img, bool nv21) {
    cv::Mat i420;
    // OpenCV writes I420 as one image of 3/2 the height: luma, then a quarter-size U plane, then
    // V. For 64 x 48 that is 3072 + 768 + 768 = 4608 bytes. Width and height must be even.
    cv::cvtColor(img, i420, cv::COLOR_BGR2YUV_I420);
    const size_t luma = img.total();
    const size_t quarter = luma / 4;
    std::vector<unsigned char> bytes(luma + 2 * quarter);
    memcpy(bytes.data(), i420.data, luma);
    const unsigned char *u = i420.data + luma;
    const unsigned char *v = u + quarter;
    for (size_t i = 0; i < quarter; ++i) {
        bytes[luma + 2 * i] = nv21 ? v[i] : u[i];
        bytes[luma + 2 * i + 1] = nv21 ? u[i] : v[i];
    }
    return bytes;
}

// Size and type are tested first because cv::norm throws on images that differ in either.
bool same(const cv::Mat &a, const cv::Mat &b) {
    return a.size() == b.size() && a.type() == b.type() && cv::norm(a, b, cv::NORM_INF) == 0;
}

}  // namespace

// A frame must meet two separate rules: its length equals width * height * bytes a pixel, and it
// holds all the bytes its format reads. Format 1 at 64 x 48 reads 7 + 9216 = 9223 bytes, so 3
// bytes a pixel meet the first rule but not the second, while 4 bytes a pixel give 12288 and meet
// both. The NV formats read one and a half bytes a pixel and need even sizes. A wrong length is
// reported before too large a pixel count, as the 65536 x 65536 case shows.
TEST(FrameSizeCheck, LengthAndFormatRefusals) {
    struct Case {
        const char *name;
        int width, height, format, dims;
        int length;
        int expected;
        std::string warning;  // empty: none
    } cases[] = {
        {"defaults, exact length", 640, 640, 0, 3, 1228800, 0, ""},
        {"one byte short", 640, 640, 0, 3, 1228799, -1,
         "Error frame length:1228799; cfg Height:640, Width:640, Channel:3."},
        {"one byte long", 640, 640, 0, 3, 1228801, -1,
         "Error frame length:1228801; cfg Height:640, Width:640, Channel:3."},
        {"unknown format reads like 0", 64, 48, 7, 3, 64 * 48 * 3, 0, ""},
        {"packed with 1 byte a pixel cannot hold 3", 64, 48, 0, 1, 64 * 48, -1,
         "Error frame length:3072; format 0 needs 9216 bytes."},
        {"after 7 bytes: W*H*3 leaves the last 7 out", 64, 48, 1, 3, 64 * 48 * 3, -1,
         "Error frame length:9216; format 1 needs 9223 bytes."},
        {"after 7 bytes with 4 bytes a pixel", 64, 48, 1, 4, 64 * 48 * 4, 0, ""},
        {"NV12 1080p with 3 bytes a pixel", 1920, 1080, 3, 3, 1920 * 1080 * 3, 0, ""},
        {"NV12 with 1 byte a pixel is short of its chroma", 1920, 1080, 3, 1, 1920 * 1080, -1,
         "Error frame length:2073600; format 3 needs 3110400 bytes."},
        {"NV21 with 2 bytes a pixel", 64, 48, 2, 2, 64 * 48 * 2, 0, ""},
        {"NV12 odd width", 63, 48, 3, 3, 63 * 48 * 3, -1,
         "Error frame size: format 3 needs an even size; cfg Height:48, Width:63."},
        {"NV21 odd height", 64, 47, 2, 3, 64 * 47 * 3, -1,
         "Error frame size: format 2 needs an even size; cfg Height:47, Width:64."},
        {"zero width", 0, 48, 0, 3, 0, -1, "Error frame size: cfg Height:48, Width:0."},
        {"negative sizes", -64, -48, 0, 3, 64 * 48 * 3, -1,
         "Error frame size: cfg Height:-48, Width:-64."},
        // 65536 * 65536 wraps to 0 in 32 bits; the check must not accept an empty frame.
        {"size product beyond 32 bits", 65536, 65536, 0, 1, 0, -1,
         "Error frame length:0; cfg Height:65536, Width:65536, Channel:1."},
        // Beyond even 64 bits: refused, never a signed overflow.
        {"size product beyond 64 bits", INT32_MAX, INT32_MAX, 0, INT32_MAX, INT32_MAX, -1,
         "Error frame length:2147483647; cfg Height:2147483647, Width:2147483647, Channel:2147483647."},
        // No bytes a pixel: an empty frame matches the length rule at any size.
        {"no bytes a pixel at the largest size", INT32_MAX, INT32_MAX, 0, 0, 0, -1,
         "Error frame size: cfg Height:2147483647, Width:2147483647; more pixels than a frame can hold."},
        {"no bytes a pixel, NV12 one pixel too many", 2, 1073741824, 3, 0, 0, -1,
         "Error frame size: cfg Height:1073741824, Width:2; more pixels than a frame can hold."},
        {"no bytes a pixel, as many pixels as a frame can count", 1, INT32_MAX, 0, 0, 0, -1,
         "Error frame length:0; format 0 needs 6442450941 bytes."},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture log;
        EngineProbe engine(hostConfig(c.width, c.height, c.format, c.dims));
        EXPECT_EQ(engine.__FrameSizeCheck(c.length), c.expected);
        const auto warnings = log.messages(ZVLOG_WARN);
        if (c.warning.empty())
            EXPECT_TRUE(warnings.empty());
        else
            EXPECT_EQ(warnings, std::vector<std::string>{c.warning});
        // Equal counts mean that nothing was logged at another level, so an accepted frame leaves
        // no record at all.
        EXPECT_EQ(log.records().size(), warnings.size());
    }
}

// The conversion is given a pointer without a length, so each buffer must hold what the configured
// format reads: 9216 bytes for packed data, 7 more for format 1, and 4608 for NV12 and NV21.
TEST(FrameIntake, EachFormatMatchesOpenCvsConversion) {
    const int w = 64, h = 48;
    const cv::Mat img = picture(w, h);
    const auto nv12 = semiPlanar(img, false);
    const auto nv21 = semiPlanar(img, true);

    // What the formats are defined as: NV data through OpenCV's conversion to
    // red-green-blue, then the outer channels exchanged.
    auto viaRgb = [&](const std::vector<unsigned char> &bytes, int code) {
        cv::Mat rgb, bgr;
        // The NV bytes are viewed as a single-channel image of 48 + 24 = 72 rows, the shape OpenCV
        // expects for 4:2:0 input. The const_cast serves the constructor, which takes a mutable
        // pointer; cvtColor only reads its source.
        cv::cvtColor(cv::Mat(h + h / 2, w, CV_8UC1, const_cast<unsigned char *>(bytes.data())), rgb,
                     code);
        // Exchanging the outer channels is its own inverse, so the BGR2RGB code also turns
        // red-green-blue into blue-green-red.
        cv::cvtColor(rgb, bgr, cv::COLOR_BGR2RGB);
        return bgr;
    };

    struct Case {
        const char *name;
        int format;
        std::vector<unsigned char> bytes;  // exactly the bytes the format reads
        cv::Mat expected;
    } cases[] = {
        {"packed", 0, bytesOf(img), img},
        {"packed after 7 bytes", 1, bytesOf(img, 7), img},
        {"NV21", 2, nv21, viaRgb(nv21, cv::COLOR_YUV2RGB_NV21)},
        {"NV12", 3, nv12, viaRgb(nv12, cv::COLOR_YUV2RGB_NV12)},
        {"unknown code 7 as packed", 7, bytesOf(img), img},
        {"negative code as packed", -1, bytesOf(img), img},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EngineProbe engine(hostConfig(w, h, c.format));
        cv::Mat out;
        ASSERT_EQ(engine.__TransData2RGB(c.bytes.data(), out), 0);
        EXPECT_EQ(out.type(), CV_8UC3);
        EXPECT_TRUE(same(out, c.expected));
    }
    // The conversion does what OpenCV's direct NV-to-blue-green-red codes do too.
    cv::Mat direct;
    cv::cvtColor(cv::Mat(h + h / 2, w, CV_8UC1, const_cast<unsigned char *>(nv12.data())), direct,
                 cv::COLOR_YUV2BGR_NV12);
    // Index 3 is the NV12 row, so reordering the table breaks this check and the next. The next
    // one allows a mean error below 6 levels over the 9216 channel values, since 4:2:0 discards
    // some colour detail.
    EXPECT_TRUE(same(cases[3].expected, direct));
    // The round trip through 4:2:0 stays close to the picture: the planes are read right.
    EXPECT_LT(cv::norm(cases[3].expected, img, cv::NORM_L1) / static_cast<double>(img.total() * 3), 6.0);
}

TEST(FrameIntake, Nv12AndNv21DifferOnColourAndAgreeOnGrey) {
    const int w = 32, h = 16;
    const auto colour = semiPlanar(picture(w, h), false);
    std::vector<unsigned char> grey(colour.begin(), colour.end());
    // With U and V both at the neutral 128, swapping them changes nothing. The fill starts after
    // the luma plane, 512 of the 768 bytes, which keeps its values.
    std::fill(grey.begin() + w * h, grey.end(), 128);

    auto convert = [&](const std::vector<unsigned char> &bytes, int format) {
        EngineProbe engine(hostConfig(w, h, format));
        cv::Mat out;
        EXPECT_EQ(engine.__TransData2RGB(bytes.data(), out), 0);
        return out;
    };
    EXPECT_FALSE(same(convert(colour, 2), convert(colour, 3)));
    const cv::Mat nv21Grey = convert(grey, 2);
    EXPECT_TRUE(same(nv21Grey, convert(grey, 3)));
    std::vector<cv::Mat> channels;
    cv::split(nv21Grey, channels);
    EXPECT_TRUE(same(channels[0], channels[2]));  // no chroma: all three channels equal
}

TEST(FrameIntake, FormatOneSharesTheCallersBytesFormatZeroCopiesThem) {
    const int w = 8, h = 4;
    const cv::Mat img = picture(w, h);
    for (int format : {0, 1}) {
        SCOPED_TRACE(format);
        // Declared before out, so that in format 1, where out only points into this buffer, the
        // bytes outlive the image.
        auto bytes = bytesOf(img, format == 1 ? 7 : 0);
        EngineProbe engine(hostConfig(w, h, format));
        cv::Mat out;
        ASSERT_EQ(engine.__TransData2RGB(bytes.data(), out), 0);
        const cv::Vec3b before = out.at<cv::Vec3b>(0, 0);
        // Flipping every bit is sure to change the first blue value, here from 40 to 215.
        bytes[format == 1 ? 7 : 0] ^= 0xFF;  // the host reuses its buffer
        if (format == 1) {
            // Equal addresses prove the sharing directly, and the changed pixel shows its effect:
            // the buffer must stay alive and unchanged for as long as the image is used.
            EXPECT_EQ(out.data, bytes.data() + 7);
            EXPECT_NE(out.at<cv::Vec3b>(0, 0), before);
        } else {
            EXPECT_EQ(out.at<cv::Vec3b>(0, 0), before);
        }
    }
}

TEST(FrameIntake, NullDataIsRefusedAndTheImageKept) {
    // An 8 x 4 frame suits all four formats, as the NV ones need even sizes, so the null pointer
    // is the only reason for refusal.
    for (int format : {0, 1, 2, 3}) {
        SCOPED_TRACE(format);
        EngineProbe engine(hostConfig(8, 4, format));
        // Size, type and content differ from what a conversion would produce, so touching the
        // output on refusal would show.
        cv::Mat out(2, 2, CV_8UC1, cv::Scalar(9));
        EXPECT_EQ(engine.__TransData2RGB(nullptr, out), -1);
        EXPECT_EQ(out.rows, 2);
        EXPECT_EQ(out.at<uchar>(1, 1), 9);
    }
}

// The sizes cover the calibration size, the same proportions enlarged, other proportions, an odd
// size and single-channel images.
TEST(Undistort, KeepsSizeAndType) {
    const struct {
        int width, height, type;
    } cases[] = {{640, 360, CV_8UC3}, {1920, 1080, CV_8UC3}, {640, 640, CV_8UC3},
                 {33, 17, CV_8UC3},   {320, 240, CV_8UC1},   {100, 700, CV_8UC1}};
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height);
        cv::Mat src(c.height, c.width, c.type);
        cv::randu(src, cv::Scalar::all(0), cv::Scalar::all(255));
        // A deep copy is needed: assigning a cv::Mat shares its pixels, and a change to src would
        // then go unnoticed.
        const cv::Mat original = src.clone();
        cv::Mat dst;
        undistortImage(src, dst);
        EXPECT_EQ(dst.size(), src.size());
        EXPECT_EQ(dst.type(), src.type());
        EXPECT_TRUE(same(src, original));
    }
}

TEST(Undistort, AtTheCalibrationSizeItIsThePlainCorrection) {
    // The camera's calibration, as measured on 640 x 360 images.
    const cv::Mat camera = (cv::Mat_<double>(3, 3) << 326.5266064, 0, 316.24243996, 0, 326.35049892,
                            178.69246016, 0, 0, 1);
    const cv::Mat distortion =
        (cv::Mat_<double>(1, 5) << -0.33235479, 0.1131731, 0.00114147, 0.00227963, -0.0190495);
    // At exactly the calibration size the camera matrix applies unscaled, so the result must equal
    // that of cv::undistort in every pixel.
    cv::Mat src(360, 640, CV_8UC3);
    cv::randu(src, cv::Scalar::all(0), cv::Scalar::all(255));
    cv::Mat expected, dst;
    // Passing camera again as the new camera matrix keeps focal length and centre, so only the
    // lens distortion is removed.
    cv::undistort(src, expected, camera, distortion, camera);
    undistortImage(src, dst);
    EXPECT_TRUE(same(dst, expected));
    EXPECT_FALSE(same(dst, src));
}
