/*
 * Forwards its arguments to rknn_query, casting the plain number to the enum.
 */
#include "raw_query.h"

int raw_query(rknn_context context, int32_t command, void *info, uint32_t size) {
    return rknn_query(context, (rknn_query_cmd)command, info, size);
}
