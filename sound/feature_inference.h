// The audio tagging network: one window of filter-bank frames in, one score per
// class out, run through the NPU runtime.
#pragma once

#include <vector>

#include "rknn_api.h"

class AudioRecognitionImpl {
public:
    AudioRecognitionImpl();
    virtual ~AudioRecognitionImpl();

    AudioRecognitionImpl(const AudioRecognitionImpl &) = delete;
    AudioRecognitionImpl &operator=(const AudioRecognitionImpl &) = delete;

    // Loads "cedmini5s.rknn" from modelDir. 0 on success; -1 the runtime refused
    // the image, -2/-3/-4 the query of the tensor counts / input / output failed.
    int LoadModel(const char *modelDir);

    // Fills scores with one value per class for a window of kFrames frames of
    // kBins values. No frames, or a runtime call that fails, leaves scores empty.
    void Forward(const std::vector<std::vector<float>> &feats, std::vector<float> &scores);

    void Reset();

    static constexpr int kFrames = 501;
    static constexpr int kBins = 64;
    static constexpr int kClasses = 527;

private:
    friend struct EarshotProbe;  // lets tests find the runtime context

    unsigned char *__Load_model(const char *filename, int *model_size);

    rknn_context m_ctx = 0;
    int m_nModelSize = 0;
    unsigned char *m_pModelData = nullptr;
    rknn_input_output_num m_ioNum{};
    rknn_tensor_attr m_inputAttrs{};
    rknn_tensor_attr m_outputAttrs{};
    rknn_input m_input{};
    rknn_output m_output{};
    float *m_pScores = nullptr;
    float *m_pFeatBuf = nullptr;
};
