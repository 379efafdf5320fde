// The parcel engine's C interface: a detector whose logits come from the input, any
// configuration record, then frames of any bytes through both detection entry points.
//
// Input: a cell count (at most 8) and per cell a stride, anchor, row, column and its six
// logits; then the 18 configuration integers; the rest is the frame, handed over twice
// (the second time against the background the first one left).
#include <cstdint>
#include <string>
#include <vector>

#include "detector_fixture.h"
#include "fuzz_input.h"
#include "stoopwatch_api.h"

using fuzzing::FuzzInput;

namespace {

const int kStrides[] = {8, 16, 32};

// Writes the detector: every logit low but those of the cells the input sets.
void writeDetector(const std::string &dir, FuzzInput &in) {
    testsupport::DetectorFixture fixture;
    for (int cells = in.takeInRange(0, 8); cells > 0; --cells) {
        const int stride = kStrides[in.takeInRange(0, 2)];
        const int grid = 640 / stride;
        const int anchor = in.takeInRange(0, 2), row = in.takeInRange(0, grid - 1), col = in.takeInRange(0, grid - 1);
        float logits[6];
        for (float &logit : logits) logit = in.take<float>();
        fixture.setCell(stride, anchor, row, col, logits[0], logits[1], logits[2], logits[3], logits[4], logits[5]);
    }
    fixture.writeTo(dir);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    FuzzInput in(data, size);
    const std::string dir = fuzzing::scratchDir();
    writeDetector(dir, in);
    const StoopwatchConfig config = in.take<StoopwatchConfig>();
    std::string frame = in.rest();

    if (InitPackageEngine_v1(dir.c_str()) == 0) {
        UpdatePackageConfig_v1(config);
        unsigned char *bytes = frame.empty() ? nullptr : reinterpret_cast<unsigned char *>(&frame[0]);
        const int length = static_cast<int>(frame.size());
        PackageDetect_v1(bytes, length);
        PackageDetect_v1(bytes, length);
        LocalTestPackageDetect_v1(bytes, length);
    }
    DeInitPackageEngine_v1();
    return 0;
}
