/*
 * Checks the mel filter bank in two ways: its tables against numbers worked out by hand, and its
 * output against a slow reference computed in double precision. Mel and Band supply the band
 * geometry to both the reference and the tone test. The death tests at the end compare the exact
 * message of each broken precondition.
 */
#include "utils/fbank.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <random>
#include <vector>

#include "check_message.h"

namespace {

using Frames = std::vector<std::vector<float>>;

const double kPi = 3.14159265358979323846;

// The filter bank as the sound engine builds it.
wenet::Fbank SystemFbank() { return wenet::Fbank(64, 16000, 512, 160); }

// Natural-log form of the mel scale: 20 Hz gives about 31.7 mel and 8000 Hz about 2840.
double Mel(double hz) { return 1127.0 * std::log(1.0 + hz / 700.0); }

// Band edges of the system's bank, in mel, worked out in double.
struct BandEdges {
  double left, center, right;
};
BandEdges Band(int b) {
  const double low = Mel(20.0);
  // 64 overlapping bands need 66 edges, hence 65 equal gaps of about 43.2 mel. Neighbours share
  // edges: the centre of band b is the left edge of band b + 1.
  const double spacing = (Mel(8000.0) - low) / 65;
  return {low + b * spacing, low + (b + 1) * spacing, low + (b + 2) * spacing};
}

// The system's features worked out again in double precision, with a direct DFT.
Frames ReferenceFeatures(const std::vector<float>& wave) {
  const int length = 512;
  const int shift = 160;
  // Bin 256 is left out. It lies at 8000 Hz, the right edge of the last band, where the weight is
  // zero.
  const int bins = 256;
  std::vector<std::vector<double>> weights(64, std::vector<double>(bins, 0.0));
  for (int b = 0; b < 64; ++b) {
    const BandEdges e = Band(b);
    for (int j = 0; j < bins; ++j) {
      const double m = Mel(j * 16000.0 / 512);
      if (e.left < m && m < e.right) {
        // The weight rises from 0 at the left edge to 1 at the centre and falls back to 0. For
        // band 0, bin 1 (31.25 Hz, 49.2 mel) gets (49.2 - 31.7) / 43.2, about 0.40, and bin 2
        // (96.4 mel) gets about 0.50 on the falling side.
        weights[b][j] = m <= e.center ? (m - e.left) / (e.center - e.left)
                                      : (e.right - m) / (e.right - e.center);
      }
    }
  }
  Frames frames;
  // Only whole frames count: 2000 samples give starts 0 to 1440, ten frames, and the rest is
  // ignored.
  for (size_t start = 0; start + length <= wave.size(); start += shift) {
    std::vector<double> frame(length);
    for (int t = 0; t < length; ++t) {
      frame[t] = wave[start + t] *
                 std::pow(0.5 - 0.5 * std::cos(2 * kPi * t / (length - 1)), 0.85);
    }
    std::vector<double> power(bins);
    for (int k = 0; k < bins; ++k) {
      double re = 0.0;
      double im = 0.0;
      for (int t = 0; t < length; ++t) {
        // The remainder keeps the angle within one turn, which limits rounding error. The largest
        // product, 255 * 511, fits an int easily.
        const double angle = 2 * kPi * ((k * t) % length) / length;
        re += frame[t] * std::cos(angle);
        im -= frame[t] * std::sin(angle);
      }
      power[k] = re * re + im * im;
    }
    std::vector<float> features(64);
    for (int b = 0; b < 64; ++b) {
      double energy = 0.0;
      for (int j = 0; j < bins; ++j) energy += weights[b][j] * power[j];
      // The floor of 2^-23 keeps the logarithm finite when a band has no energy, and gives about
      // -69.24 dB.
      features[b] = static_cast<float>(
          10 * std::log10(std::max(energy, std::ldexp(1.0, -23))));
    }
    frames.push_back(features);
  }
  return frames;
}

TEST(FbankTables, SystemBandLayout) {
  const wenet::Fbank fbank = SystemFbank();
  ASSERT_EQ(fbank.fft_size(), 512);
  const auto& bands = fbank.mel_bins();
  ASSERT_EQ(bands.size(), 64u);

  // Band 0 reaches from 31.7 to 118.2 mel, so it holds bins 1 and 2 only; bin 3 is already at
  // 141.7 mel.
  EXPECT_EQ(bands[0].first, 1);
  EXPECT_THAT(bands[0].second, testing::ElementsAre(testing::FloatNear(0.40f, 0.01f),
                                                    testing::FloatNear(0.50f, 0.01f)));
  EXPECT_EQ(bands[63].first, 236);
  EXPECT_EQ(bands[63].second.size(), 20u);  // bins 236 .. 255

  for (size_t b = 0; b < bands.size(); ++b) {
    EXPECT_GE(bands[b].first, 1) << "bin 0 lies below the lowest band, band " << b;
    EXPECT_LE(bands[b].first + bands[b].second.size(), 256u) << b;
    EXPECT_THAT(bands[b].second,
                testing::Each(testing::AllOf(testing::Gt(0.0f), testing::Le(1.0f))))
        << b;
  }
}

TEST(FbankTables, FftSizeIsThePowerOfTwoNotBelowTheFrame) {
  const struct {
    int frame_length, fft_size;
  } cases[] = {{256, 256}, {400, 512}, {512, 512}, {513, 1024}};
  for (const auto& c : cases) {
    const wenet::Fbank fbank(64, 16000, c.frame_length, 160);
    EXPECT_EQ(fbank.fft_size(), c.fft_size) << c.frame_length;
    EXPECT_EQ(fbank.hamming_window().size(), static_cast<size_t>(c.frame_length));
  }
}

TEST(FbankTables, WindowIsRaisedCosineToThePower085) {
  const wenet::Fbank fbank = SystemFbank();
  const std::vector<float>& window = fbank.hamming_window();
  EXPECT_EQ(window.front(), 0.0f);
  EXPECT_EQ(window.back(), 0.0f);
  for (int j : {1, 100, 255, 256, 400}) {
    // The divisor is the frame length less one, so both ends of the window are exactly zero. The
    // comparison is exact: the expected value is computed in double and rounded to float once.
    const double raised = 0.5 - 0.5 * std::cos(2 * kPi * j / 511);
    EXPECT_EQ(window[j], static_cast<float>(std::pow(raised, 0.85))) << j;
  }
}

TEST(FbankCompute, FrameCounts) {
  const struct {
    size_t samples;
    int frames;
  } cases[] = {{0, 0}, {511, 0}, {512, 1}, {671, 1}, {672, 2}, {16000, 97}};
  // From 512 samples on the count is 1 + (samples - 512) / 160, rounded down: 671 still gives 1,
  // 672 gives 2, and 16000 gives 1 + 96.
  wenet::Fbank fbank = SystemFbank();
  for (const auto& c : cases) {
    Frames feat = {{42.0f}};  // must survive a block too short for any frame
    const int n = fbank.Compute(std::vector<float>(c.samples, 0.25f), &feat);
    EXPECT_EQ(n, c.frames) << c.samples;
    if (c.frames == 0) {
      EXPECT_EQ(feat, Frames({{42.0f}})) << c.samples;
    } else {
      ASSERT_EQ(feat.size(), static_cast<size_t>(c.frames)) << c.samples;
      EXPECT_THAT(feat, testing::Each(testing::SizeIs(64))) << c.samples;
    }
  }
}

TEST(FbankCompute, SilenceSitsOnTheEnergyFloor) {
  wenet::Fbank fbank = SystemFbank();
  Frames feat;
  ASSERT_EQ(fbank.Compute(std::vector<float>(512, 0.0f), &feat), 1);
  const float floor_db = 10 * std::log10(1.1920929e-7f);
  EXPECT_NEAR(floor_db, -69.2369f, 1e-4f);
  EXPECT_THAT(feat[0], testing::Each(floor_db));
}

TEST(FbankCompute, ToneLandsInTheBandCentredOnIt) {
  wenet::Fbank fbank = SystemFbank();
  for (int band : {8, 20, 35, 50, 62}) {
    // Inverse of Mel. Band 8 has its centre at about 420.6 mel, which gives a tone of about 317
    // Hz.
    const double hz = 700.0 * (std::exp(Band(band).center / 1127.0) - 1.0);
    std::vector<float> wave(512);
    for (size_t t = 0; t < wave.size(); ++t) {
      wave[t] = static_cast<float>(0.5 * std::sin(2 * kPi * hz * t / 16000));
    }
    Frames feat;
    ASSERT_EQ(fbank.Compute(wave, &feat), 1);
    const auto peak = std::max_element(feat[0].begin(), feat[0].end());
    EXPECT_EQ(peak - feat[0].begin(), band) << hz << " Hz";
  }
}

TEST(FbankCompute, MatchesDoublePrecisionReference) {
  // The fixed seed makes the noise the same on each run, so the tolerance of 0.001 dB is tested on
  // constant input.
  std::mt19937 gen(7);
  std::uniform_real_distribution<float> dist(-0.5f, 0.5f);
  std::vector<float> wave(2000);
  for (float& x : wave) x = dist(gen);

  wenet::Fbank fbank = SystemFbank();
  Frames feat;
  ASSERT_EQ(fbank.Compute(wave, &feat), 10);
  const Frames expected = ReferenceFeatures(wave);
  ASSERT_EQ(expected.size(), feat.size());
  for (size_t i = 0; i < feat.size(); ++i) {
    EXPECT_THAT(feat[i], testing::Pointwise(testing::FloatNear(1e-3f), expected[i]))
        << "frame " << i;
  }
}

TEST(FbankCompute, WindowScalesTheFrameInPlace) {
  const wenet::Fbank fbank = SystemFbank();
  std::vector<float> data(600, 2.0f);  // longer than the window: the tail stays
  fbank.Hamming(&data);
  for (int j = 0; j < 512; ++j) {
    ASSERT_EQ(data[j], 2.0f * fbank.hamming_window()[j]) << j;
  }
  EXPECT_THAT(std::vector<float>(data.begin() + 512, data.end()), testing::Each(2.0f));
}

TEST(FbankDeathTest, BrokenInvariantsEndTheProcess) {
  // With 200 bands the edges are only about 14 mel apart, so band 2 spans 59.7 to 87.6 mel and
  // falls between bin 1 at 49.2 and bin 2 at 96.4, leaving it without a bin.
  const struct {
    const char* function;
    const char* condition;
    std::function<void()> run;
  } cases[] = {
      // 200 bands are narrower than an FFT bin at the low end.
      {"Fbank", "first_index != -1 && last_index >= first_index",
       [] { wenet::Fbank(200, 16000, 512, 160); }},
      {"Fbank", "num_bins_ >= 0 && frame_length_ > 0 && frame_shift_ > 0",
       [] { wenet::Fbank(64, 16000, 512, 0); }},
      {"Fbank", "num_bins_ >= 0 && frame_length_ > 0 && frame_shift_ > 0",
       [] { wenet::Fbank(64, 16000, 0, 160); }},
      {"Hamming", "data->size() >= hamming_window_.size()",
       [] {
         std::vector<float> short_frame(511, 1.0f);
         SystemFbank().Hamming(&short_frame);
       }},
  };
  for (const auto& c : cases) {
    // The statement runs in a child process, so the exit ends only the child and the loop goes on
    // to the next case.
    EXPECT_EXIT(c.run(), testing::ExitedWithCode(255),
                testing::StrEq(ExpectedCheckMessage(c.function, "utils/fbank.cpp",
                                                    c.condition)))
        << c.condition;
  }
}

}  // namespace
