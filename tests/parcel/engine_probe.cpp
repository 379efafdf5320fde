/*
 * Builds detections and configuration records for tests and lends such a record to an engine. The
 * short hostConfig passes three whole-frame fences to the long one, which fills the record;
 * useConfig copies it into the probe and points m_config at that copy until the destructor clears
 * the pointer. pictureStem stands apart and only cuts file names.
 */
#include "engine_probe.h"

#include <cctype>
#include <cstring>

namespace testsupport {

Object box(float x, float y, float w, float h, float prob, int label) {
    Object o;
    o.rect = cv::Rect_<float>(x, y, w, h);
    o.prob = prob;
    o.label = label;
    return o;
}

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
    // These pointers lead into c itself, so writing through them fills in the record that is
    // returned.
    const auto edges = Package::fenceEdges(c);
    for (size_t k = 0; k < 3; ++k) {
        *edges[k][0] = fences[k].left;
        *edges[k][1] = fences[k].top;
        *edges[k][2] = fences[k].right;
        *edges[k][3] = fences[k].bottom;
    }
    return c;
}

std::string pictureStem(const std::string &name) {
    const std::string extension = ".png";
    if (name.size() < extension.size() ||
        name.compare(name.size() - extension.size(), extension.size(), extension) != 0)
        return "";
    const size_t end = name.size() - extension.size();
    size_t start = end;
    while (start > 0 && isdigit(static_cast<unsigned char>(name[start - 1]))) --start;
    // The start == 0 test must come before name[start - 1], which would read before the string
    // when only digits precede the extension.
    if (end - start < 13 || start == 0 || name[start - 1] != '_') return "";
    return name.substr(0, start - 1);
}

EngineProbe::~EngineProbe() {
    // The record is the probe's own; the engine must not free it.
    if (m_config == &m_ownConfig) m_config = nullptr;
}

void EngineProbe::useConfig(const StoopwatchConfig &config) {
    m_ownConfig = Package::Config(config);
    m_config = &m_ownConfig;
}

}  // namespace testsupport
