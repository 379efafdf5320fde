#include "feature_pipeline.h"

#include <algorithm>
#include <cstddef>
#include <utility>

#include "utils/log.h"

namespace wenet {

void FeatureQueue::Push(std::vector<float>&& frame) {
  {
    std::unique_lock<std::mutex> lock(mutex_);
    not_full_.wait(lock, [this] { return frames_.size() < capacity_; });
    frames_.push_back(std::move(frame));
  }
  not_empty_.notify_one();
}

std::vector<float> FeatureQueue::Pop() {
  std::unique_lock<std::mutex> lock(mutex_);
  not_empty_.wait(lock, [this] { return !frames_.empty(); });
  std::vector<float> frame = std::move(frames_.front());
  frames_.pop_front();
  not_full_.notify_one();
  return frame;
}

bool FeatureQueue::Empty() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return frames_.empty();
}

FeaturePipeline::FeaturePipeline(const FeaturePipelineConfig& config)
    : config_(config),
      fbank_(config.num_bins, config.sample_rate, config.frame_length,
             config.frame_shift),
      input_finished_(false) {}

void FeaturePipeline::AcceptWaveform(const std::vector<int16_t>& wav) {
  AcceptWaveform(std::vector<float>(wav.begin(), wav.end()));
}

void FeaturePipeline::AcceptWaveform(const std::vector<float>& wav) {
  std::lock_guard<std::mutex> lock(finish_mutex_);

  std::vector<float> waves;
  waves.reserve(carry_samples_.size() + wav.size());
  waves.insert(waves.end(), carry_samples_.begin(), carry_samples_.end());
  waves.insert(waves.end(), wav.begin(), wav.end());

  std::vector<float> scaled(waves.size());
  for (size_t i = 0; i < waves.size(); ++i) {
    scaled[i] = waves[i] * 0.000030517578125f;  // 1/32768
  }

  std::vector<std::vector<float>> feats;
  const int num_frames = fbank_.Compute(scaled, &feats);
  __PushFeats2Queue(std::move(feats));

  // The shift is the configuration's, which the owner could have changed since
  // the filter bank was built; clamping keeps the tail inside the block.
  const long long first_uncomputed =
      static_cast<long long>(num_frames) * config_.frame_shift;
  const size_t carry_start = static_cast<size_t>(std::clamp<long long>(
      first_uncomputed, 0, static_cast<long long>(waves.size())));
  carry_samples_.assign(waves.begin() + carry_start, waves.end());

  finish_condition_.notify_one();
}

void FeaturePipeline::__PushFeats2Queue(
    std::vector<std::vector<float>> feats) {
  for (std::vector<float>& frame : feats) feature_queue_.Push(std::move(frame));
}

void FeaturePipeline::set_input_finished() {
  std::lock_guard<std::mutex> lock(finish_mutex_);
  // Read under the lock: Reset on the reading thread writes the flag.
  CHECK(!input_finished_);
  input_finished_ = true;
  finish_condition_.notify_one();
}

bool FeaturePipeline::ReadOne(std::vector<float>* feat) {
  if (!feature_queue_.Empty()) {
    *feat = feature_queue_.Pop();
    return true;
  }
  std::unique_lock<std::mutex> lock(finish_mutex_);
  // The queue is tested again under the lock before every wait: frames are queued
  // and the end is declared only while that lock is held, so neither can slip in
  // between the test and the wait.
  while (!input_finished_) {
    if (!feature_queue_.Empty()) {
      *feat = feature_queue_.Pop();
      return true;
    }
    finish_condition_.wait(lock);
  }
  if (!feature_queue_.Empty()) {
    *feat = feature_queue_.Pop();
    return true;
  }
  return false;
}

bool FeaturePipeline::Read(int num_frames,
                           std::vector<std::vector<float>>* feats) {
  feats->clear();
  std::vector<float> feat;
  while (static_cast<int>(feats->size()) < num_frames) {
    if (!ReadOne(&feat)) return false;
    feats->push_back(std::move(feat));
  }
  return true;
}

void FeaturePipeline::Reset() {
  std::lock_guard<std::mutex> lock(finish_mutex_);
  carry_samples_.clear();
  input_finished_ = false;
  while (!feature_queue_.Empty()) feature_queue_.Pop();
}

}  // namespace wenet
