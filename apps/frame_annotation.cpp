/*
 * Draws the findings for a frame onto its picture and saves the pictures as a video or as numbered
 * PNG files in a folder. parseBoxList() turns text into rectangles, drawAnnotation() paints an
 * Annotation in place, and an AnnotationWriter takes the images one by one. The path's extension
 * settles the kind of output in open(). close() belongs after the last write(), since a video that
 * came out empty is noticed only there.
 */
#include "frame_annotation.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "cli_args.h"

namespace runner {

namespace fs = std::filesystem;

std::vector<cv::Rect> parseBoxList(const std::string &text) {
    std::vector<cv::Rect> boxes;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find(';', start);
        if (end == std::string::npos) end = text.size();
        const std::string item = text.substr(start, end - start);
        start = end + 1;
        const size_t colon = item.find(':');
        std::vector<long long> edges;
        std::string ignored;
        // Items that do not parse are skipped without an error. The limits inside parseIntList
        // keep each edge within a billion either way, so the casts to int below lose nothing.
        if (colon == std::string::npos || !parseIntList(item.substr(colon + 1), 4, edges, ignored)) continue;
        // The numbers are left, top, right, bottom: "a:10,20,110,220" gives a box at (10, 20), 100
        // wide and 200 high. Boxes with no area or swapped edges are dropped.
        if (edges[2] > edges[0] && edges[3] > edges[1])
            boxes.emplace_back(cv::Point(static_cast<int>(edges[0]), static_cast<int>(edges[1])),
                               cv::Point(static_cast<int>(edges[2]), static_cast<int>(edges[3])));
    }
    return boxes;
}

void drawAnnotation(cv::Mat &image, const Annotation &a) {
    static const cv::Scalar kFenceColours[3] = {{0, 200, 255}, {255, 200, 0}, {255, 0, 200}};
    // Sizes are relative to a picture 1280 wide: there thin is 2, at 3840 it is 6, and at 640 or
    // less the scale stays at 0.5 and thin at 1.
    const double scale = std::max(0.5, image.cols / 1280.0);
    const int thin = std::max(1, static_cast<int>(2 * scale)), font = cv::FONT_HERSHEY_SIMPLEX;
    for (int k = 0; k < 3; ++k) {
        const cv::Rect &fence = a.fences[k];
        if (fence.width <= 0 || fence.height <= 0) continue;
        cv::rectangle(image, fence, kFenceColours[k], a.counts[k] > 0 ? 3 * thin : thin);
        const std::string label = "fence " + std::to_string(k + 1) + ": " + std::to_string(a.counts[k]);
        cv::putText(image, label, fence.tl() + cv::Point(6, static_cast<int>(26 * scale)), font, 0.8 * scale,
                    kFenceColours[k], thin, cv::LINE_AA);
    }
    for (const auto &box : a.detections) {
        cv::rectangle(image, box, cv::Scalar(0, 255, 0), 2 * thin);
        cv::putText(image, "parcel", box.tl() + cv::Point(4, -6), font, 0.6 * scale, cv::Scalar(0, 255, 0), thin,
                    cv::LINE_AA);
    }
    char header[160];
    std::snprintf(header, sizeof header, "frame %ld  %.2f s  %s", a.frame, a.time,
                  a.result.empty() ? "skipped" : a.result.c_str());
    const int bar = static_cast<int>(36 * scale);
    // Painted after the boxes, so the bar covers whatever they drew along the top edge; its height
    // is held to that of the picture.
    cv::rectangle(image, cv::Rect(0, 0, image.cols, std::min(bar, image.rows)), cv::Scalar(0, 0, 0), cv::FILLED);
    cv::putText(image, header, cv::Point(8, static_cast<int>(26 * scale)), font, 0.8 * scale,
                cv::Scalar(255, 255, 255), thin, cv::LINE_AA);
}

std::unique_ptr<AnnotationWriter> AnnotationWriter::open(const std::string &path, double fps, cv::Size size,
                                                         std::string &error) {
    std::unique_ptr<AnnotationWriter> w(new AnnotationWriter);
    w->m_path = path;
    const std::string ext = lowerExtension(path);
    w->m_video = isOneOf(ext, {".mp4", ".mkv", ".avi"});
    if (w->m_video) {
        // The codec follows the container: Motion JPEG for .avi, H.264 for the other two.
        const int fourcc = ext == ".avi" ? cv::VideoWriter::fourcc('M', 'J', 'P', 'G')
                                         : cv::VideoWriter::fourcc('a', 'v', 'c', '1');
        if (!w->m_writer.open(path, cv::CAP_FFMPEG, fourcc, fps, size)) {
            error = "cannot write the video '" + path + "'";
            return nullptr;
        }
        return w;
    }
    std::error_code ec;
    fs::create_directories(path, ec);
    // The return value of create_directories is no guide, as it is false for a folder that already
    // exists; the error code and the directory test decide.
    if (ec || !fs::is_directory(path)) {
        error = "cannot create the folder '" + path + "'" + (ec ? ": " + ec.message() : "");
        return nullptr;
    }
    return w;
}

bool AnnotationWriter::write(const cv::Mat &image, std::string &error) {
    if (m_video) {
        // VideoWriter::write returns nothing, so m_written counts frames handed over, not frames
        // known to be stored.
        m_writer.write(image);
    } else {
        char name[32];
        // The number is m_written, which grows only after a success, so a failed image leaves no
        // gap. Six digits keep names in order up to 999999.
        std::snprintf(name, sizeof name, "frame_%06ld.png", m_written);
        const std::string file = (fs::path(m_path) / name).string();
        bool ok = false;
        try {
            ok = cv::imwrite(file, image, {cv::IMWRITE_PNG_COMPRESSION, 1});
        } catch (const cv::Exception &) {
            ok = false;
        }
        if (!ok) {
            error = "cannot write '" + file + "'";
            return false;
        }
    }
    ++m_written;
    return true;
}

bool AnnotationWriter::close(std::string &error) {
    if (m_video) {
        // The file has to be finished before its size is measured. A video that was given no
        // frames is not held to be an error.
        m_writer.release();
        std::error_code ec;
        const uintmax_t bytes = fs::file_size(m_path, ec);
        if (m_written > 0 && (ec || bytes == 0)) {
            error = "the video '" + m_path + "' came out empty";
            return false;
        }
    }
    return true;
}

}  // namespace runner
