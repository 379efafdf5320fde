// The engine opened to tests: its protected steps, and configuration records built
// from frame sizes and fence rectangles instead of 18 bare integers.
#pragma once

#include <array>
#include <string>

#include "stoopwatch_api.h"
#include "stoopwatch_v1.h"

namespace testsupport {

struct Fence {
    int left, top, right, bottom;
};

// A detection as the detector hands it over (score and class included).
Object box(float x, float y, float w, float h, float prob = 0.9f, int label = 0);

// The engine's defaults (limit 10, sensitivity 3) with the given frame, format and
// fences; without fences, all three cover the whole frame.
StoopwatchConfig hostConfig(int width, int height, int format = 0, int dims = 3);
StoopwatchConfig hostConfig(int width, int height, const std::array<Fence, 3> &fences,
                            int format = 0, int dims = 3);

// A debug picture's file name without its time and extension ("12_1_0_0" of
// "12_1_0_0_1700000000042.png"), or "" when it does not end in "_", at least 13
// digits (seconds and three of milliseconds) and ".png".
std::string pictureStem(const std::string &name);

// An engine whose steps run on a configuration record of the test's own, without a
// model: enough for every step short of the detector.
struct EngineProbe : stoopwatch_v1 {
    EngineProbe() = default;
    explicit EngineProbe(const StoopwatchConfig &config) { useConfig(config); }
    ~EngineProbe() override;

    void useConfig(const StoopwatchConfig &config);

    using stoopwatch_v1::__calculateIntersectionWithWarningBoxes;
    using stoopwatch_v1::__FrameSizeCheck;
    using stoopwatch_v1::__getBackgroundImg;
    using stoopwatch_v1::__getResidualArea;
    using stoopwatch_v1::__saveAll;
    using stoopwatch_v1::__saveFileName;
    using stoopwatch_v1::__setSavePaths;
    using stoopwatch_v1::__TransData2RGB;
    using stoopwatch_v1::extractRoiRegions;
    using stoopwatch_v1::m_config;
    using stoopwatch_v1::m_detector;
    using stoopwatch_v1::m_fenceObjects;
    using stoopwatch_v1::m_inited;

private:
    Package::Config m_ownConfig;
};

}  // namespace testsupport
