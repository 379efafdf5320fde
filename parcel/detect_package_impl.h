// The parcel detector: the network on the NPU, its input fitting and output decoding.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "rknn_api.h"

// One box: detector result, warning fence or changed area (then only rect matters).
struct Object {
    cv::Rect_<float> rect;
    int label = 0;
    float prob = 0.0f;
};

// Appends one line of numbers, each followed by a space, to a text file.
void writeResultsToFile(const std::string &path, const std::vector<float> &values);

class DetectPackageImpl {
public:
    DetectPackageImpl();
    ~DetectPackageImpl();

    DetectPackageImpl(const DetectPackageImpl &) = delete;
    DetectPackageImpl &operator=(const DetectPackageImpl &) = delete;

    // Loads "package_detect.rknn" from the models root directory. 0 on success and
    // when already loaded, -1 on every failure.
    int LoadModel(const char *pAllModelsRootPath);

    // Detects parcels in an 8-bit 3-channel image of any size; fills `objects` in
    // descending score order, in the image's own pixel coordinates. Returns their
    // number, or -1 (objects empty) on failure.
    int forward(cv::Mat img, std::vector<Object> &objects);

private:
    friend struct DetectPackageImplProbe;  // white-box tests of the decoding steps

    char *__ReadModel(const char *filename, int *model_size);
    void __PrintRKNNTensor(rknn_tensor_attr *attr);
    void __ReleaseRKNNObjs();
    // Fits img into the 640x640 network input and points `input` at it: img itself
    // when it already is one, else the letterboxed m_input. img is never written.
    int __ResizeImg(const cv::Mat &img, cv::Mat &input);

    float __sigmoid(float x);
    void __generate_proposals(const float *data, const int *anchor, int stride,
                              std::vector<Object> &objects);
    void __qsort_descent_inplace(std::vector<Object> &objects);
    void __qsort_descent_inplace(std::vector<Object> &objects, int left, int right);
    void __nms_sorted_bboxes(const std::vector<Object> &objects, std::vector<int> &picked,
                             float nms_threshold, bool agnostic);
    float __intersection_area(const Object &a, const Object &b);

    std::mutex m_runMutex;
    rknn_context m_ctx = 0;
    rknn_input_output_num m_ioNum{};
    int m_ret = 0;
    float m_scaleW = 1.0f;
    float m_scaleH = 1.0f;
    int m_padW = 0;
    int m_padH = 0;
    int m_loaded = 0;
    float m_nmsThreshold = 0.35f;
    float m_objectnessThreshold = 0.45f;
    float m_scoreThreshold = 0.5f;
    // The network input of every image that needs fitting, kept from call to call.
    cv::Mat m_input;
};
