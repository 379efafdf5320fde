#ifndef TESTS_RECOGNIZE_TEST_AUDIO_H_
#define TESTS_RECOGNIZE_TEST_AUDIO_H_

#include <cstddef>
#include <cstdint>
#include <vector>

using Frames = std::vector<std::vector<float>>;
using Samples = std::vector<int16_t>;

// Reproducible 16-bit noise, loud but clear of full scale.
Samples Noise(size_t n, unsigned seed);

// What the system's filter bank makes of the whole stretch of audio in one go.
Frames OneShot(const Samples& audio);

#endif  // TESTS_RECOGNIZE_TEST_AUDIO_H_
