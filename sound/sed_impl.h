// The sound event classifier: audio in on the host's thread, windows of feature
// frames analysed on the decoding thread, events out through the host's callback.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "earshot_api.h"
#include "feature_inference.h"
#include "feature_pipeline.h"

class TzSed {
public:
    TzSed();
    virtual ~TzSed();

    TzSed(const TzSed &) = delete;
    TzSed &operator=(const TzSed &) = delete;

    // Loads the network and the labels of modelDir and builds the feature pipeline.
    // 0 on success or when already loaded, -1 when the network failed to load.
    virtual int LoadModel(int nReserved, int nSamplesPerBlock, const char *modelDir);
    // Analyses windows until EndDecode; 0 then, or the non-zero result of a window
    // that could not be analysed. Runs on the decoding thread.
    virtual int Decode(ISedCallBack *callback);
    // Makes the pending and every later Decode return.
    virtual void EndDecode();
    virtual void Reset();
    virtual void AcceptWaveform(std::vector<int16_t> samples);

private:
    friend struct EarshotProbe;

    int __Forward(std::vector<std::vector<float>> feats, ISedCallBack *callback);
    std::vector<std::string> __readLabels(const std::string &path);

    bool m_bInited = false;
    // Cleared on the host's thread, read on the decoding thread.
    std::atomic<bool> m_bRunning{false};
    bool m_bResetRequested = false;
    std::shared_ptr<AudioRecognitionImpl> m_pSpotter;
    std::shared_ptr<wenet::FeaturePipelineConfig> m_pFeatConfig;
    std::shared_ptr<wenet::FeaturePipeline> m_pFeatPipeline;
    std::vector<std::string> m_labels;
};
