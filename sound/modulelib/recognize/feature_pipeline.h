#ifndef WENET_FEATURE_PIPELINE_H_
#define WENET_FEATURE_PIPELINE_H_

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <vector>

#include "utils/fbank.h"

namespace wenet {

struct FeaturePipelineConfig {
  FeaturePipelineConfig(int num_bins, int sample_rate, int frame_length,
                        int frame_shift)
      : num_bins(num_bins),
        sample_rate(sample_rate),
        frame_length(frame_length),
        frame_shift(frame_shift) {}

  int32_t num_bins;      // mel bands per feature frame
  int32_t sample_rate;   // Hz
  int32_t frame_length;  // samples per analysis frame
  int32_t frame_shift;   // samples between frame starts
};

// First-in first-out queue of feature frames, safe between threads. Frames are
// moved in and out, never copied.
class FeatureQueue {
 public:
  void Push(std::vector<float>&& frame);
  // Waits while the queue is empty.
  std::vector<float> Pop();
  bool Empty() const;

 private:
  uint32_t capacity_ = 2147483647;
  mutable std::mutex mutex_;
  std::condition_variable not_full_;
  std::condition_variable not_empty_;
  std::deque<std::vector<float>> frames_;
};

// Turns 16-bit-scale audio blocks of any length, delivered by one thread, into
// feature frames that another thread reads. The delivering thread calls
// AcceptWaveform and set_input_finished; the reading thread calls Read or ReadOne
// and may call Reset.
//
// Locks: finish_mutex_ before the queue's own lock, never the other way round.
// AcceptWaveform and Reset each hold finish_mutex_ throughout, so a Reset never
// lands inside a block's computation, and every frame queued and every end of input
// is announced under it, so a reader that tests under it cannot miss either.
class FeaturePipeline {
 public:
  // config must outlive the pipeline: its frame_shift is read on every block.
  explicit FeaturePipeline(const FeaturePipelineConfig& config);

  // Samples are converted to float without scaling.
  void AcceptWaveform(const std::vector<int16_t>& wav);
  void AcceptWaveform(const std::vector<float>& wav);

  // Ends the process through the fatal check when the input is already finished
  // (finishing twice needs a Reset in between).
  void set_input_finished();

  // Takes the oldest frame into *feat, waiting while none is queued. Returns false
  // only once the input is finished and the queue is empty.
  bool ReadOne(std::vector<float>* feat);

  // Clears *feats and collects num_frames frames into it. Returns false when the
  // input ran out first; *feats then holds what was collected.
  bool Read(int num_frames, std::vector<std::vector<float>>* feats);

  // Drops the queued frames and the carried samples and takes new input.
  void Reset();

 private:
  void __PushFeats2Queue(std::vector<std::vector<float>> feats);

  const FeaturePipelineConfig& config_;
  Fbank fbank_;
  FeatureQueue feature_queue_;
  bool input_finished_;
  std::vector<float> carry_samples_;
  std::mutex finish_mutex_;
  std::condition_variable finish_condition_;
};

}  // namespace wenet

#endif  // WENET_FEATURE_PIPELINE_H_
