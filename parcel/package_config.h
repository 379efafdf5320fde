// The engine's configuration record, as the host hands it across the C interface.
#pragma once

#include <array>
#include <cstddef>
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
// Field k at byte 4k, on every target: a host built elsewhere hands these bytes.
#define PACKAGE_CONFIG_FIELD_AT(field, k) \
    static_assert(offsetof(StoopwatchConfig, field) == 4 * (k), #field " is field " #k " of the record")
PACKAGE_CONFIG_FIELD_AT(cfgWidth, 0);
PACKAGE_CONFIG_FIELD_AT(cfgHeight, 1);
PACKAGE_CONFIG_FIELD_AT(cfgDims, 2);
PACKAGE_CONFIG_FIELD_AT(cfgFormat, 3);
PACKAGE_CONFIG_FIELD_AT(cfgSensitivityLevel, 4);
PACKAGE_CONFIG_FIELD_AT(cfgFirstVirtualFenceTop, 5);
PACKAGE_CONFIG_FIELD_AT(cfgFirstVirtualFenceBottom, 6);
PACKAGE_CONFIG_FIELD_AT(cfgFirstVirtualFenceLeft, 7);
PACKAGE_CONFIG_FIELD_AT(cfgFirstVirtualFenceRight, 8);
PACKAGE_CONFIG_FIELD_AT(cfgSecondVirtualFenceTop, 9);
PACKAGE_CONFIG_FIELD_AT(cfgSecondVirtualFenceBottom, 10);
PACKAGE_CONFIG_FIELD_AT(cfgSecondVirtualFenceLeft, 11);
PACKAGE_CONFIG_FIELD_AT(cfgSecondVirtualFenceRight, 12);
PACKAGE_CONFIG_FIELD_AT(cfgThirdVirtualFenceTop, 13);
PACKAGE_CONFIG_FIELD_AT(cfgThirdVirtualFenceBottom, 14);
PACKAGE_CONFIG_FIELD_AT(cfgThirdVirtualFenceLeft, 15);
PACKAGE_CONFIG_FIELD_AT(cfgThirdVirtualFenceRight, 16);
PACKAGE_CONFIG_FIELD_AT(cfgLimitPackage, 17);
#undef PACKAGE_CONFIG_FIELD_AT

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
