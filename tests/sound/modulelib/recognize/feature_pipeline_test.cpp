/*
 * Checks that the pipeline turns a stream of sample blocks into the same frames as one pass over
 * the joined audio. Samples go in through AcceptWaveform, whole frames queue up, and the leftover
 * samples wait for the next block. Tests that empty the queue mark the input finished first,
 * because Read then returns what is there instead of waiting for more.
 */
#include "feature_pipeline.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <vector>

#include "check_message.h"
#include "test_audio.h"

namespace {

// Everything queued in a finished pipeline.
Frames Drain(wenet::FeaturePipeline* pipeline) {
  Frames frames;
  // INT_MAX asks for more frames than can be queued, so Read must return false and hand over what
  // it has. The caller must have finished the input beforehand.
  EXPECT_FALSE(pipeline->Read(INT_MAX, &frames));
  return frames;
}

class FeaturePipelineTest : public testing::Test {
 protected:
  // Declared before pipeline_ because members are initialised in order and the pipeline is built
  // from this configuration.
  wenet::FeaturePipelineConfig config_{64, 16000, 512, 160};
  wenet::FeaturePipeline pipeline_{config_};
};

TEST_F(FeaturePipelineTest, BlocksJoinIntoOneStream) {
  // Each frame uses up 160 samples, so the carried count is the total minus 160 per frame. Two
  // seconds are 32000 samples and 197 frames, which leaves 32000 - 31520 = 480. The ragged blocks
  // add up to 832 samples and 3 frames, which leaves 352.
  const struct {
    const char* name;
    std::vector<size_t> blocks;
    std::vector<size_t> frames;  // queued by each block
    size_t carried;              // samples left over at the end
  } cases[] = {
      {"short block, then the sample that completes a frame", {511, 1}, {0, 1}, 352},
      {"two seconds", {16000, 16000}, {97, 100}, 480},
      {"empty and ragged blocks", {0, 300, 212, 160, 159, 0, 1}, {0, 0, 1, 1, 0, 0, 1},
       352},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    wenet::FeaturePipeline pipeline(config_);
    // A finished pipeline still takes audio, and reading it never blocks.
    pipeline.set_input_finished();
    Samples audio;
    Frames got;
    for (size_t i = 0; i < c.blocks.size(); ++i) {
      const Samples block = Noise(c.blocks[i], static_cast<unsigned>(i));
      audio.insert(audio.end(), block.begin(), block.end());
      pipeline.AcceptWaveform(block);
      const Frames frames = Drain(&pipeline);
      EXPECT_EQ(frames.size(), c.frames[i]) << "block " << i;
      got.insert(got.end(), frames.begin(), frames.end());
    }
    EXPECT_EQ(got, OneShot(audio));

    // Exactly `carried` samples are held back: one sample short of a frame gives
    // nothing, the next one completes it.
    pipeline.AcceptWaveform(Samples(512 - c.carried - 1, 100));
    EXPECT_THAT(Drain(&pipeline), testing::IsEmpty());
    pipeline.AcceptWaveform(Samples(1, 100));
    EXPECT_THAT(Drain(&pipeline), testing::SizeIs(1));
  }
}

TEST_F(FeaturePipelineTest, FullScaleSamplesAreScaledBy2Pow15) {
  Samples pcm(512);
  std::vector<float> expected_input(512);
  for (size_t i = 0; i < pcm.size(); ++i) {
    // Seven samples at one extreme and seven at the other exercise both ends of the range: 32767 /
    // 32768 is 0.999969482421875, and -32768 / 32768 is exactly -1.
    const bool high = (i / 7) % 2 == 0;
    pcm[i] = high ? 32767 : -32768;
    expected_input[i] = high ? 0.999969482421875f : -1.0f;
  }
  Frames expected;
  wenet::Fbank(64, 16000, 512, 160).Compute(expected_input, &expected);

  pipeline_.set_input_finished();
  pipeline_.AcceptWaveform(pcm);
  EXPECT_EQ(Drain(&pipeline_), expected);
  // The float entry point takes the same 16-bit scale.
  wenet::FeaturePipeline floats(config_);
  floats.set_input_finished();
  floats.AcceptWaveform(std::vector<float>(pcm.begin(), pcm.end()));
  EXPECT_EQ(Drain(&floats), expected);
}

TEST_F(FeaturePipelineTest, ReadTakesOneWindowAndLeavesTheRest) {
  const Samples audio = Noise(512 + 599 * 160, 1);  // 600 frames
  const Frames all = OneShot(audio);
  ASSERT_EQ(all.size(), 600u);
  pipeline_.AcceptWaveform(audio);

  // The dummy frame shows that Read replaces the contents of the vector and does not append to
  // them.
  Frames window = {{1.0f}};
  EXPECT_TRUE(pipeline_.Read(501, &window));
  EXPECT_EQ(window, Frames(all.begin(), all.begin() + 501));

  pipeline_.set_input_finished();
  // Only 99 frames remain, fewer than asked for, so the result is false although frames are
  // delivered. A caller must look at the window as well as the return value.
  EXPECT_FALSE(pipeline_.Read(501, &window));
  EXPECT_EQ(window, Frames(all.begin() + 501, all.end()));
}

TEST_F(FeaturePipelineTest, ReadingNothingLeavesTheQueueAlone) {
  pipeline_.AcceptWaveform(Noise(512 + 9 * 160, 2));  // 10 frames
  for (int count : {0, -1, INT_MIN}) {
    Frames window = {{1.0f}};
    // The input is still open here, yet a count of zero or less returns at once with true and an
    // empty window.
    EXPECT_TRUE(pipeline_.Read(count, &window)) << count;
    EXPECT_THAT(window, testing::IsEmpty()) << count;
  }
  pipeline_.set_input_finished();
  EXPECT_THAT(Drain(&pipeline_), testing::SizeIs(10));
}

TEST_F(FeaturePipelineTest, FinishedPipelineHandsOutWhatIsLeftThenNothing) {
  pipeline_.AcceptWaveform(Noise(512 + 9 * 160, 3));  // 10 frames
  pipeline_.set_input_finished();

  Frames window;
  EXPECT_FALSE(pipeline_.Read(501, &window));
  EXPECT_THAT(window, testing::SizeIs(10));

  std::vector<float> frame = {1.0f};
  EXPECT_FALSE(pipeline_.ReadOne(&frame));
  EXPECT_FALSE(pipeline_.Read(501, &window));
  EXPECT_THAT(window, testing::IsEmpty());
}

TEST_F(FeaturePipelineTest, ResetDropsFramesAndCarriedSamplesAndReopens) {
  // 772 samples minus two shifts of 160 leave 452. With the 200 added after the reset that would
  // make 652, enough for a frame, whereas 200 alone are too few.
  pipeline_.AcceptWaveform(Noise(672 + 100, 4));  // 2 frames, 452 samples carried
  pipeline_.set_input_finished();
  pipeline_.Reset();

  // Had the carried samples survived, this would complete a frame.
  pipeline_.AcceptWaveform(Noise(200, 5));
  // Finishing again is allowed only because Reset reopened the input; a second call without it
  // ends the process.
  pipeline_.set_input_finished();
  EXPECT_THAT(Drain(&pipeline_), testing::IsEmpty());

  pipeline_.Reset();
  pipeline_.set_input_finished();
  EXPECT_THAT(Drain(&pipeline_), testing::IsEmpty());
}

TEST_F(FeaturePipelineTest, ShiftChangedAfterConstructionKeepsTheTailInTheBlock) {
  config_.frame_shift = 1000000;
  pipeline_.set_input_finished();
  pipeline_.AcceptWaveform(Noise(16000, 6));
  EXPECT_THAT(Drain(&pipeline_), testing::SizeIs(97));
  config_.frame_shift = -160;
  pipeline_.AcceptWaveform(Noise(16000, 7));
  // The count is 97 and not the 100 of the two-second case, so nothing was carried over from the
  // first block. The frames themselves still follow the shift of 160 set at construction.
  EXPECT_THAT(Drain(&pipeline_), testing::SizeIs(97));
}

TEST(FeaturePipelineDeathTest, FinishingTwiceEndsTheProcess) {
  // Finishing is allowed once per Reset. The repeated call runs in a child process, whose exit
  // code and message are compared.
  EXPECT_EXIT(
      {
        wenet::FeaturePipelineConfig config(64, 16000, 512, 160);
        wenet::FeaturePipeline pipeline(config);
        pipeline.set_input_finished();
        pipeline.set_input_finished();
      },
      testing::ExitedWithCode(255),
      testing::StrEq(ExpectedCheckMessage("set_input_finished", "feature_pipeline.cpp",
                                          "!input_finished_")));
}

}  // namespace
