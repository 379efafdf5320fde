#include "stoopwatch_v1.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>

#include <opencv2/calib3d.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "zvlog.h"

namespace {
const char *const kSdkRevision = "1.1.0.16";
constexpr int kFenceCount = 3;

// Frame intake.
constexpr int kHeaderBytes = 7;  // format 1: the packed pixels follow a 7-byte header
constexpr int kPackedChannels = 3;

// Scene change.
constexpr int kBlurKernel = 7;
constexpr double kChangeThreshold = 30;
constexpr double kChangedValue = 255;
constexpr int kClosingKernel = 11;
constexpr double kMinChangedArea = 3600;
constexpr int kChangeMargin = 30;

// Fence overlap.
constexpr double kIouThreshold = 0.45;
constexpr double kOverlapRatioThreshold = 0.8;

// The answer is taken as settled once this many passes in a row gave the same text.
constexpr int kStablePasses = 4;
// The background is retaken from every this many accepted frames.
constexpr int kBackgroundRefreshFrames = 8;
}  // namespace

// Per-frame state of the detection pass, shared by every engine object and kept
// across re-initialisation.
static cv::Mat g_long_time_background_img;
static int g_background_refresh_num = 0;
static int pBuffer_no_change_num = 0;
static std::string lastBufferContent = "0,0,0";

// Debug capture.
static std::string img_save_mode = "/tmp/save_package_flag";
static std::string img_save_head = "/userdata/save_package/";
static int m_save_idx = 0;

stoopwatch_v1::stoopwatch_v1() : m_fenceObjects(kFenceCount) {}

stoopwatch_v1::~stoopwatch_v1() { DeinitEngine(); }

int stoopwatch_v1::InitEngine(const char *pAllModelsRootPath) {
    if (m_inited) {
        zv_log_err("%s: already inited!", "InitEngine");
        return 0;
    }
    if (pAllModelsRootPath == nullptr || pAllModelsRootPath[0] == '\0') {
        zv_log_err("%s: Bad parameters, pAllModelsRootPath(%p)  is empty", "InitEngine",
                   static_cast<const void *>(pAllModelsRootPath));
        return -1;
    }

    m_detector = new DetectPackageImpl();
    if (m_detector->LoadModel(pAllModelsRootPath) != 0) {
        zv_log_err("%s: load DetectInferModule from mem failed", "InitEngine");
        delete m_detector;
        m_detector = nullptr;
        return -1;
    }

    // The record starts zero-filled; its constructor then sets only cfgDims.
    void *storage = ::operator new(sizeof(Package::Config));
    memset(storage, 0, sizeof(Package::Config));
    m_config = new (storage) Package::Config();
    __InitDefaultConfig();
    m_inited = 1;
    zv_log_info("#AI - pack InitEngine success!");
    return 0;
}

int stoopwatch_v1::DeinitEngine() {
    if (!m_inited) {
        zv_log_err("%s: already deinited!", "DeinitEngine");
        return 0;
    }
    m_inited = 0;
    if (m_detector != nullptr) {
        delete m_detector;
        m_detector = nullptr;
    }
    if (m_config != nullptr) {
        delete m_config;
        m_config = nullptr;
    }
    __ReleaseWorkingImages();
    return 0;
}

void stoopwatch_v1::__ReleaseWorkingImages() {
    for (cv::Mat *image : {&m_frame, &m_unblurred, &m_currentGrey, &m_changeMask, &m_roiImage})
        image->release();
    m_contours = {};
    m_roiWritten = {};
}

int stoopwatch_v1::UpdateConfig(Package::Config config) {
    if (!m_inited) {
        zv_log_err("Not init yet");
        return -1;
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    __SetEngine(config);
    return 0;
}

void stoopwatch_v1::__InitDefaultConfig() {
    Package::Config &c = *m_config;
    c.cfgWidth = 640;
    c.cfgHeight = 640;
    c.cfgDims = 3;
    c.cfgFormat = 0;
    c.cfgLimitPackage = 10;
    c.cfgSensitivityLevel = 3;
    for (const auto &fence : Package::fenceEdges(c)) {
        *fence[0] = 0;    // left
        *fence[1] = 0;    // top
        *fence[2] = 640;  // right
        *fence[3] = 640;  // bottom
    }
}

int stoopwatch_v1::__SetEngine(Package::Config config) {
    *m_config = config;
    const Package::Config &c = *m_config;
    const char *const fn = "__SetEngine";

    zv_log_debug("#AI# %s: sdkRevision: %s", fn, kSdkRevision);
    // The limit is echoed right after the sensitivity level, ahead of the fences.
    const struct {
        const char *format;
        int32_t value;
    } echo[] = {
        {"#AI# %s: cfgWidth: %d", c.cfgWidth},
        {"#AI# %s: cfgHeight: %d", c.cfgHeight},
        {"#AI# %s: cfgDims: %d", c.cfgDims},
        {"#AI# %s: cfgFormat: %d", c.cfgFormat},
        {"#AI# %s: cfgSensitivityLevel: %d", c.cfgSensitivityLevel},
        {"#AI# %s: cfgLimitPackage: %d", c.cfgLimitPackage},
        {"#AI# %s: cfgFirstVirtualFenceTop: %d", c.cfgFirstVirtualFenceTop},
        {"#AI# %s: cfgFirstVirtualFenceBottom: %d", c.cfgFirstVirtualFenceBottom},
        {"#AI# %s: cfgFirstVirtualFenceLeft: %d", c.cfgFirstVirtualFenceLeft},
        {"#AI# %s: cfgFirstVirtualFenceRight: %d", c.cfgFirstVirtualFenceRight},
        {"#AI# %s: cfgSecondVirtualFenceTop: %d", c.cfgSecondVirtualFenceTop},
        {"#AI# %s: cfgSecondVirtualFenceBottom: %d", c.cfgSecondVirtualFenceBottom},
        {"#AI# %s: cfgSecondVirtualFenceLeft: %d", c.cfgSecondVirtualFenceLeft},
        {"#AI# %s: cfgSecondVirtualFenceRight: %d", c.cfgSecondVirtualFenceRight},
        {"#AI# %s: cfgThirdVirtualFenceTop: %d", c.cfgThirdVirtualFenceTop},
        {"#AI# %s: cfgThirdVirtualFenceBottom: %d", c.cfgThirdVirtualFenceBottom},
        {"#AI# %s: cfgThirdVirtualFenceLeft: %d", c.cfgThirdVirtualFenceLeft},
        {"#AI# %s: cfgThirdVirtualFenceRight: %d", c.cfgThirdVirtualFenceRight},
    };
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    for (const auto &line : echo) zv_log_debug(line.format, fn, line.value);
#pragma GCC diagnostic pop

    for (auto &fence : m_fenceObjects) fence.clear();

    zv_log_debug("#AI# %s: SetEngine success!", fn);
    return 0;
}

// ---------------------------------------------------------------------------------
// Frame intake

int stoopwatch_v1::__FrameSizeCheck(int length) {
    const Package::Config &c = *m_config;
    // In 64 bits, so that no configuration can wrap the product onto a small length;
    // a product beyond even that (all three near INT32_MAX) matches no length.
    int64_t expected = 0;
    const bool overflows = __builtin_mul_overflow(static_cast<int64_t>(c.cfgHeight) * c.cfgWidth,
                                                  static_cast<int64_t>(c.cfgDims), &expected);
    if (overflows || length != expected) {
        zv_log_warn("Error frame length:%d; cfg Height:%d, Width:%d, Channel:%d.", length,
                    c.cfgHeight, c.cfgWidth, c.cfgDims);
        return -1;
    }

    // The length rule above does not say what the conversion reads (cfgDims is only a
    // multiplier), so a frame must also hold its format's bytes: nothing past its end
    // is ever read.
    if (c.cfgWidth <= 0 || c.cfgHeight <= 0) {
        zv_log_warn("Error frame size: cfg Height:%d, Width:%d.", c.cfgHeight, c.cfgWidth);
        return -1;
    }
    // A length of no bytes a pixel (cfgDims 0) passes the rule above at any size, but a
    // frame is an int's worth of bytes at most: more pixels than that never hold their
    // bytes, and refusing them here keeps the products below in range.
    const int64_t pixels = static_cast<int64_t>(c.cfgWidth) * c.cfgHeight;
    if (pixels > INT32_MAX) {
        zv_log_warn("Error frame size: cfg Height:%d, Width:%d; more pixels than a frame can hold.", c.cfgHeight,
                    c.cfgWidth);
        return -1;
    }
    int64_t needed = pixels * kPackedChannels;
    if (c.cfgFormat == 1) {
        needed += kHeaderBytes;
    } else if (c.cfgFormat == 2 || c.cfgFormat == 3) {
        if (c.cfgWidth % 2 != 0 || c.cfgHeight % 2 != 0) {
            zv_log_warn("Error frame size: format %d needs an even size; cfg Height:%d, Width:%d.",
                        c.cfgFormat, c.cfgHeight, c.cfgWidth);
            return -1;
        }
        needed = static_cast<int64_t>(c.cfgWidth) * (static_cast<int64_t>(c.cfgHeight) + c.cfgHeight / 2);
    }
    if (length < needed) {
        zv_log_warn("Error frame length:%d; format %d needs %lld bytes.", length, c.cfgFormat,
                    static_cast<long long>(needed));
        return -1;
    }
    return 0;
}

int stoopwatch_v1::__TransData2RGB(const unsigned char *data, cv::Mat &out) {
    if (data == nullptr) return -1;
    const int w = m_config->cfgWidth;
    const int h = m_config->cfgHeight;
    // The conversions below write into `out` when it already has the frame's size. A
    // header over bytes it does not own (the host's previous format-1 frame) or shares
    // with another image must not be written through: it gets pixels of its own.
    if (out.u == nullptr || out.u->refcount > 1) out.release();
    // The views below only ever read the frame.
    unsigned char *bytes = const_cast<unsigned char *>(data);
    switch (m_config->cfgFormat) {
    case 1:
        out = cv::Mat(h, w, CV_8UC3, bytes + kHeaderBytes);
        break;
    case 2:
    case 3: {
        const cv::Mat yuv(h + h / 2, w, CV_8UC1, bytes);
        // Converting straight to blue-green-red gives the same pixels as converting to
        // red-green-blue and then exchanging the outer channels, in one pass.
        cv::cvtColor(yuv, out,
                     m_config->cfgFormat == 2 ? cv::COLOR_YUV2BGR_NV21 : cv::COLOR_YUV2BGR_NV12);
        break;
    }
    default:
        cv::Mat(h, w, CV_8UC3, bytes).copyTo(out);
        break;
    }
    return 0;
}

void undistortImage(const cv::Mat &src, cv::Mat &dst) {
    // The intrinsics were calibrated on a 640 x 360 image.
    const cv::Size workingSize(640, 360);
    const cv::Mat cameraMatrix = (cv::Mat_<double>(3, 3) << 326.5266064, 0, 316.24243996,  //
                                  0, 326.35049892, 178.69246016,                            //
                                  0, 0, 1);
    const cv::Mat distCoeffs =
        (cv::Mat_<double>(1, 5) << -0.33235479, 0.1131731, 0.00114147, 0.00227963, -0.0190495);

    cv::Mat working;
    cv::resize(src, working, workingSize, 0, 0, cv::INTER_LINEAR);
    cv::Mat corrected;
    cv::undistort(working, corrected, cameraMatrix, distCoeffs, cameraMatrix);
    cv::resize(corrected, dst, src.size(), 0, 0, cv::INTER_LINEAR);
}

// ---------------------------------------------------------------------------------
// Scene change

cv::Mat stoopwatch_v1::__getBackgroundImg(cv::Mat img) {
    cv::Mat grey;
    __getBackgroundImg(img, grey);
    return grey;
}

void stoopwatch_v1::__getBackgroundImg(const cv::Mat &img, cv::Mat &grey) {
    cv::cvtColor(img, m_unblurred, cv::COLOR_BGR2GRAY);
    cv::GaussianBlur(m_unblurred, grey, cv::Size(kBlurKernel, kBlurKernel), 0, 0,
                     cv::BORDER_DEFAULT);
}

namespace {

// The smallest rectangle holding every non-zero pixel of an 8-bit one-channel image;
// empty when there is none.
cv::Rect nonZeroBounds(const cv::Mat &mask) {
    const int cols = mask.cols;
    auto rowIsZero = [&](int y) {
        const uchar *p = mask.ptr<uchar>(y);
        uchar any = 0;
        for (int x = 0; x < cols; ++x) any |= p[x];
        return any == 0;
    };
    int top = 0;
    while (top < mask.rows && rowIsZero(top)) ++top;
    if (top == mask.rows) return {};
    int bottom = mask.rows;
    while (rowIsZero(bottom - 1)) --bottom;

    // Each row is searched only outside the columns already known to hold a change.
    int left = cols, right = 0;
    for (int y = top; y < bottom; ++y) {
        const uchar *p = mask.ptr<uchar>(y);
        for (int x = 0; x < left; ++x)
            if (p[x] != 0) {
                left = x;
                break;
            }
        for (int x = cols; x > right; --x)
            if (p[x - 1] != 0) {
                right = x;
                break;
            }
    }
    return cv::Rect(left, top, right - left, bottom - top);
}

}  // namespace

Object stoopwatch_v1::__getResidualArea(const cv::Mat &frame, const cv::Mat &background) {
    __getBackgroundImg(frame, m_currentGrey);
    cv::absdiff(m_currentGrey, background, m_changeMask);
    cv::threshold(m_changeMask, m_changeMask, kChangeThreshold, kChangedValue, cv::THRESH_BINARY);
    // Closing joins changed pixels less than a kernel apart into one region.
    const cv::Mat kernel = cv::Mat::ones(kClosingKernel, kClosingKernel, CV_8U);
    cv::morphologyEx(m_changeMask, m_changeMask, cv::MORPH_CLOSE, kernel, cv::Point(-1, -1), 1,
                     cv::BORDER_CONSTANT, cv::morphologyDefaultBorderValue());

    // The contour search works on a copy of its image with a blank border around it.
    // Given only the rectangle that holds the changed pixels (and told where it lies)
    // it finds the same contours in the same order, without copying a whole frame on
    // every pass; a quiet scene needs no search at all.
    const cv::Rect changed = nonZeroBounds(m_changeMask);
    m_contours.clear();
    if (!changed.empty())
        cv::findContours(m_changeMask(changed), m_contours, cv::RETR_EXTERNAL,
                         cv::CHAIN_APPROX_SIMPLE, changed.tl());

    Object residual;
    double bestArea = 0;
    const std::vector<cv::Point> *best = nullptr;
    for (const auto &contour : m_contours) {
        const double area = cv::contourArea(contour);
        if (area > bestArea) {
            bestArea = area;
            best = &contour;
        }
    }
    if (best == nullptr || bestArea < kMinChangedArea) return residual;

    const cv::Rect box = cv::boundingRect(*best);
    const int left = std::max(0, box.x - kChangeMargin);
    const int top = std::max(0, box.y - kChangeMargin);
    const int right = std::min(m_config->cfgWidth, box.x + box.width + kChangeMargin);
    const int bottom = std::min(m_config->cfgHeight, box.y + box.height + kChangeMargin);
    residual.rect = cv::Rect_<float>(static_cast<float>(left), static_cast<float>(top),
                                     static_cast<float>(right - left),
                                     static_cast<float>(bottom - top));
    return residual;
}

namespace {

// What the region image takes from the frame: the changed area, then every flagged
// fence, whole, each clipped to the image (fences are stored as the host gave them and
// may reach beyond the frame). Rectangles that miss the image are left out.
std::vector<cv::Rect> copiedRegions(const std::vector<Object> &warningBoxes,
                                    const Object &residualAreaBox, const std::vector<int> &flags,
                                    cv::Size imageSize) {
    const cv::Rect bounds(cv::Point(0, 0), imageSize);
    std::vector<cv::Rect> regions;
    auto add = [&](const cv::Rect_<float> &region) {
        const cv::Rect inside = cv::Rect(region) & bounds;
        if (!inside.empty()) regions.push_back(inside);
    };
    add(residualAreaBox.rect);
    for (size_t i = 0; i < warningBoxes.size() && i < flags.size(); ++i)
        if (flags[i] == 1) add(warningBoxes[i].rect);
    return regions;
}

}  // namespace

std::vector<int> stoopwatch_v1::extractRoiRegions(const cv::Mat &frame, cv::Mat &roiImage,
                                                  const std::vector<Object> &warningBoxes,
                                                  const Object &residualAreaBox) {
    std::vector<int> flags(warningBoxes.size(), 0);
    if (residualAreaBox.rect.area() == 0) {
        zv_log_warn("#AI# residualAreaBox is empty");
        return flags;
    }

    bool touched = false;
    for (size_t i = 0; i < warningBoxes.size(); ++i) {
        const cv::Rect overlap(warningBoxes[i].rect & residualAreaBox.rect);
        if (overlap.area() > 0) {
            flags[i] = 1;
            touched = true;
        }
    }
    if (!touched) return flags;

    // An empty output is made here, all zero, only when something is copied into it:
    // most frames of a quiet scene never need one.
    if (roiImage.empty()) roiImage = cv::Mat::zeros(frame.size(), frame.type());
    const cv::Size bounds(std::min(frame.cols, roiImage.cols), std::min(frame.rows, roiImage.rows));
    for (const cv::Rect &region : copiedRegions(warningBoxes, residualAreaBox, flags, bounds))
        frame(region).copyTo(roiImage(region));
    return flags;
}

// ---------------------------------------------------------------------------------
// Fence overlap

void calculateIntersectionInfo(const cv::Rect &packageBox, const cv::Rect &warningBox, float &iou,
                               float &overlapRatio) {
    // Fences may lie far outside the frame; 64-bit sums and products keep their areas
    // from wrapping.
    const int64_t left = std::max<int64_t>(packageBox.x, warningBox.x);
    const int64_t top = std::max<int64_t>(packageBox.y, warningBox.y);
    const int64_t right = std::min<int64_t>(int64_t{packageBox.x} + packageBox.width,
                                            int64_t{warningBox.x} + warningBox.width);
    const int64_t bottom = std::min<int64_t>(int64_t{packageBox.y} + packageBox.height,
                                             int64_t{warningBox.y} + warningBox.height);
    const int64_t intersection =
        std::max<int64_t>(0, right - left) * std::max<int64_t>(0, bottom - top);
    const int64_t packageArea = int64_t{packageBox.width} * packageBox.height;
    const int64_t warningArea = int64_t{warningBox.width} * warningBox.height;
    // An empty box divides by zero: the measure is then not a number and passes no
    // threshold.
    iou = static_cast<float>(intersection) /
          static_cast<float>(packageArea + warningArea - intersection);
    overlapRatio = static_cast<float>(intersection) / static_cast<float>(packageArea);
}

int stoopwatch_v1::__calculateIntersectionWithWarningBoxes(const std::vector<Object> &objects,
                                                           const std::vector<Object> &warningBoxes,
                                                           const std::vector<int> &flags) {
    int count = 0;
    const size_t fences = std::min({warningBoxes.size(), flags.size(), m_fenceObjects.size()});
    for (size_t i = 0; i < fences; ++i) {
        if (flags[i] == 0) continue;
        std::vector<Object> &counted = m_fenceObjects[i];
        counted.clear();
        const cv::Rect_<float> &fence = warningBoxes[i].rect;
        for (const Object &object : objects) {
            float iou = 0;
            float overlapRatio = 0;
            calculateIntersectionInfo(cv::Rect(object.rect), cv::Rect(fence), iou, overlapRatio);
            if (static_cast<double>(iou) > kIouThreshold ||
                static_cast<double>(overlapRatio) > kOverlapRatioThreshold) {
                counted.push_back(object);
                ++count;
                zv_log_debug(
                    "#AI# iou: %f, overlapRatio: %f, packageBox: %f, %f, %f, %f, warningBox: %f, "
                    "%f, %f, %f",
                    static_cast<double>(iou), static_cast<double>(overlapRatio),
                    static_cast<double>(object.rect.x), static_cast<double>(object.rect.y),
                    static_cast<double>(object.rect.width), static_cast<double>(object.rect.height),
                    static_cast<double>(fence.x), static_cast<double>(fence.y),
                    static_cast<double>(fence.width), static_cast<double>(fence.height));
            }
        }
    }
    return count;
}

// ---------------------------------------------------------------------------------
// Debug capture

cv::Mat showBoxes(const cv::Mat &image, const std::vector<Object> &boxes, cv::Scalar &colour) {
    cv::Mat canvas = image.clone();
    for (const Object &box : boxes)
        cv::rectangle(canvas, cv::Rect(box.rect), colour, 2, cv::LINE_8, 0);
    return canvas;
}

std::string stoopwatch_v1::__saveFileName(int index, const char *text, const timespec &now) {
    std::string millis = std::to_string(now.tv_nsec / 1000000);
    while (millis.size() < 3) millis.insert(0, "0");
    std::string label = text;
    std::replace(label.begin(), label.end(), ',', '_');
    return std::to_string(index) + "_" + label + "_" + std::to_string(now.tv_sec) + millis + ".png";
}

std::pair<std::string, std::string> stoopwatch_v1::__setSavePaths(const std::string &flagFile,
                                                                  const std::string &root) {
    std::pair<std::string, std::string> previous(img_save_mode, img_save_head);
    img_save_mode = flagFile;
    img_save_head = root;
    return previous;
}

void stoopwatch_v1::__saveAll(cv::Mat image, int detectorCount, char *text) {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    const std::string name = __saveFileName(m_save_idx, text, now);

    // One level at a time: the root's parent must already exist.
    for (const std::string &dir : {img_save_head, img_save_head + "/succ/", img_save_head + "/fail/"})
        if (access(dir.c_str(), F_OK) != 0) mkdir(dir.c_str(), 0777);

    // The picture is written as red-green-blue, the order the board's viewers expect.
    cv::Mat picture = image.clone();
    cv::cvtColor(picture, picture, cv::COLOR_BGR2RGB);
    cv::putText(picture, text, cv::Point(10, 30), cv::FONT_HERSHEY_SIMPLEX, 0.5,
                cv::Scalar(0, 255, 0), 2, cv::LINE_8, false);

    const std::string path = img_save_head + (detectorCount > 0 ? "/succ/" : "/fail/") + name;
    bool written = false;
    try {
        written = cv::imwrite(path, picture);
    } catch (const cv::Exception &) {
        written = false;  // a lost picture must not cost the pass
    }
    if (written)
        zv_log_debug("#AI# save image to ... %s", path.c_str());
    else
        zv_log_debug("#AI# Failed to save image: %s", name.c_str());

    ++m_save_idx;
    zv_log_warn("#AI# save_count = %d", m_save_idx);
}

// ---------------------------------------------------------------------------------
// Detection pass

namespace {

std::vector<Object> warningBoxesOf(const Package::Config &c) {
    const auto fences = Package::fenceEdges(c);
    std::vector<Object> boxes(fences.size());
    for (size_t i = 0; i < fences.size(); ++i) {
        // Stored unchecked, so a fence may be reversed (negative extent) or huge; the
        // differences are formed in 64 bits so that they cannot wrap.
        const int64_t left = *fences[i][0], top = *fences[i][1], right = *fences[i][2], bottom = *fences[i][3];
        boxes[i].rect = cv::Rect_<float>(static_cast<float>(left), static_cast<float>(top),
                                         static_cast<float>(right - left), static_cast<float>(bottom - top));
    }
    return boxes;
}

long elapsedMs(const timespec &start, const timespec &end) {
    return static_cast<long>((end.tv_sec - start.tv_sec) * 1000 +
                             (end.tv_nsec - start.tv_nsec) / 1000000);
}

}  // namespace

int stoopwatch_v1::__TakeFrame(const char *caller, const unsigned char *data, int length,
                               cv::Mat &frame) {
    if (!m_inited) {
        zv_log_err("%s: Not init yet!", caller);
        return -1;
    }
    if (__FrameSizeCheck(length) != 0) {
        zv_log_err("Bad size in rgb data: %d", length);
        return -1;
    }
    // Refused before any state is touched: the pass must not go on without an image.
    if (__TransData2RGB(data, frame) != 0) {
        zv_log_err("%s: Bad parameters, data(%p) is null", caller, static_cast<const void *>(data));
        return -1;
    }
    return 0;
}

int stoopwatch_v1::PackageDetect(const unsigned char *data, int length, char *buffer,
                                 int bufferSize) {
    (void)bufferSize;  // three counts and two commas always fit the caller's buffer
    if (__TakeFrame("PackageDetect", data, length, m_frame) != 0) return -1;
    const cv::Mat &frame = m_frame;

    const std::vector<Object> warningBoxes = warningBoxesOf(*m_config);

    // A background of another size (the frame size was reconfigured) is dropped: the
    // frame starts again from black, as after load.
    if (g_background_refresh_num != 0 && g_long_time_background_img.size() != frame.size())
        g_background_refresh_num = 0;
    if (g_background_refresh_num == 0)
        g_long_time_background_img = __getBackgroundImg(cv::Mat::zeros(frame.size(), frame.type()));

    const Object residualAreaBox = __getResidualArea(frame, g_long_time_background_img);

    // The region image must arrive all zero: clearing what the last pass copied into it
    // is enough, and costs no more than that copy did.
    if (m_roiImage.size() != frame.size() || m_roiImage.type() != frame.type()) {
        m_roiImage.create(frame.size(), frame.type());
        m_roiImage.setTo(cv::Scalar::all(0));
        m_roiWritten.clear();
    }
    for (const cv::Rect &region : m_roiWritten) m_roiImage(region).setTo(cv::Scalar::all(0));
    std::vector<int> flags = extractRoiRegions(frame, m_roiImage, warningBoxes, residualAreaBox);
    const bool anyOverlap = std::find(flags.begin(), flags.end(), 1) != flags.end();
    m_roiWritten = anyOverlap ? copiedRegions(warningBoxes, residualAreaBox, flags, frame.size())
                              : std::vector<cv::Rect>();

    if (++g_background_refresh_num > kBackgroundRefreshFrames) {
        g_background_refresh_num = 1;
        // __getResidualArea has just made __getBackgroundImg(frame): the two images
        // trade buffers instead of the background being made again.
        cv::swap(g_long_time_background_img, m_currentGrey);
    }

    if (!anyOverlap && pBuffer_no_change_num > kStablePasses) {
        zv_log_warn("#AI# %s: No overlap between warning boxes and residual area", "PackageDetect");
        return 0;
    }
    // Nothing writes the detector's image (the detector reads it, the drawing works on
    // a copy), so the whole frame is handed over as it is.
    const cv::Mat &roiImage = anyOverlap ? m_roiImage : frame;
    if (!anyOverlap) {
        // The answer is still settling: look at the whole frame and refresh every fence.
        std::fill(flags.begin(), flags.end(), 1);
    }

    std::vector<Object> objects;
    timespec start{};
    timespec end{};
    clock_gettime(CLOCK_REALTIME, &start);
    const int count = m_detector->forward(roiImage, objects);
    clock_gettime(CLOCK_REALTIME, &end);
    zv_log_debug("#AI# ============= DetectPackage Spent: %ld ms", elapsedMs(start, end));

    if (count == 0) {
        zv_log_debug("#AI# %s: No package detected", "PackageDetect");
        for (size_t i = 0; i < flags.size() && i < m_fenceObjects.size(); ++i)
            if (flags[i] != 0) m_fenceObjects[i].clear();
    } else {
        // After a failure the list is empty, which empties the flagged fences alike.
        __calculateIntersectionWithWarningBoxes(objects, warningBoxes, flags);
    }

    std::string text;
    for (size_t i = 0; i < m_fenceObjects.size(); ++i)
        text += (i == 0 ? "" : ",") + std::to_string(m_fenceObjects[i].size());
    memcpy(buffer, text.c_str(), text.size() + 1);

    if (access(img_save_mode.c_str(), F_OK) == 0) {
        cv::Scalar green(0, 255, 0);
        cv::Scalar red(0, 0, 255);
        cv::Scalar blue(255, 0, 0);
        cv::Mat picture = showBoxes(roiImage, objects, green);
        picture = showBoxes(picture, warningBoxes, red);
        picture = showBoxes(picture, {residualAreaBox}, blue);
        cv::Mat joined;
        cv::hconcat(picture, frame, joined);
        __saveAll(joined, count, buffer);
    }

    zv_log_warn("#AI# == pBuffer: %s", buffer);

    if (lastBufferContent == buffer) {
        ++pBuffer_no_change_num;
    } else {
        pBuffer_no_change_num = 1;
        lastBufferContent = buffer;
    }
    return 0;
}

int stoopwatch_v1::LocalTestPackageDetect(const unsigned char *data, int length, char *buffer,
                                          int bufferSize) {
    if (__TakeFrame("LocalTestPackageDetect", data, length, m_frame) != 0) return -1;

    // forward never writes the image it is given, so the frame needs no copy of its own.
    std::vector<Object> objects;
    const int count = m_detector->forward(m_frame, objects);
    if (count <= 0) return 0;

    size_t used = strlen(buffer);
    int listed = 0;
    for (size_t i = 0; i < objects.size(); ++i) {
        const Object &o = objects[i];
        char item[20] = {0};  // an item longer than 19 characters is cut
        snprintf(item, sizeof item, "%d:%d,%d,%d,%d;", o.label, static_cast<int>(o.rect.x),
                 static_cast<int>(o.rect.y), static_cast<int>(o.rect.x + o.rect.width),
                 static_cast<int>(o.rect.y + o.rect.height));
        const size_t itemLength = strlen(item);
        if (static_cast<int64_t>(i) >= m_config->cfgLimitPackage ||
            used + itemLength + 1 > static_cast<size_t>(std::max(bufferSize, 0)))
            break;
        memcpy(buffer + used, item, itemLength + 1);
        used += itemLength;
        ++listed;
    }
    return listed;
}
