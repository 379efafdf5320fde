// Plays WAV files through the sound engine (libearshot, public header only)
// and prints, per file, the events it reported:
//
//   clip FILE: CLASS:SCORE CLASS:SCORE ...
//
//   engine_eval [--speed X] [--block N] MODEL_DIR/ FILE.wav...
//
// Blocks of N samples (default 1600, 100 ms) are handed over at X times real
// time (default 20), so that a report's reset drops only the audio queued
// until then, as on the device; the engine is started afresh for every file.
// The engine's own diagnostics go to the standard streams as usual; the result
// lines are the ones that start with "clip ".
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "earshot_api.h"
#include "wav_reader.h"

namespace {

class Collector : public ISedCallBack {
 public:
  int Notify(int classIndex, float score) override {
    std::lock_guard<std::mutex> lock(mutex_);
    events_.emplace_back(classIndex, score);
    return 0;
  }
  std::vector<std::pair<int, float>> Take() {
    std::lock_guard<std::mutex> lock(mutex_);
    return std::move(events_);
  }

 private:
  std::mutex mutex_;
  std::vector<std::pair<int, float>> events_;
};

int Usage() {
  std::fprintf(stderr,
               "usage: engine_eval [--speed X] [--block N] MODEL_DIR/ FILE.wav...\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  double speed = 20.0;
  long block = 1600;
  int arg = 1;
  for (; arg + 1 < argc && argv[arg][0] == '-'; arg += 2) {
    if (std::strcmp(argv[arg], "--speed") == 0) {
      speed = std::strtod(argv[arg + 1], nullptr);
    } else if (std::strcmp(argv[arg], "--block") == 0) {
      block = std::strtol(argv[arg + 1], nullptr, 10);
    } else {
      return Usage();
    }
  }
  if (argc - arg < 2 || !(speed > 0) || block <= 0 || block > 16000 * 60) {
    return Usage();
  }
  const std::string model_dir = argv[arg++];
  const auto block_time = std::chrono::duration<double>(block / 16000.0 / speed);
  int failures = 0;
  for (; arg < argc; ++arg) {
    std::vector<int16_t> samples;
    std::string error;
    if (!ReadPcm16MonoWav(argv[arg], &samples, &error)) {
      std::fprintf(stderr, "engine_eval: %s\n", error.c_str());
      ++failures;
      continue;
    }
    Collector collector;
    const int ret = InitEngine(0, static_cast<int>(block), model_dir.c_str(), &collector);
    if (ret != 0) {
      std::fprintf(stderr, "engine_eval: InitEngine %d\n", ret);
      return 1;
    }
    // The last block is completed with silence: the engine takes whole blocks.
    samples.resize((samples.size() + block - 1) / block * block, 0);
    auto next = std::chrono::steady_clock::now();
    for (size_t at = 0; at < samples.size(); at += static_cast<size_t>(block)) {
      IdentifyVoice(samples.data() + at);
      next += std::chrono::duration_cast<std::chrono::steady_clock::duration>(block_time);
      std::this_thread::sleep_until(next);
    }
    // Time for the last full window to be analysed before the engine stops.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    DeInitEngine();
    std::string line = std::string("clip ") + argv[arg] + ":";
    for (const auto& e : collector.Take()) {
      char item[64];
      std::snprintf(item, sizeof item, " %d:%.6f", e.first, static_cast<double>(e.second));
      line += item;
    }
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
  }
  return failures == 0 ? 0 : 1;
}
