#include "feature_pipeline.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <random>
#include <thread>
#include <vector>

#include "test_audio.h"

namespace {

class FeaturePipelineThreadTest : public testing::Test {
 protected:
  wenet::FeaturePipelineConfig config_{64, 16000, 512, 160};
  wenet::FeaturePipeline pipeline_{config_};
};

TEST_F(FeaturePipelineThreadTest, FinishReleasesABlockedReader) {
  for (size_t queued : {0, 10}) {
    wenet::FeaturePipeline pipeline(config_);
    if (queued > 0) pipeline.AcceptWaveform(Noise(512 + (queued - 1) * 160, 1));
    Frames window;
    bool complete = true;
    std::thread reader([&] { complete = pipeline.Read(501, &window); });
    // Give the reader time to block; the outcome is the same if it has not yet.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    pipeline.set_input_finished();
    reader.join();
    EXPECT_FALSE(complete) << queued;
    EXPECT_THAT(window, testing::SizeIs(queued));
  }
}

TEST_F(FeaturePipelineThreadTest, ReaderArrivingDuringABlockIsWoken) {
  // The reader asks for frames while a long block is being computed, so it finds
  // the queue empty and then waits for the producer to let go of the pipeline; the
  // frames are queued in that gap. A reader that does not test the queue again
  // before it waits sleeps through them, and the producer, which delivers the next
  // block only once these frames are taken, waits for it in turn. (Should the
  // reader come late, the round still passes; it just does not probe the gap.)
  const int rounds = 10;
  const size_t block = 160000;  // 10 s of audio, some milliseconds of work
  const Samples audio = Noise(block * rounds, 2);
  const Frames expected = OneShot(audio);
  // Frames available once round r has been delivered: 997 from the first block,
  // 1000 from each later one.
  const auto frames_after = [](int r) { return static_cast<size_t>(997 + 1000 * r); };

  std::atomic<int> started{-1};
  std::atomic<bool> over{false};
  std::atomic<size_t> taken{0};
  Frames got;
  std::thread reader([&] {
    Frames window;
    for (int r = 0; r < rounds; ++r) {
      while (started < r) {
        if (over) return;
        std::this_thread::yield();
      }
      std::this_thread::sleep_for(std::chrono::microseconds(500));
      while (got.size() < frames_after(r)) {
        if (!pipeline_.Read(1, &window)) return;
        got.push_back(window[0]);
        ++taken;
      }
    }
  });

  bool stalled = false;
  for (int r = 0; r < rounds && !stalled; ++r) {
    started = r;
    pipeline_.AcceptWaveform(
        Samples(audio.begin() + block * r, audio.begin() + block * (r + 1)));
    // Only a hang is detected here, not slowness: the bound is far beyond any
    // scheduling delay.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (taken < frames_after(r) && !stalled) {
      std::this_thread::yield();
      stalled = std::chrono::steady_clock::now() > deadline;
    }
    EXPECT_FALSE(stalled) << "the reader slept through round " << r;
  }
  over = true;
  pipeline_.set_input_finished();  // releases a reader that slept through
  reader.join();
  EXPECT_EQ(got, expected);
}

TEST_F(FeaturePipelineThreadTest, ResetWhileAudioArrives) {
  // The reader resets after each of its first windows while the producer keeps
  // delivering blocks of every size; the producer declares the end only once the
  // resets are over (a later Reset would clear that end and leave the reader
  // waiting for good).
  const int resets = 200;
  std::atomic<bool> resets_done{false};
  size_t read = 0;
  bool every_frame_whole = true;

  std::thread reader([&] {
    Frames window;
    int done = 0;
    while (pipeline_.Read(7, &window)) {
      read += window.size();
      for (const auto& frame : window) every_frame_whole &= frame.size() == 64;
      if (done < resets) {
        pipeline_.Reset();
        if (++done == resets) resets_done = true;
      }
    }
    read += window.size();
  });

  std::mt19937 gen(3);
  std::uniform_int_distribution<size_t> block_size(0, 3000);
  size_t delivered = 0;
  while (!resets_done || delivered < 100000) {
    const Samples block = Noise(block_size(gen), static_cast<unsigned>(delivered));
    pipeline_.AcceptWaveform(block);
    delivered += block.size();
  }
  pipeline_.set_input_finished();
  reader.join();

  EXPECT_TRUE(every_frame_whole);
  EXPECT_GT(read, 0u);
  EXPECT_LE(read, delivered / 160);
}

}  // namespace
