// The frame formats of the parcel engine as the runner produces them: a BGR image
// turned into the bytes PackageDetect_v1 takes, and back for drawing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

namespace runner {

// "packed" (or "bgr", 0), "packed7" (1), "nv21" (2), "nv12" (3): the engine's
// STOOPWATCH_FORMAT_* codes. False with a reason for anything else.
bool parseFrameFormat(const std::string &text, int &format, std::string &error);
const char *frameFormatName(int format);

// Bytes of a W x H frame that the engine reads in this format.
uint64_t frameBytesRead(int format, int width, int height);

// Fills `frame` (already sized to the configured length, W * H * cfgDims, which
// must be at least frameBytesRead) from an 8-bit BGR image of W x H; the bytes
// after the format's data stay zero. YUV formats need an even width and height.
void encodeFrame(const cv::Mat &bgr, int format, std::vector<uint8_t> &frame);

// The BGR image of a frame in this format, as the engine sees it.
cv::Mat decodeFrame(const uint8_t *frame, int format, int width, int height);

}  // namespace runner
