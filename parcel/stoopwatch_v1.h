// The parcel engine: configuration, frame intake, scene change, fence overlap,
// the detection pass and debug capture.
#pragma once

#include <mutex>
#include <vector>

#include <opencv2/core.hpp>

#include "detect_package_impl.h"
#include "package_config.h"

class stoopwatch_v1 {
public:
    stoopwatch_v1();
    virtual ~stoopwatch_v1();

    stoopwatch_v1(const stoopwatch_v1 &) = delete;
    stoopwatch_v1 &operator=(const stoopwatch_v1 &) = delete;

    int InitEngine(const char *pAllModelsRootPath);
    int DeinitEngine();
    int UpdateConfig(Package::Config config);

    int PackageDetect(const unsigned char *data, int length, char *buffer, int bufferSize);
    int LocalTestPackageDetect(const unsigned char *data, int length, char *buffer, int bufferSize);

protected:
    void __InitDefaultConfig();
    int __SetEngine(Package::Config config);

    int m_inited = 0;
    Package::Config *m_config = nullptr;
    std::mutex m_mutex;
    std::vector<std::vector<Object>> m_fenceObjects;
    DetectPackageImpl *m_detector = nullptr;
};
