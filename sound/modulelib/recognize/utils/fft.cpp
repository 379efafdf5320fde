#include "utils/fft.h"

#include <cmath>
#include <utility>

namespace wenet {

void make_sintbl(int n, float* sintbl) {
  if (n < 1) return;
  const int half = n / 2;
  const int quarter = n / 4;
  const int eighth = n / 8;
  // The first octant is built by a recurrence in single precision; the rest of the
  // table follows from the symmetries of the sine, so it agrees with the octant
  // exactly and the transform's twiddles stay consistent with each other.
  const float t = static_cast<float>(std::sin(3.14159265358979323846 / n));
  float dc = 2 * t * t;
  float ds = std::sqrt(dc * (2 - dc));
  const float t2 = 2 * dc;
  float c = 1;
  float s = 0;
  sintbl[quarter] = 1;
  sintbl[0] = 0;
  for (int i = 1; i < eighth; ++i) {
    c -= dc;
    s += ds;
    sintbl[i] = s;
    sintbl[quarter - i] = c;
    dc += t2 * c;
    ds -= t2 * s;
  }
  if (eighth != 0) sintbl[eighth] = 0.70710677f;
  for (int i = 0; i < quarter; ++i) sintbl[half - i] = sintbl[i];
  // Reads entries that this same loop wrote a moment earlier; that is what extends
  // the table past a full period.
  for (int i = 0; i < half + quarter; ++i) sintbl[i + half] = -sintbl[i];
}

void make_bitrev(int n, int* bitrev) {
  if (n < 1) return;
  bitrev[0] = 0;
  if (n == 1) return;
  const int half = n / 2;
  int j = 0;
  for (int i = 1; i < n; ++i) {
    // Counts j upwards in mirrored binary: clear the leading ones, set the next bit.
    int k = half;
    while (k <= j) {
      j -= k;
      k /= 2;
    }
    j += k;
    bitrev[i] = j;
  }
}

int fft(const int* bitrev, const float* sintbl, float* x, float* y, int n) {
  bool inverse = false;
  if (n < 0) {
    n = -n;
    inverse = true;
  }
  if (n == 0) return 0;
  const int quarter = n / 4;

  for (int i = 0; i < n; ++i) {
    const int j = bitrev[i];
    if (i < j) {
      std::swap(x[i], x[j]);
      std::swap(y[i], y[j]);
    }
  }

  for (int k = 1; k < n; k *= 2) {
    const int k2 = 2 * k;
    const int d = n / k2;
    int h = 0;
    for (int j = 0; j < k; ++j) {
      const float c = sintbl[h + quarter];
      const float s = inverse ? -sintbl[h] : sintbl[h];
      for (int i = j; i < n; i += k2) {
        const int ik = i + k;
        const float dx = s * y[ik] + c * x[ik];
        const float dy = c * y[ik] - s * x[ik];
        x[ik] = x[i] - dx;
        x[i] += dx;
        y[ik] = y[i] - dy;
        y[i] += dy;
      }
      h += d;
    }
  }

  if (inverse) {
    const float scale = static_cast<float>(n);
    for (int i = 0; i < n; ++i) {
      x[i] /= scale;
      y[i] /= scale;
    }
  }
  return 0;
}

}  // namespace wenet
