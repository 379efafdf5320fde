/* rknn_query with the command as a plain number, the way a C caller can pass any
 * value. Written in C: there an enum is an int, and any value is well defined. */
#ifndef RAW_QUERY_H
#define RAW_QUERY_H

#include <stdint.h>

#include "rknn_api.h"

#ifdef __cplusplus
extern "C" {
#endif

int raw_query(rknn_context context, int32_t command, void *info, uint32_t size);

#ifdef __cplusplus
}
#endif

#endif /* RAW_QUERY_H */
