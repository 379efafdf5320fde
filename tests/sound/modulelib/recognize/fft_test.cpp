/*
 * Checks the table builders and the in-place transform against independent arithmetic: index bits
 * mirrored one by one, std::sin, and a direct sum in double precision. Tables builds both lookup
 * tables for one length, and fft then overwrites separate real and imaginary arrays using them.
 * The sign of the length picks the direction, so one Tables object serves a transform and its
 * inverse.
 */
#include "utils/fft.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <random>
#include <vector>

namespace {

const double kPi = 3.14159265358979323846;

struct Tables {
  // A quarter period beyond n lets the cosine be read as sintbl[k + n / 4]; for n = 8 that makes
  // 10 entries.
  explicit Tables(int n) : bitrev(n), sintbl(n + n / 4) {
    wenet::make_bitrev(n, bitrev.data());
    wenet::make_sintbl(n, sintbl.data());
  }
  std::vector<int> bitrev;
  std::vector<float> sintbl;
};

std::vector<float> Noise(int n, unsigned seed) {
  std::mt19937 gen(seed);
  std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
  std::vector<float> v(n);
  for (float& x : v) x = dist(gen);
  return v;
}

TEST(FftTables, BitReversalOfEight) {
  EXPECT_THAT(Tables(8).bitrev, testing::ElementsAre(0, 4, 2, 6, 1, 5, 3, 7));
}

TEST(FftTables, BitReversalMirrorsTheIndexBits) {
  // Starting at 0 bits covers n = 1, whose only index mirrors to 0.
  for (int bits = 0; bits <= 10; ++bits) {
    const int n = 1 << bits;
    const Tables tables(n);
    for (int i = 0; i < n; ++i) {
      int mirrored = 0;
      // Bit b moves to position bits - 1 - b: with 3 bits, i = 3 (011) becomes 6 (110).
      for (int b = 0; b < bits; ++b) mirrored |= ((i >> b) & 1) << (bits - 1 - b);
      ASSERT_EQ(tables.bitrev[i], mirrored) << "n=" << n << " i=" << i;
    }
  }
}

TEST(FftTables, SineTableOfEight) {
  const Tables tables(8);
  ASSERT_EQ(tables.sintbl.size(), 10u);
  for (int k = 0; k < 10; ++k) {
    EXPECT_NEAR(tables.sintbl[k], std::sin(2 * kPi * k / 8), 1e-7) << k;
  }
  // The second half is the negated first half, zeros included.
  EXPECT_EQ(tables.sintbl[4], 0.0f);
  // Negative zero compares equal to 0.0f, so only the sign bit tells the two apart.
  EXPECT_TRUE(std::signbit(tables.sintbl[4]));
  EXPECT_EQ(tables.sintbl[1], 0.70710677f);
}

TEST(FftTables, SineTableFollowsTheSine) {
  for (int n : {4, 16, 64, 512, 4096}) {
    const Tables tables(n);
    for (int k = 0; k < n + n / 4; ++k) {
      // The recurrence gathers rounding error over an octant; a wrong step would
      // be off by far more than this.
      ASSERT_NEAR(tables.sintbl[k], std::sin(2 * kPi * k / n), 1e-6)
          << "n=" << n << " k=" << k;
    }
  }
}

TEST(Fft, EmptyTransformTouchesNothing) {
  float x = 3.0f;
  float y = 4.0f;
  // With null tables, a zero length has to return before either table is read.
  EXPECT_EQ(wenet::fft(nullptr, nullptr, &x, &y, 0), 0);
  EXPECT_EQ(x, 3.0f);
  EXPECT_EQ(y, 4.0f);
}

TEST(Fft, SinglePointIsItsOwnTransform) {
  const Tables tables(1);
  for (int n : {1, -1}) {
    float x = 3.0f;
    float y = -4.0f;
    EXPECT_EQ(wenet::fft(tables.bitrev.data(), tables.sintbl.data(), &x, &y, n), 0);
    EXPECT_EQ(x, 3.0f);
    EXPECT_EQ(y, -4.0f);
  }
}

TEST(Fft, ImpulseGivesFlatUnscaledSpectrum) {
  const int n = 512;
  const Tables tables(n);
  std::vector<float> x(n, 0.0f);
  std::vector<float> y(n, 0.0f);
  x[0] = 1.0f;
  wenet::fft(tables.bitrev.data(), tables.sintbl.data(), x.data(), y.data(), n);
  // Each bin is 1 * exp(0) = 1; a forward transform scaled by 1/n would give 1/512 instead.
  EXPECT_THAT(x, testing::Each(1.0f));
  EXPECT_THAT(y, testing::Each(0.0f));
}

TEST(Fft, InverseRestoresTheInput) {
  for (int n : {4, 8, 64, 512, 2048}) {
    const Tables tables(n);
    const std::vector<float> re = Noise(n, 1);
    const std::vector<float> im = Noise(n, 2);
    std::vector<float> x = re;
    std::vector<float> y = im;
    wenet::fft(tables.bitrev.data(), tables.sintbl.data(), x.data(), y.data(), n);
    // The negative length runs the inverse, which has to divide by n because the forward pass does
    // not; otherwise the values would come back n times too large.
    wenet::fft(tables.bitrev.data(), tables.sintbl.data(), x.data(), y.data(), -n);
    for (int i = 0; i < n; ++i) {
      ASSERT_NEAR(x[i], re[i], 1e-5) << "n=" << n << " i=" << i;
      ASSERT_NEAR(y[i], im[i], 1e-5) << "n=" << n << " i=" << i;
    }
  }
}

TEST(Fft, MatchesDirectTransform) {
  const int n = 512;
  const Tables tables(n);
  const std::vector<float> re = Noise(n, 3);
  const std::vector<float> im = Noise(n, 4);

  // X[k] = sum over t of x[t] * exp(-2 pi i k t / n), in double.
  std::vector<std::complex<double>> expected(n);
  for (int k = 0; k < n; ++k) {
    std::complex<double> sum = 0.0;
    for (int t = 0; t < n; ++t) {
      // Reducing k * t modulo n keeps the angle within one turn without changing the result: k =
      // 3, t = 200 gives 600 % 512 = 88.
      const double angle = -2 * kPi * ((static_cast<long>(k) * t) % n) / n;
      sum += std::complex<double>(re[t], im[t]) *
             std::complex<double>(std::cos(angle), std::sin(angle));
    }
    expected[k] = sum;
  }

  std::vector<float> x = re;
  std::vector<float> y = im;
  wenet::fft(tables.bitrev.data(), tables.sintbl.data(), x.data(), y.data(), n);
  for (int k = 0; k < n; ++k) {
    ASSERT_NEAR(x[k], expected[k].real(), 1e-4) << k;
    ASSERT_NEAR(y[k], expected[k].imag(), 1e-4) << k;
  }
}

}  // namespace
