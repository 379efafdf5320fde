// Cost of the sound features. One second of audio is 16000 samples and 97 frames;
// the realtime counter says how many seconds of audio one second of one core
// turns into features. The Frame* benchmarks split the cost of one frame into its
// stages.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "feature_pipeline.h"
#include "utils/fbank.h"
#include "utils/fft.h"

namespace {

// The fixed seed gives the same samples on every run, so timings from different builds compare
// like with like.
std::vector<float> Noise(size_t n) {
  std::mt19937 gen(1);
  std::uniform_real_distribution<float> dist(-0.5f, 0.5f);
  std::vector<float> v(n);
  for (float& x : v) x = dist(gen);
  return v;
}

// 64 bands at 16000 Hz, frames of 512 samples starting every 160. One second therefore gives 1 +
// (16000 - 512) / 160 = 97 whole frames.
wenet::Fbank SystemFbank() { return wenet::Fbank(64, 16000, 512, 160); }

// Call it after the timing loop, when iterations() is final. kIsRate divides the total by the
// elapsed time: 1000 passes of 0.1 s of audio in 0.5 s report 200.
void SetAudioRate(benchmark::State& state, double seconds_per_iteration) {
  state.counters["realtime"] = benchmark::Counter(
      seconds_per_iteration * static_cast<double>(state.iterations()),
      benchmark::Counter::kIsRate);
}

void BM_ComputeOneSecond(benchmark::State& state) {
  wenet::Fbank fbank = SystemFbank();
  const std::vector<float> wave = Noise(16000);
  std::vector<std::vector<float>> feat;
  for (auto _ : state) {
    // Clearing destroys the previous pass's frame vectors, so allocating them again is part of the
    // measured cost.
    feat.clear();
    benchmark::DoNotOptimize(fbank.Compute(wave, &feat));
  }
  SetAudioRate(state, 1.0);
  state.counters["frames"] = static_cast<double>(feat.size());
}
BENCHMARK(BM_ComputeOneSecond);

// Blocks of 100 ms as a host would deliver them, read back as they come.
void BM_AcceptWaveform100ms(benchmark::State& state) {
  wenet::FeaturePipelineConfig config(64, 16000, 512, 160);
  wenet::FeaturePipeline pipeline(config);
  pipeline.set_input_finished();  // reading never waits
  const std::vector<float> noise = Noise(1600);
  const std::vector<int16_t> block(noise.begin(), noise.end());
  std::vector<float> frame;
  for (auto _ : state) {
    // At a shift of 160 samples, a block of 1600 brings about 10 frames. Draining them before the
    // next block keeps the queue from growing with the iteration count.
    pipeline.AcceptWaveform(block);
    while (pipeline.ReadOne(&frame)) benchmark::DoNotOptimize(frame.data());
  }
  SetAudioRate(state, 0.1);
}
BENCHMARK(BM_AcceptWaveform100ms);

void BM_FrameWindow(benchmark::State& state) {
  const wenet::Fbank fbank = SystemFbank();
  const std::vector<float> frame = Noise(512);
  std::vector<float> data(512);
  for (auto _ : state) {
    // Hamming works in place, so each pass starts from a fresh copy; otherwise the window would be
    // applied again and again to shrinking values. The copy is timed too.
    data = frame;
    fbank.Hamming(&data);
    benchmark::DoNotOptimize(data.data());
  }
}
BENCHMARK(BM_FrameWindow);

void BM_FrameTransform(benchmark::State& state) {
  const wenet::Fbank fbank = SystemFbank();
  const std::vector<float> frame = Noise(512);
  std::vector<float> real(512);
  std::vector<float> imag(512);
  for (auto _ : state) {
    real = frame;
    // The transform overwrites both arrays. The signal is real, so the imaginary part must return
    // to zero or the last result would leak into this input.
    std::fill(imag.begin(), imag.end(), 0.0f);
    wenet::fft(fbank.bitrev().data(), fbank.sintbl().data(), real.data(), imag.data(), 512);
    benchmark::DoNotOptimize(real.data());
    benchmark::DoNotOptimize(imag.data());
  }
}
BENCHMARK(BM_FrameTransform);

void BM_FramePower(benchmark::State& state) {
  const wenet::Fbank fbank = SystemFbank();
  const std::vector<float> real = Noise(512);
  const std::vector<float> imag = Noise(512);
  std::vector<float> power(256);
  for (auto _ : state) {
    fbank.PowerSpectrum(real.data(), imag.data(), power.data());
    benchmark::DoNotOptimize(power.data());
  }
}
BENCHMARK(BM_FramePower);

void BM_FrameBands(benchmark::State& state) {
  const wenet::Fbank fbank = SystemFbank();
  std::vector<float> power = Noise(256);
  // Squaring keeps the input non-negative, as a power spectrum is.
  for (float& p : power) p *= p;
  std::vector<float> out(64);
  for (auto _ : state) {
    fbank.MelEnergies(power.data(), out.data());
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(BM_FrameBands);

}  // namespace

BENCHMARK_MAIN();
