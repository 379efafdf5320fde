#include "feature_inference.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>

#include "earshot_log.h"

namespace {

const char *const kModelName = "cedmini5s.rknn";
constexpr uint32_t kFeatBytes = AudioRecognitionImpl::kFrames * AudioRecognitionImpl::kBins * sizeof(float);
constexpr uint32_t kScoreBytes = AudioRecognitionImpl::kClasses * sizeof(float);

// A load failure is told twice: as a plain line on standard output and as an error
// record carrying the same text. Returns `code` for the caller to pass on.
int loadFailure(int code, const char *what, int ret) {
    char line[64];
    snprintf(line, sizeof(line), "%s ret=%d\n", what, ret);
    fputs(line, stdout);
    EarshotLog(EarshotLogLevel::Error, kTagNetwork, "%s: %s", "LoadModel", line);
    return code;
}

// False, with an error record, when a per-window runtime call failed.
bool windowCallOk(int ret, const char *call) {
    if (ret >= 0) return true;
    EarshotLog(EarshotLogLevel::Error, kTagNetwork, "%s: %s fail! ret=%d", "Forward", call, ret);
    return false;
}

}  // namespace

AudioRecognitionImpl::AudioRecognitionImpl()
    : m_pFeatBuf(static_cast<float *>(malloc(kFeatBytes))) {}

AudioRecognitionImpl::~AudioRecognitionImpl() {
    if (m_ctx != 0) {
        rknn_destroy(m_ctx);
        m_ctx = 0;
    }
    free(m_pScores);
    free(m_pFeatBuf);
    free(m_pModelData);
}

int AudioRecognitionImpl::LoadModel(const char *modelDir) {
    const std::string modelPath = std::string(modelDir) + "/" + kModelName;
    EarshotLog(EarshotLogLevel::Debug, kTagNetwork, "%s: load model name is %s\n", "LoadModel",
               modelPath.c_str());

    free(m_pModelData);
    m_pModelData = __Load_model(modelPath.c_str(), &m_nModelSize);

    // An image that could not be read reaches the runtime as null and 0 bytes,
    // which it refuses like any other bad image.
    int ret = rknn_init(&m_ctx, m_pModelData, static_cast<uint32_t>(m_nModelSize), 0);
    if (ret < 0) {
        m_ctx = 0;  // a refused image leaves no context to destroy
        return loadFailure(-1, "rknn_init error!", ret);
    }

    ret = rknn_query(m_ctx, RKNN_QUERY_IN_OUT_NUM, &m_ioNum, sizeof(m_ioNum));
    if (ret != 0) return loadFailure(-2, "rknn_query fail!", ret);

    memset(&m_inputAttrs, 0, sizeof(m_inputAttrs));
    if (m_ioNum.n_input != 0) {
        m_inputAttrs.index = 0;
        ret = rknn_query(m_ctx, RKNN_QUERY_INPUT_ATTR, &m_inputAttrs, sizeof(m_inputAttrs));
        if (ret < 0) return loadFailure(-3, "rknn_query error!", ret);
    }

    memset(&m_outputAttrs, 0, sizeof(m_outputAttrs));
    if (m_ioNum.n_output != 0) {
        m_outputAttrs.index = 0;
        ret = rknn_query(m_ctx, RKNN_QUERY_OUTPUT_ATTR, &m_outputAttrs, sizeof(m_outputAttrs));
        if (ret != 0) return loadFailure(-4, "rknn_query fail!", ret);
    }

    free(m_pScores);
    m_pScores = static_cast<float *>(calloc(kClasses, sizeof(float)));

    memset(&m_input, 0, sizeof(m_input));
    m_input.index = 0;
    m_input.buf = m_pFeatBuf;
    m_input.size = kFeatBytes;
    m_input.pass_through = 0;
    m_input.type = RKNN_TENSOR_FLOAT32;
    m_input.fmt = RKNN_TENSOR_NHWC;

    // The runtime writes the scores straight into our buffer, so a window costs
    // no allocation.
    memset(&m_output, 0, sizeof(m_output));
    m_output.want_float = 1;
    m_output.is_prealloc = 1;
    m_output.index = 0;
    m_output.buf = m_pScores;
    m_output.size = kScoreBytes;
    return 0;
}

unsigned char *AudioRecognitionImpl::__Load_model(const char *filename, int *model_size) {
    FILE *fp = fopen(filename, "rb");
    if (fp == nullptr) {
        printf("fopen %s fail!\n", filename);
        return nullptr;
    }
    fseek(fp, 0, SEEK_END);
    const long length = ftell(fp);
    // The size travels on as a 32-bit int; a length that cannot (a directory, a
    // seek failure, a huge file) is a file that cannot be read.
    unsigned char *buffer = nullptr;
    if (length >= 0 && length <= INT32_MAX)
        buffer = static_cast<unsigned char *>(malloc(length > 0 ? static_cast<size_t>(length) : 1));
    if (buffer != nullptr) {
        fseek(fp, 0, SEEK_SET);
        if (fread(buffer, 1, static_cast<size_t>(length), fp) < static_cast<size_t>(length)) {
            free(buffer);
            buffer = nullptr;
        }
    }
    if (buffer == nullptr) {
        printf("fread %s fail!\n", filename);
        fclose(fp);
        return nullptr;
    }
    *model_size = static_cast<int>(length);
    fclose(fp);
    return buffer;
}

void AudioRecognitionImpl::Forward(const std::vector<std::vector<float>> &feats, std::vector<float> &scores) {
    scores.clear();
    // Without a loaded network there is no score buffer for the runtime to fill.
    if (feats.empty() || m_pScores == nullptr) return;
    // Each line leaves in one write so that the host's own output, written from
    // other threads, never lands inside it.
    std::cerr << "Inference now \n" << std::flush;

    // A window never holds more than kFrames frames of kBins values; anything
    // beyond stays out of the buffer rather than running past it.
    const size_t frames = std::min(feats.size(), static_cast<size_t>(kFrames));
    for (size_t t = 0; t < frames; ++t) {
        const size_t values = std::min(feats[t].size(), static_cast<size_t>(kBins));
        if (values != 0) memcpy(m_pFeatBuf + t * kBins, feats[t].data(), values * sizeof(float));
    }

    // A failed call leaves the score buffer as the previous window left it; those
    // stale scores must not be reported again, so the window yields none.
    m_input.buf = m_pFeatBuf;
    if (!windowCallOk(rknn_inputs_set(m_ctx, 1, &m_input), "rknn_inputs_set") ||
        !windowCallOk(rknn_run(m_ctx, nullptr), "rknn_run") ||
        !windowCallOk(rknn_outputs_get(m_ctx, 1, &m_output, nullptr), "rknn_outputs_get"))
        return;
    // The scores are already in our buffer; releasing here leaves the runtime
    // holding nothing of ours between windows or when the context goes away.
    rknn_outputs_release(m_ctx, 1, &m_output);

    scores.assign(m_pScores, m_pScores + kClasses);
}

void AudioRecognitionImpl::Reset() {}
