// The engine's configuration record, as the host hands it across the C interface.
#pragma once

#include <cstdint>

namespace Package {

// 18 consecutive 32-bit signed integers (72 bytes); the order is the binary interface.
struct Config {
    Config() : cfgDims(3) {}

    int32_t cfgWidth;
    int32_t cfgHeight;
    int32_t cfgDims;
    int32_t cfgFormat;
    int32_t cfgSensitivityLevel;
    int32_t cfgFirstVirtualFenceTop;
    int32_t cfgFirstVirtualFenceBottom;
    int32_t cfgFirstVirtualFenceLeft;
    int32_t cfgFirstVirtualFenceRight;
    int32_t cfgSecondVirtualFenceTop;
    int32_t cfgSecondVirtualFenceBottom;
    int32_t cfgSecondVirtualFenceLeft;
    int32_t cfgSecondVirtualFenceRight;
    int32_t cfgThirdVirtualFenceTop;
    int32_t cfgThirdVirtualFenceBottom;
    int32_t cfgThirdVirtualFenceLeft;
    int32_t cfgThirdVirtualFenceRight;
    int32_t cfgLimitPackage;
};

static_assert(sizeof(Config) == 72, "Package::Config is 18 packed 32-bit integers");

}  // namespace Package
