#include "stoopwatchAPI.h"

#include <cstdio>
#include <cstring>
#include <exception>
#include <mutex>

#include "package_config.h"
#include "stoopwatch.h"
#include "zvlog.h"

namespace {

// One lock for the whole library, held for every entry point, so a pass never runs
// on a configuration or a detector that another thread is replacing or releasing.
// The engine's own m_mutex is only ever taken inside it.
std::mutex g_apiMutex;

constexpr int kResultBufferSize = 200;

// Runs one frame operation into its entry point's buffer. Nothing may be thrown
// across the C interface: whatever escapes the engine costs this frame's text only.
template <typename Operation>
char *detectInto(char *&pBuffer, const char *entryPoint, Operation operation) {
    if (pBuffer == nullptr) pBuffer = new char[kResultBufferSize];
    memset(pBuffer, 0, kResultBufferSize);
    try {
        operation(pBuffer, kResultBufferSize);
    } catch (const std::exception &e) {
        memset(pBuffer, 0, kResultBufferSize);
        zv_log_err("%s: %s", entryPoint, e.what());
    }
    return pBuffer;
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
    return stoopwatch::GetInstance()->UpdateConfig(Package::Config(config));
}

char *PackageDetect_v1(const unsigned char *frame, int length) {
    std::lock_guard<std::mutex> lock(g_apiMutex);
    static char *pBuffer = nullptr;
    return detectInto(pBuffer, "PackageDetect_v1", [&](char *buffer, int size) {
        stoopwatch::GetInstance()->PackageDetect(frame, length, buffer, size);
    });
}

char *LocalTestPackageDetect_v1(const unsigned char *frame, int length) {
    std::lock_guard<std::mutex> lock(g_apiMutex);
    static char *pBuffer = nullptr;
    return detectInto(pBuffer, "LocalTestPackageDetect_v1", [&](char *buffer, int size) {
        printf("[SDK INFO]%s %d %d\n", "LocalTestPackageDetect_v1", 56, length);
        stoopwatch::GetInstance()->LocalTestPackageDetect(frame, length, buffer, size);
    });
}

}  // extern "C"
