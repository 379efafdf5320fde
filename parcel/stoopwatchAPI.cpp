#include "stoopwatchAPI.h"

#include <cstring>
#include <mutex>

#include "package_config.h"
#include "stoopwatch.h"

static_assert(sizeof(StoopwatchConfig) == sizeof(Package::Config),
              "the public record and the engine's record share one layout");

namespace {

// One lock for the whole library, held for every entry point, so a pass never runs
// on a configuration or a detector that another thread is replacing or releasing.
// The engine's own m_mutex is only ever taken inside it.
std::mutex g_apiMutex;

Package::Config toEngineConfig(const StoopwatchConfig &config) {
    Package::Config engineConfig;
    memcpy(static_cast<void *>(&engineConfig), &config, sizeof engineConfig);
    return engineConfig;
}

}  // namespace

extern "C" {

int InitPackageEngine_v1(const char *pAllModelsRootPath) {
    std::lock_guard<std::mutex> lock(g_apiMutex);
    return stoopwatch::GetInstance()->InitEngine(pAllModelsRootPath);
}

int DeInitPackageEngine_v1(void) {
    std::lock_guard<std::mutex> lock(g_apiMutex);
    return stoopwatch::GetInstance()->DeinitEngine();
}

int UpdatePackageConfig_v1(StoopwatchConfig config) {
    std::lock_guard<std::mutex> lock(g_apiMutex);
    return stoopwatch::GetInstance()->UpdateConfig(toEngineConfig(config));
}

}  // extern "C"
