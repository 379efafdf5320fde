#ifndef WENET_UTILS_LOG_H_
#define WENET_UTILS_LOG_H_

#include <cstdio>
#include <cstdlib>

// A broken invariant in the feature code leaves nothing sensible to return, so the
// process ends at once. The line is written with a single call so that it reaches
// standard error whole even while other threads are writing there.
#define CHECK(x)                                                               \
  do {                                                                         \
    if (!(x)) {                                                                \
      std::fprintf(stderr, "CHECK (%s():%s:%d) %s\n", __func__, __FILE__,      \
                   __LINE__, #x);                                              \
      std::exit(-1);                                                           \
    }                                                                          \
  } while (0)

#endif  // WENET_UTILS_LOG_H_
