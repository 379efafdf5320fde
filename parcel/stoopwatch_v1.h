// The parcel engine: configuration, frame intake, scene change, fence overlap,
// the detection pass and debug capture.
#pragma once

#include <ctime>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <opencv2/core.hpp>

#include "detect_package_impl.h"
#include "package_config.h"

class stoopwatch_v1 {
public:
    stoopwatch_v1();
    virtual ~stoopwatch_v1();

    stoopwatch_v1(const stoopwatch_v1 &) = delete;
    stoopwatch_v1 &operator=(const stoopwatch_v1 &) = delete;

    int InitEngine(const char *pAllModelsRootPath);
    int DeinitEngine();
    int UpdateConfig(Package::Config config);

    int PackageDetect(const unsigned char *data, int length, char *buffer, int bufferSize);
    int LocalTestPackageDetect(const unsigned char *data, int length, char *buffer, int bufferSize);

protected:
    void __InitDefaultConfig();
    int __SetEngine(Package::Config config);

    // Frame intake.
    int __FrameSizeCheck(int length);
    int __TransData2RGB(const unsigned char *data, cv::Mat &out);
    // The refusals shared by both frame operations; 0 with the frame image, or -1.
    int __TakeFrame(const char *caller, const unsigned char *data, int length, cv::Mat &frame);

    // Scene change against the kept background.
    cv::Mat __getBackgroundImg(cv::Mat img);
    // The same image, made into `grey` (its buffer is reused when the size fits).
    void __getBackgroundImg(const cv::Mat &img, cv::Mat &grey);
    // Leaves the frame's blurred grey image, __getBackgroundImg(frame), in m_currentGrey.
    Object __getResidualArea(const cv::Mat &frame, const cv::Mat &background);
    // Copies the changed area and every fence it touches from the frame into roiImage
    // (the frame's size and type; when empty, an all-zero one is made on the first
    // copy) and flags those fences.
    std::vector<int> extractRoiRegions(const cv::Mat &frame, cv::Mat &roiImage,
                                       const std::vector<Object> &warningBoxes,
                                       const Object &residualAreaBox);
    // Frees the working images below (they come back at the next frame).
    void __ReleaseWorkingImages();

    // Rebuilds the parcel list of every flagged fence; returns the pairs accepted.
    int __calculateIntersectionWithWarningBoxes(const std::vector<Object> &objects,
                                                const std::vector<Object> &warningBoxes,
                                                const std::vector<int> &flags);

    // Debug capture.
    void __saveAll(cv::Mat image, int detectorCount, char *text);
    static std::string __saveFileName(int index, const char *text, const timespec &now);
    // The flag file and the picture root are fixed on the device; tests point them at
    // a temporary directory. Returns the previous pair (flag file, root).
    static std::pair<std::string, std::string> __setSavePaths(const std::string &flagFile,
                                                              const std::string &root);

    int m_inited = 0;
    Package::Config *m_config = nullptr;
    std::mutex m_mutex;
    std::vector<std::vector<Object>> m_fenceObjects;
    DetectPackageImpl *m_detector = nullptr;

    // Working images of the frame operations, kept from frame to frame so that a
    // steady stream allocates nothing: they are reallocated only when the frame size
    // changes. Everything a pass decides is in the process-wide state, not here.
    cv::Mat m_frame;        // the frame as a 3-channel image
    cv::Mat m_unblurred;    // grey image before the blur (blurring in place copies it first)
    cv::Mat m_currentGrey;  // blurred grey image of the last frame measured
    cv::Mat m_changeMask;
    std::vector<std::vector<cv::Point>> m_contours;
    // The region image; all zero except inside m_roiWritten, what the last pass copied.
    cv::Mat m_roiImage;
    std::vector<cv::Rect> m_roiWritten;
};

// Lens correction with the camera's fixed intrinsics; dst gets src's size and type.
void undistortImage(const cv::Mat &src, cv::Mat &dst);

// A copy of `image` with every box outlined in `colour`.
cv::Mat showBoxes(const cv::Mat &image, const std::vector<Object> &boxes, cv::Scalar &colour);

// IoU of a parcel and a fence, and the share of the parcel inside the fence.
void calculateIntersectionInfo(const cv::Rect &packageBox, const cv::Rect &warningBox, float &iou,
                               float &overlapRatio);
