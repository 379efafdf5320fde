#include "utils/fbank.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "utils/fft.h"
#include "utils/log.h"

namespace wenet {

namespace {

constexpr double kPi = 3.14159265358979323846;

// The mel value of 20 Hz as a float (bit pattern 0x41FDFD38). The filters start
// there rather than at 0 Hz so that FFT bin 0, the frame's DC, is in no band.
constexpr float kLowMel = 31.748642f;

// 2^-23: silence maps to a finite floor (about -69.24 dB) instead of -inf.
constexpr float kEnergyFloor = 1.1920929e-7f;

float MelScale(float freq) { return 1127.0f * std::log(1.0f + freq / 700.0f); }

}  // namespace

Fbank::Fbank(int num_bins, int sample_rate, int frame_length, int frame_shift)
    : num_bins_(num_bins),
      sample_rate_(sample_rate),
      frame_length_(frame_length),
      frame_shift_(frame_shift),
      fft_size_(0),
      use_log_(true),
      remove_dc_offset_(false),
      noise_generator_(1),
      noise_distribution_(0.0f, 1.0f),
      dither_(0.0f) {
  // Without these the sizes below and the frame count in Compute are meaningless
  // (a zero shift would divide by zero).
  CHECK(num_bins_ >= 0 && frame_length_ > 0 && frame_shift_ > 0);

  fft_size_ = static_cast<int32_t>(std::pow(
      2.0, std::ceil(std::log(static_cast<double>(frame_length_)) /
                     0.6931471805599453)));
  bitrev_.resize(fft_size_);
  sintbl_.resize(fft_size_ + fft_size_ / 4);
  make_sintbl(fft_size_, sintbl_.data());
  make_bitrev(fft_size_, bitrev_.data());

  const float low = kLowMel;
  const float high = MelScale(static_cast<float>(sample_rate_ / 2));
  const float spacing = (high - low) / static_cast<float>(num_bins_ + 1);
  const float bin_width =
      static_cast<float>(sample_rate_) / static_cast<float>(fft_size_);

  const int num_fft_bins = fft_size_ / 2;
  std::vector<float> bin_mel(num_fft_bins);
  for (int j = 0; j < num_fft_bins; ++j) {
    bin_mel[j] = MelScale(static_cast<float>(j) * bin_width);
  }

  // Triangles over the open interval (left, right): a bin exactly on an edge would
  // get weight 0 and is left out, so each band keeps only the bins it really uses.
  for (int i = 0; i < num_bins_; ++i) {
    const float left = low + static_cast<float>(i) * spacing;
    const float center = low + static_cast<float>(i + 1) * spacing;
    const float right = low + static_cast<float>(i + 2) * spacing;
    int first_index = -1;
    int last_index = -1;
    std::vector<float> weights;
    for (int j = 0; j < num_fft_bins; ++j) {
      const float mel = bin_mel[j];
      if (left < mel && mel < right) {
        const float weight = mel <= center ? (mel - left) / (center - left)
                                           : (right - mel) / (right - center);
        if (first_index == -1) first_index = j;
        last_index = j;
        weights.push_back(weight);
      }
    }
    CHECK(first_index != -1 && last_index >= first_index);
    mel_bins_.emplace_back(first_index, std::move(weights));
  }

  // A raised cosine to the power 0.85, flatter than the plain raised cosine, so
  // the frame's edges are attenuated a little less.
  hamming_window_.resize(frame_length_);
  const double a = 2 * kPi / (frame_length_ - 1);
  for (int j = 0; j < frame_length_; ++j) {
    hamming_window_[j] =
        static_cast<float>(std::pow(0.5 - 0.5 * std::cos(a * j), 0.85));
  }
}

int Fbank::Compute(const std::vector<float>& wave,
                   std::vector<std::vector<float>>* feat) {
  const size_t frame_length = static_cast<size_t>(frame_length_);
  if (wave.size() < frame_length) return 0;
  const int num_frames =
      1 + static_cast<int>((wave.size() - frame_length) / frame_shift_);
  feat->resize(num_frames);

  // One set of buffers per call; every frame reuses them.
  std::vector<float> data(frame_length);
  std::vector<float> fft_real(fft_size_);
  std::vector<float> fft_img(fft_size_);
  std::vector<float> power(fft_size_ / 2);

  for (int i = 0; i < num_frames; ++i) {
    const auto start =
        wave.begin() + static_cast<std::ptrdiff_t>(i) * frame_shift_;
    data.assign(start, start + frame_length_);

    if (dither_ != 0.0f) {
      for (float& sample : data) {
        sample += dither_ * noise_distribution_(noise_generator_);
      }
    }
    if (remove_dc_offset_) {
      float sum = 0.0f;
      for (float sample : data) sum += sample;
      const float mean = sum / static_cast<float>(frame_length_);
      for (float& sample : data) sample -= mean;
    }

    Hamming(&data);

    std::fill(fft_img.begin(), fft_img.end(), 0.0f);
    std::copy(data.begin(), data.end(), fft_real.begin());
    std::fill(fft_real.begin() + frame_length_, fft_real.end(), 0.0f);
    fft(bitrev_.data(), sintbl_.data(), fft_real.data(), fft_img.data(),
        fft_size_);

    PowerSpectrum(fft_real.data(), fft_img.data(), power.data());
    std::vector<float>& frame = (*feat)[i];
    frame.resize(num_bins_);
    MelEnergies(power.data(), frame.data());
  }
  return num_frames;
}

void Fbank::Hamming(std::vector<float>* data) const {
  CHECK(data->size() >= hamming_window_.size());
  for (size_t i = 0; i < hamming_window_.size(); ++i) {
    (*data)[i] *= hamming_window_[i];
  }
}

void Fbank::PowerSpectrum(const float* real, const float* imag,
                          float* power) const {
  for (int j = 0; j < fft_size_ / 2; ++j) {
    power[j] = imag[j] * imag[j] + real[j] * real[j];
  }
}

void Fbank::MelEnergies(const float* power, float* out) const {
  for (int b = 0; b < num_bins_; ++b) {
    const int first = mel_bins_[b].first;
    const std::vector<float>& weights = mel_bins_[b].second;
    float energy = 0.0f;
    for (size_t k = 0; k < weights.size(); ++k) {
      energy += weights[k] * power[first + k];
    }
    if (use_log_) energy = 10 * std::log10(std::max(energy, kEnergyFloor));
    out[b] = energy;
  }
}

}  // namespace wenet
