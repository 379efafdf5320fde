// Host threads calling every entry point at once: frames of two sizes while the
// configuration flips between them, box listings, and re-initialisation underneath.
// Run under ThreadSanitizer by the thread build.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include <opencv2/core.hpp>

#include "detector_fixture.h"
#include "engine_probe.h"
#include "log_capture.h"
#include "rknn_host.h"
#include "stoopwatch_api.h"
#include "temp_dir.h"

using testsupport::DetectorFixture;
using testsupport::hostConfig;
using testsupport::TempDir;

TEST(EngineConcurrency, EntryPointsFromManyThreads) {
    testsupport::LogCapture log(ZVLOG_OFF);  // quiet; the records are not the point here
    TempDir models;
    DetectorFixture fixture;
    fixture.setPassingCell(16, 1, 5, 5);
    fixture.writeTo(models.path());
    ASSERT_EQ(InitPackageEngine_v1(models.path().c_str()), 0);

    // A packed 160 x 120 stream and a 128 x 96 NV12 one; each frame fits one of them.
    const StoopwatchConfig configs[] = {hostConfig(160, 120, 0), hostConfig(128, 96, 3)};
    cv::Mat packed(120, 160, CV_8UC3);
    cv::randu(packed, cv::Scalar::all(0), cv::Scalar::all(255));
    std::vector<unsigned char> nv12(128 * 96 * 3, 128);
    cv::Mat luma(96, 128, CV_8UC1, nv12.data());
    cv::randu(luma, cv::Scalar::all(0), cv::Scalar::all(255));
    const int packedLength = static_cast<int>(packed.total() * 3);
    const int nv12Length = static_cast<int>(nv12.size());

    constexpr int kRounds = 40;
    std::atomic<char *> detectBuffer{nullptr};
    std::atomic<char *> listingBuffer{nullptr};
    std::atomic<int> mismatches{0};
    // Every call of an entry point returns that entry point's one buffer.
    auto sameBuffer = [&](std::atomic<char *> &expected, char *got) {
        char *none = nullptr;
        if (!expected.compare_exchange_strong(none, got) && none != got) ++mismatches;
    };

    std::vector<std::thread> threads;
    for (int t = 0; t < 2; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < kRounds; ++i) {
                char *p = (i + t) % 2 == 0 ? PackageDetect_v1(packed.data, packedLength)
                                           : PackageDetect_v1(nv12.data(), nv12Length);
                sameBuffer(detectBuffer, p);
            }
        });
    threads.emplace_back([&] {
        for (int i = 0; i < kRounds; ++i) UpdatePackageConfig_v1(configs[i % 2]);
    });
    threads.emplace_back([&] {
        testing::internal::CaptureStdout();
        for (int i = 0; i < kRounds / 4; ++i)
            sameBuffer(listingBuffer, LocalTestPackageDetect_v1(packed.data, packedLength));
        testing::internal::GetCapturedStdout();
    });
    threads.emplace_back([&] {
        for (int i = 0; i < kRounds / 8; ++i) {
            DeInitPackageEngine_v1();
            InitPackageEngine_v1(models.path().c_str());
        }
    });
    for (auto &thread : threads) thread.join();

    EXPECT_EQ(mismatches.load(), 0);
    EXPECT_NE(detectBuffer.load(), listingBuffer.load());

    // Still one working engine afterwards. A white frame differs from any background
    // the threads can have left, so it is never skipped.
    ASSERT_EQ(UpdatePackageConfig_v1(configs[0]), 0);
    const cv::Mat white(120, 160, CV_8UC3, cv::Scalar::all(255));
    const char *text = PackageDetect_v1(white.data, packedLength);
    EXPECT_EQ(text, detectBuffer.load());
    EXPECT_EQ(std::string(text).size(), 5u) << text;  // "a,b,c"
    EXPECT_EQ(DeInitPackageEngine_v1(), 0);
    EXPECT_EQ(rknn_host_live_contexts(), 0);
}
