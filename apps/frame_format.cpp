#include "frame_format.h"

#include <cstring>

#include <opencv2/imgproc.hpp>

#include "stoopwatch_api.h"

namespace runner {

namespace {

const struct {
    const char *name;
    int format;
} kFormats[] = {
    {"packed", STOOPWATCH_FORMAT_PACKED},
    {"bgr", STOOPWATCH_FORMAT_PACKED},
    {"packed7", STOOPWATCH_FORMAT_PACKED_AFTER_7},
    {"nv21", STOOPWATCH_FORMAT_NV21},
    {"nv12", STOOPWATCH_FORMAT_NV12},
};

bool isYuv(int format) { return format == STOOPWATCH_FORMAT_NV21 || format == STOOPWATCH_FORMAT_NV12; }

}  // namespace

bool parseFrameFormat(const std::string &text, int &format, std::string &error) {
    for (const auto &f : kFormats)
        if (text == f.name || text == std::to_string(f.format)) {
            format = f.format;
            return true;
        }
    error = "'" + text + "' is not a frame format (packed, packed7, nv21, nv12 or 0..3)";
    return false;
}

const char *frameFormatName(int format) {
    for (const auto &f : kFormats)
        if (f.format == format) return f.name;
    return "packed";
}

uint64_t frameBytesRead(int format, int width, int height) {
    const uint64_t w = static_cast<uint64_t>(width), h = static_cast<uint64_t>(height);
    if (isYuv(format)) return w * (h + h / 2);
    if (format == STOOPWATCH_FORMAT_PACKED_AFTER_7) return 7 + w * h * 3;
    return w * h * 3;
}

void encodeFrame(const cv::Mat &bgr, int format, std::vector<uint8_t> &frame) {
    CV_Assert(bgr.type() == CV_8UC3 && frame.size() >= frameBytesRead(format, bgr.cols, bgr.rows));
    const size_t w = static_cast<size_t>(bgr.cols), h = static_cast<size_t>(bgr.rows);
    if (!isYuv(format)) {
        uint8_t *dst = frame.data() + (format == STOOPWATCH_FORMAT_PACKED_AFTER_7 ? 7 : 0);
        for (size_t y = 0; y < h; ++y) std::memcpy(dst + y * w * 3, bgr.ptr(static_cast<int>(y)), w * 3);
        return;
    }
    CV_Assert(w % 2 == 0 && h % 2 == 0);
    // OpenCV writes planar 4:2:0 (Y, then U, then V); the semi-planar formats
    // interleave the two chroma planes, U first for NV12, V first for NV21.
    cv::Mat i420;
    cv::cvtColor(bgr, i420, cv::COLOR_BGR2YUV_I420);
    const uint8_t *y = i420.ptr(), *u = y + w * h, *v = u + w * h / 4;
    std::memcpy(frame.data(), y, w * h);
    uint8_t *uv = frame.data() + w * h;
    const bool uFirst = format == STOOPWATCH_FORMAT_NV12;
    for (size_t i = 0; i < w * h / 4; ++i) {
        uv[2 * i] = uFirst ? u[i] : v[i];
        uv[2 * i + 1] = uFirst ? v[i] : u[i];
    }
}

cv::Mat decodeFrame(const uint8_t *frame, int format, int width, int height) {
    uint8_t *bytes = const_cast<uint8_t *>(frame);  // only read: the views below are copied
    cv::Mat out;
    if (isYuv(format)) {
        cv::Mat yuv(height + height / 2, width, CV_8UC1, bytes);
        cv::cvtColor(yuv, out, format == STOOPWATCH_FORMAT_NV12 ? cv::COLOR_YUV2BGR_NV12 : cv::COLOR_YUV2BGR_NV21);
    } else {
        const size_t offset = format == STOOPWATCH_FORMAT_PACKED_AFTER_7 ? 7 : 0;
        out = cv::Mat(height, width, CV_8UC3, bytes + offset).clone();
    }
    return out;
}

}  // namespace runner
