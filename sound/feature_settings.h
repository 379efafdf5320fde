// The filter bank the classifier runs on. Everything that computes features for
// this engine's networks (the classifier itself, the training tools, the tests'
// references) builds its pipeline from here, so none of them can drift from the
// engine.
#pragma once

#include "feature_pipeline.h"

namespace earshot_features {

constexpr int kFeatureBins = 64;  // log mel energies per frame
constexpr int kFeatureSampleRate = 16000;
constexpr int kFeatureFrameLength = 512;  // 32 ms
constexpr int kFeatureFrameShift = 160;   // 10 ms

inline wenet::FeaturePipelineConfig EngineFeatureConfig() {
    return wenet::FeaturePipelineConfig(kFeatureBins, kFeatureSampleRate, kFeatureFrameLength, kFeatureFrameShift);
}

}  // namespace earshot_features
