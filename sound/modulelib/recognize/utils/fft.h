#ifndef WENET_UTILS_FFT_H_
#define WENET_UTILS_FFT_H_

namespace wenet {

// Radix-2 complex FFT on separate real and imaginary arrays, driven by two tables
// that are computed once per transform size. n must be a power of two; n = 2 is
// not supported because its table is too short to hold a cosine (n = 1 and n >= 4
// are fine).

// Fills n + n/4 entries with sin(2*pi*k/n); entry k + n/4 is therefore cos(2*pi*k/n).
// Fills nothing when n < 1.
void make_sintbl(int n, float* sintbl);

// Fills n entries with the bit-reversal permutation of 0 .. n-1. Fills nothing when
// n < 1.
void make_bitrev(int n, int* bitrev);

// In-place transform of the n points (x[i], y[i]); n < 0 asks for the inverse of -n
// points, which is scaled by 1/n. The forward transform is not scaled. Returns 0.
int fft(const int* bitrev, const float* sintbl, float* x, float* y, int n);

}  // namespace wenet

#endif  // WENET_UTILS_FFT_H_
