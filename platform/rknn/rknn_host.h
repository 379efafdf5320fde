/*
 * Host-only inspection of the desktop NPU runtime, for tests and tools.
 * The board's runtime has none of this; engine code never calls it.
 */
#ifndef RKNN_HOST_H
#define RKNN_HOST_H

#include <stddef.h>
#include <stdint.h>

#include "rknn_api.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Copies the bytes last handed to rknn_inputs_set for input `index` of a context,
 * exactly as the caller passed them (before any conversion). Returns the number of
 * bytes the input held (which may exceed cap; only min(cap, n) are copied; 0 before any
 * input was set), or a negative RKNN error code. */
int64_t rknn_host_last_input(rknn_context context, uint32_t index, void *dst, size_t cap);

/* Number of contexts created and not yet destroyed in this process. */
int rknn_host_live_contexts(void);

/* Process-wide call trace, one entry per runtime call, in call order, separated by
 * single spaces: "<call>=<result>", e.g. "init=0 query=0 run=0 outputs_get=0
 * outputs_release=0 destroy=0". Copies at most cap-1 bytes plus a terminating zero;
 * returns the full length. Recording starts with the first rknn_host_trace_reset, which
 * also empties it: a process that never calls it keeps no trace. Past 2 MiB the oldest
 * entries are dropped down to 1 MiB, so a long-running process keeps the newest. */
size_t rknn_host_trace(char *dst, size_t cap);
void rknn_host_trace_reset(void);

#ifdef __cplusplus
}
#endif

#endif /* RKNN_HOST_H */
