/*
 * Makes seeded 16-bit noise and reference features computed in a single pass, after dividing the
 * samples by 32768 to bring them into [-1, 1).
 */
#include "test_audio.h"

#include <random>

#include "utils/fbank.h"

Samples Noise(size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::uniform_int_distribution<int> dist(-20000, 20000);
  Samples v(n);
  for (int16_t& x : v) x = static_cast<int16_t>(dist(gen));
  return v;
}

Frames OneShot(const Samples& audio) {
  std::vector<float> scaled(audio.size());
  for (size_t i = 0; i < audio.size(); ++i) scaled[i] = audio[i] / 32768.0f;
  Frames frames;
  wenet::Fbank(64, 16000, 512, 160).Compute(scaled, &frames);
  return frames;
}
