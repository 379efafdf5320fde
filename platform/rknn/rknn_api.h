/*
 * NPU runtime interface, as the engines call it.
 *
 * On the board the vendor's runtime library provides these symbols; on a desktop
 * librknn_api.so from this folder runs the same calls on the CPU (see README.md).
 * Record layouts are part of the binary interface and are pinned below.
 */
#ifndef RKNN_API_H
#define RKNN_API_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* A context is a 32-bit handle; 0 never names a live context. */
typedef uint32_t rknn_context;

#define RKNN_SUCC                   0
#define RKNN_ERR_FAIL              -1
#define RKNN_ERR_TIMEOUT           -2
#define RKNN_ERR_DEVICE_UNAVAILABLE -3
#define RKNN_ERR_MALLOC_FAIL       -4
#define RKNN_ERR_PARAM_INVALID     -5
#define RKNN_ERR_MODEL_INVALID     -6
#define RKNN_ERR_CTX_INVALID       -7
#define RKNN_ERR_INPUT_INVALID     -8
#define RKNN_ERR_OUTPUT_INVALID    -9

#define RKNN_MAX_DIMS     16
#define RKNN_MAX_NAME_LEN 256

typedef enum _rknn_query_cmd {
    RKNN_QUERY_IN_OUT_NUM = 0,
    RKNN_QUERY_INPUT_ATTR = 1,
    RKNN_QUERY_OUTPUT_ATTR = 2
} rknn_query_cmd;

typedef enum _rknn_tensor_type {
    RKNN_TENSOR_FLOAT32 = 0,
    RKNN_TENSOR_FLOAT16 = 1,
    RKNN_TENSOR_INT8 = 2,
    RKNN_TENSOR_UINT8 = 3,
    RKNN_TENSOR_INT16 = 4
} rknn_tensor_type;

typedef enum _rknn_tensor_qnt_type {
    RKNN_TENSOR_QNT_NONE = 0,
    RKNN_TENSOR_QNT_DFP = 1,
    RKNN_TENSOR_QNT_AFFINE_ASYMMETRIC = 2
} rknn_tensor_qnt_type;

typedef enum _rknn_tensor_format {
    RKNN_TENSOR_NCHW = 0,
    RKNN_TENSOR_NHWC = 1
} rknn_tensor_format;

typedef struct _rknn_input_output_num {
    uint32_t n_input;
    uint32_t n_output;
} rknn_input_output_num;

/* dims[] is stored innermost first: dims[0] varies fastest, so dims[3]..dims[0]
 * of a four-dimensional tensor read N C H W (or N H W C for NHWC). */
typedef struct _rknn_tensor_attr {
    uint32_t index;
    uint32_t n_dims;
    uint32_t dims[RKNN_MAX_DIMS];
    char name[RKNN_MAX_NAME_LEN];
    uint32_t n_elems;
    uint32_t size;
    rknn_tensor_format fmt;
    rknn_tensor_type type;
    rknn_tensor_qnt_type qnt_type;
    int8_t fl;
    uint32_t zp;
    float scale;
} rknn_tensor_attr;

typedef struct _rknn_input {
    uint32_t index;
    void *buf;
    uint32_t size;
    uint8_t pass_through;
    rknn_tensor_type type;
    rknn_tensor_format fmt;
} rknn_input;

typedef struct _rknn_output {
    uint8_t want_float;
    uint8_t is_prealloc;
    uint32_t index;
    void *buf;
    uint32_t size;
} rknn_output;

typedef struct _rknn_run_extend {
    uint64_t frame_id;
} rknn_run_extend;

typedef struct _rknn_output_extend {
    uint64_t frame_id;
} rknn_output_extend;

/* Creates a context from a model image. The runtime keeps its own copy of the
 * bytes; the caller may free them as soon as the call returns. */
int rknn_init(rknn_context *context, void *model, uint32_t size, uint32_t flag);
int rknn_destroy(rknn_context context);
int rknn_query(rknn_context context, rknn_query_cmd cmd, void *info, uint32_t size);
int rknn_inputs_set(rknn_context context, uint32_t n_inputs, rknn_input inputs[]);
int rknn_run(rknn_context context, rknn_run_extend *extend);
/* want_float outputs without is_prealloc live in runtime-owned buffers until
 * rknn_outputs_release, the next rknn_outputs_get or rknn_destroy. */
int rknn_outputs_get(rknn_context context, uint32_t n_outputs, rknn_output outputs[],
                     rknn_output_extend *extend);
int rknn_outputs_release(rknn_context context, uint32_t n_outputs, rknn_output outputs[]);

#ifdef __cplusplus
}
#endif

/* The same bytes on every target: the vendor's runtime on the board reads these
 * records as laid out here (the padding after fl included). */
#if defined(__cplusplus) && __cplusplus >= 201103L
#define RKNN_LAYOUT_CHECK(condition, text) static_assert(condition, text)
#elif defined(__STDC_VERSION__) && __STDC_VERSION__ >= 201112L
#define RKNN_LAYOUT_CHECK(condition, text) _Static_assert(condition, text)
#endif
#ifdef RKNN_LAYOUT_CHECK
#include <stddef.h>
RKNN_LAYOUT_CHECK(sizeof(rknn_context) == 4, "rknn_context is a 32-bit handle");
RKNN_LAYOUT_CHECK(sizeof(rknn_input_output_num) == 8, "rknn_input_output_num is 8 bytes");
RKNN_LAYOUT_CHECK(offsetof(rknn_input_output_num, n_output) == 4, "n_output at byte 4");
RKNN_LAYOUT_CHECK(sizeof(rknn_tensor_attr) == 360, "rknn_tensor_attr is 360 bytes");
RKNN_LAYOUT_CHECK(offsetof(rknn_tensor_attr, dims) == 8, "dims at byte 8");
RKNN_LAYOUT_CHECK(offsetof(rknn_tensor_attr, name) == 72, "name at byte 72");
RKNN_LAYOUT_CHECK(offsetof(rknn_tensor_attr, n_elems) == 328, "n_elems at byte 328");
RKNN_LAYOUT_CHECK(offsetof(rknn_tensor_attr, size) == 332, "size at byte 332");
RKNN_LAYOUT_CHECK(offsetof(rknn_tensor_attr, fmt) == 336, "fmt at byte 336");
RKNN_LAYOUT_CHECK(offsetof(rknn_tensor_attr, type) == 340, "type at byte 340");
RKNN_LAYOUT_CHECK(offsetof(rknn_tensor_attr, qnt_type) == 344, "qnt_type at byte 344");
RKNN_LAYOUT_CHECK(offsetof(rknn_tensor_attr, fl) == 348, "fl at byte 348");
RKNN_LAYOUT_CHECK(offsetof(rknn_tensor_attr, zp) == 352, "zp at byte 352");
RKNN_LAYOUT_CHECK(offsetof(rknn_tensor_attr, scale) == 356, "scale at byte 356");
#undef RKNN_LAYOUT_CHECK
#endif

#endif /* RKNN_API_H */
