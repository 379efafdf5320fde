#include "stoopwatch_v1.h"

#include <cstring>
#include <new>

#include "zvlog.h"

namespace {
const char *const kSdkRevision = "1.1.0.16";
constexpr int kFenceCount = 3;
}  // namespace

stoopwatch_v1::stoopwatch_v1() : m_fenceObjects(kFenceCount) {}

stoopwatch_v1::~stoopwatch_v1() { DeinitEngine(); }

int stoopwatch_v1::InitEngine(const char *pAllModelsRootPath) {
    if (m_inited) {
        zv_log_err("%s: already inited!", "InitEngine");
        return 0;
    }
    if (pAllModelsRootPath == nullptr || pAllModelsRootPath[0] == '\0') {
        zv_log_err("%s: Bad parameters, pAllModelsRootPath(%p)  is empty", "InitEngine",
                   static_cast<const void *>(pAllModelsRootPath));
        return -1;
    }

    m_detector = new DetectPackageImpl();
    if (m_detector->LoadModel(pAllModelsRootPath) != 0) {
        zv_log_err("%s: load DetectInferModule from mem failed", "InitEngine");
        delete m_detector;
        m_detector = nullptr;
        return -1;
    }

    // The record starts zero-filled; its constructor then sets only cfgDims.
    void *storage = ::operator new(sizeof(Package::Config));
    memset(storage, 0, sizeof(Package::Config));
    m_config = new (storage) Package::Config();
    __InitDefaultConfig();
    m_inited = 1;
    zv_log_info("#AI - pack InitEngine success!");
    return 0;
}

int stoopwatch_v1::DeinitEngine() {
    if (!m_inited) {
        zv_log_err("%s: already deinited!", "DeinitEngine");
        return 0;
    }
    m_inited = 0;
    if (m_detector != nullptr) {
        delete m_detector;
        m_detector = nullptr;
    }
    if (m_config != nullptr) {
        delete m_config;
        m_config = nullptr;
    }
    return 0;
}

int stoopwatch_v1::UpdateConfig(Package::Config config) {
    if (!m_inited) {
        zv_log_err("Not init yet");
        return -1;
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    __SetEngine(config);
    return 0;
}

void stoopwatch_v1::__InitDefaultConfig() {
    Package::Config &c = *m_config;
    c.cfgWidth = 640;
    c.cfgHeight = 640;
    c.cfgDims = 3;
    c.cfgFormat = 0;
    c.cfgLimitPackage = 10;
    c.cfgSensitivityLevel = 3;
    int32_t *fences[kFenceCount][4] = {
        {&c.cfgFirstVirtualFenceTop, &c.cfgFirstVirtualFenceBottom, &c.cfgFirstVirtualFenceLeft,
         &c.cfgFirstVirtualFenceRight},
        {&c.cfgSecondVirtualFenceTop, &c.cfgSecondVirtualFenceBottom,
         &c.cfgSecondVirtualFenceLeft, &c.cfgSecondVirtualFenceRight},
        {&c.cfgThirdVirtualFenceTop, &c.cfgThirdVirtualFenceBottom, &c.cfgThirdVirtualFenceLeft,
         &c.cfgThirdVirtualFenceRight},
    };
    for (auto &fence : fences) {
        *fence[0] = 0;    // top
        *fence[1] = 640;  // bottom
        *fence[2] = 0;    // left
        *fence[3] = 640;  // right
    }
}

int stoopwatch_v1::__SetEngine(Package::Config config) {
    *m_config = config;
    const Package::Config &c = *m_config;
    const char *const fn = "__SetEngine";

    zv_log_debug("#AI# %s: sdkRevision: %s", fn, kSdkRevision);
    // The limit is echoed right after the sensitivity level, ahead of the fences.
    const struct {
        const char *format;
        int32_t value;
    } echo[] = {
        {"#AI# %s: cfgWidth: %d", c.cfgWidth},
        {"#AI# %s: cfgHeight: %d", c.cfgHeight},
        {"#AI# %s: cfgDims: %d", c.cfgDims},
        {"#AI# %s: cfgFormat: %d", c.cfgFormat},
        {"#AI# %s: cfgSensitivityLevel: %d", c.cfgSensitivityLevel},
        {"#AI# %s: cfgLimitPackage: %d", c.cfgLimitPackage},
        {"#AI# %s: cfgFirstVirtualFenceTop: %d", c.cfgFirstVirtualFenceTop},
        {"#AI# %s: cfgFirstVirtualFenceBottom: %d", c.cfgFirstVirtualFenceBottom},
        {"#AI# %s: cfgFirstVirtualFenceLeft: %d", c.cfgFirstVirtualFenceLeft},
        {"#AI# %s: cfgFirstVirtualFenceRight: %d", c.cfgFirstVirtualFenceRight},
        {"#AI# %s: cfgSecondVirtualFenceTop: %d", c.cfgSecondVirtualFenceTop},
        {"#AI# %s: cfgSecondVirtualFenceBottom: %d", c.cfgSecondVirtualFenceBottom},
        {"#AI# %s: cfgSecondVirtualFenceLeft: %d", c.cfgSecondVirtualFenceLeft},
        {"#AI# %s: cfgSecondVirtualFenceRight: %d", c.cfgSecondVirtualFenceRight},
        {"#AI# %s: cfgThirdVirtualFenceTop: %d", c.cfgThirdVirtualFenceTop},
        {"#AI# %s: cfgThirdVirtualFenceBottom: %d", c.cfgThirdVirtualFenceBottom},
        {"#AI# %s: cfgThirdVirtualFenceLeft: %d", c.cfgThirdVirtualFenceLeft},
        {"#AI# %s: cfgThirdVirtualFenceRight: %d", c.cfgThirdVirtualFenceRight},
    };
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    for (const auto &line : echo) zv_log_debug(line.format, fn, line.value);
#pragma GCC diagnostic pop

    for (auto &fence : m_fenceObjects) fence.clear();

    zv_log_debug("#AI# %s: SetEngine success!", fn);
    return 0;
}
