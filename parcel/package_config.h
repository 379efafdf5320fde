// The engine's configuration record, as the host hands it across the C interface.
#pragma once

#include <array>
#include <cstdint>

#include "stoopwatch_api.h"

namespace Package {

// The public record itself (18 consecutive 32-bit signed integers, 72 bytes; the
// order is the binary interface), so there is one list of fields to keep.
struct Config : StoopwatchConfig {
    Config() { cfgDims = 3; }
    explicit Config(const StoopwatchConfig &config) : StoopwatchConfig(config) {}
};

static_assert(sizeof(Config) == 72, "Package::Config is 18 packed 32-bit integers");

// The fields of the three fences, fence by fence, as (left, top, right, bottom).
// Record is StoopwatchConfig or Package::Config, const or not.
template <class Record>
auto fenceEdges(Record &c) {
    using Field = decltype(&c.cfgWidth);
    return std::array<std::array<Field, 4>, 3>{{
        {&c.cfgFirstVirtualFenceLeft, &c.cfgFirstVirtualFenceTop, &c.cfgFirstVirtualFenceRight,
         &c.cfgFirstVirtualFenceBottom},
        {&c.cfgSecondVirtualFenceLeft, &c.cfgSecondVirtualFenceTop, &c.cfgSecondVirtualFenceRight,
         &c.cfgSecondVirtualFenceBottom},
        {&c.cfgThirdVirtualFenceLeft, &c.cfgThirdVirtualFenceTop, &c.cfgThirdVirtualFenceRight,
         &c.cfgThirdVirtualFenceBottom},
    }};
}

}  // namespace Package
