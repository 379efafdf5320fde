#include "engine_probe.h"

#include <cstring>

namespace testsupport {

StoopwatchConfig hostConfig(int width, int height, int format, int dims) {
    const Fence whole{0, 0, width, height};
    return hostConfig(width, height, {whole, whole, whole}, format, dims);
}

StoopwatchConfig hostConfig(int width, int height, const std::array<Fence, 3> &fences,
                            int format, int dims) {
    StoopwatchConfig c;
    memset(&c, 0, sizeof c);
    c.cfgWidth = width;
    c.cfgHeight = height;
    c.cfgDims = dims;
    c.cfgFormat = format;
    c.cfgSensitivityLevel = 3;
    c.cfgLimitPackage = 10;
    int32_t *edges[3][4] = {
        {&c.cfgFirstVirtualFenceLeft, &c.cfgFirstVirtualFenceTop, &c.cfgFirstVirtualFenceRight,
         &c.cfgFirstVirtualFenceBottom},
        {&c.cfgSecondVirtualFenceLeft, &c.cfgSecondVirtualFenceTop, &c.cfgSecondVirtualFenceRight,
         &c.cfgSecondVirtualFenceBottom},
        {&c.cfgThirdVirtualFenceLeft, &c.cfgThirdVirtualFenceTop, &c.cfgThirdVirtualFenceRight,
         &c.cfgThirdVirtualFenceBottom},
    };
    for (size_t k = 0; k < 3; ++k) {
        *edges[k][0] = fences[k].left;
        *edges[k][1] = fences[k].top;
        *edges[k][2] = fences[k].right;
        *edges[k][3] = fences[k].bottom;
    }
    return c;
}

Package::Config engineConfig(const StoopwatchConfig &config) {
    Package::Config c;
    memcpy(static_cast<void *>(&c), &config, sizeof c);
    return c;
}

EngineProbe::~EngineProbe() {
    // The record is the probe's own; the engine must not free it.
    if (m_config == &m_ownConfig) m_config = nullptr;
}

void EngineProbe::useConfig(const StoopwatchConfig &config) {
    m_ownConfig = engineConfig(config);
    m_config = &m_ownConfig;
}

}  // namespace testsupport
