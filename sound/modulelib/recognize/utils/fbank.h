#ifndef WENET_UTILS_FBANK_H_
#define WENET_UTILS_FBANK_H_

#include <cstdint>
#include <random>
#include <utility>
#include <vector>

namespace wenet {

// Log mel filter-bank features: one frame of num_bins values, in decibels, for
// every frame_shift samples of audio. All tables are built by the constructor and
// never change afterwards; one object is used by one thread at a time.
class Fbank {
 public:
  // Ends the process through the fatal check when a band covers no FFT bin, or
  // when frame_length or frame_shift is not positive.
  Fbank(int num_bins, int sample_rate, int frame_length, int frame_shift);

  // Cuts wave into frames of frame_length samples, frame_shift apart, and writes one
  // feature frame per audio frame into *feat (resized to that count). Returns the
  // count; with fewer than frame_length samples it returns 0 and leaves *feat alone.
  int Compute(const std::vector<float>& wave,
              std::vector<std::vector<float>>* feat);

  // Multiplies the first frame_length samples of *data by the analysis window.
  // The fatal check ends the process when *data is shorter than the window.
  void Hamming(std::vector<float>* data) const;

  // The stages of Compute after the transform, usable on their own so that their
  // cost can be measured. PowerSpectrum writes fft_size/2 values (the Nyquist bin is
  // left out); MelEnergies reads those and writes num_bins decibel values.
  void PowerSpectrum(const float* real, const float* imag, float* power) const;
  void MelEnergies(const float* power, float* out) const;

  int num_bins() const { return num_bins_; }
  int fft_size() const { return fft_size_; }
  // Per band: its first FFT bin and the weights of the bins from there on.
  const std::vector<std::pair<int, std::vector<float>>>& mel_bins() const {
    return mel_bins_;
  }
  const std::vector<float>& hamming_window() const { return hamming_window_; }
  const std::vector<int>& bitrev() const { return bitrev_; }
  const std::vector<float>& sintbl() const { return sintbl_; }

 private:
  int32_t num_bins_;
  int32_t sample_rate_;
  int32_t frame_length_;
  int32_t frame_shift_;
  int32_t fft_size_;
  bool use_log_;
  bool remove_dc_offset_;
  std::vector<std::pair<int, std::vector<float>>> mel_bins_;
  std::vector<float> hamming_window_;
  std::minstd_rand0 noise_generator_;
  std::normal_distribution<float> noise_distribution_;
  float dither_;
  std::vector<int> bitrev_;
  std::vector<float> sintbl_;
};

}  // namespace wenet

#endif  // WENET_UTILS_FBANK_H_
