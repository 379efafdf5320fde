// The feature pipeline with blocks of any length and content, 16-bit or float (not a
// number and infinities included), then the end of input and every window it gives.
#include <cstdint>
#include <vector>

#include "feature_pipeline.h"
#include "feature_settings.h"
#include "fuzz_input.h"

using fuzzing::FuzzInput;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    FuzzInput in(data, size);
    // The pipeline keeps a reference to its configuration.
    static const wenet::FeaturePipelineConfig config = earshot_features::EngineFeatureConfig();
    wenet::FeaturePipeline pipeline(config);
    std::vector<std::vector<float>> window;
    while (in.left() > 0) {
        const int kind = in.takeInRange(0, 3);
        const size_t length = static_cast<size_t>(in.takeInRange(0, 2000));
        if (kind == 0) {
            std::vector<int16_t> block(length);
            for (auto &sample : block) sample = in.take<int16_t>();
            pipeline.AcceptWaveform(block);
        } else if (kind == 1) {
            std::vector<float> block(length);
            for (auto &sample : block) sample = in.take<float>();
            pipeline.AcceptWaveform(block);
        } else if (kind == 2) {
            // A long block of one repeated value: windows fill up without a long input.
            pipeline.AcceptWaveform(std::vector<int16_t>(length * 41, in.take<int16_t>()));
        } else {
            pipeline.Reset();
        }
    }
    pipeline.set_input_finished();
    while (pipeline.Read(in.takeInRange(1, 501), &window)) {
    }
    return 0;
}
