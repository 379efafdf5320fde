/*
 * libstoopwatch: parcel detection on camera frames, counted per virtual fence.
 *
 * Usage, from one host thread or several:
 *   1. InitPackageEngine_v1(models_dir)  - loads models_dir/package_detect.rknn
 *   2. UpdatePackageConfig_v1(config)    - optional; frame geometry, format, fences
 *   3. PackageDetect_v1(frame, length)   - once per frame, in capture order
 *   4. DeInitPackageEngine_v1()          - the engine may be initialised again later
 *
 * Every entry point is serialised inside the library, so calls from several threads
 * are safe. The texts returned by PackageDetect_v1 and LocalTestPackageDetect_v1 live
 * in a buffer owned by the library, one per entry point, overwritten by the next call
 * of the same entry point: copy the text before calling it again, and before another
 * thread may call it.
 *
 * Diagnostics go to the platform log (libzvlog). Loading the library prints a version
 * banner on standard output.
 */
#ifndef STOOPWATCH_API_H
#define STOOPWATCH_API_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Frame formats (cfgFormat). Any other value is read as STOOPWATCH_FORMAT_PACKED.
 * Whatever the format, a frame's length must equal cfgWidth * cfgHeight * cfgDims.
 * Beyond that, a frame is refused when its bytes cannot hold what the format reads:
 * packed, W * H * 3 bytes of interleaved 8-bit pixels (handed to the detector in the
 * order given); packed after 7, 7 + W * H * 3; NV21 / NV12, W * (H + H / 2), with an
 * even width and height (so YUV streams are typically configured with cfgDims 3). */
enum {
    STOOPWATCH_FORMAT_PACKED = 0,
    STOOPWATCH_FORMAT_PACKED_AFTER_7 = 1, /* 7 header bytes, then a packed frame */
    STOOPWATCH_FORMAT_NV21 = 2,
    STOOPWATCH_FORMAT_NV12 = 3
};

/* The configuration record: 18 consecutive 32-bit integers, laid out as the engine
 * reads them. Fence k covers x = Left, y = Top, width = Right - Left,
 * height = Bottom - Top, in pixels of the delivered frame. */
typedef struct StoopwatchConfig {
    int32_t cfgWidth;            /* default 640 */
    int32_t cfgHeight;           /* default 640 */
    int32_t cfgDims;             /* bytes per pixel of packed frames, default 3 */
    int32_t cfgFormat;           /* STOOPWATCH_FORMAT_*, default 0 */
    int32_t cfgSensitivityLevel; /* logged only, default 3 */
    int32_t cfgFirstVirtualFenceTop;
    int32_t cfgFirstVirtualFenceBottom;
    int32_t cfgFirstVirtualFenceLeft;
    int32_t cfgFirstVirtualFenceRight;
    int32_t cfgSecondVirtualFenceTop;
    int32_t cfgSecondVirtualFenceBottom;
    int32_t cfgSecondVirtualFenceLeft;
    int32_t cfgSecondVirtualFenceRight;
    int32_t cfgThirdVirtualFenceTop;
    int32_t cfgThirdVirtualFenceBottom;
    int32_t cfgThirdVirtualFenceLeft;
    int32_t cfgThirdVirtualFenceRight;
    int32_t cfgLimitPackage;     /* most boxes LocalTestPackageDetect_v1 lists, default 10 */
} StoopwatchConfig;

/* The record crosses the interface by value: the same 72 bytes on every target. */
#if defined(__cplusplus) && __cplusplus >= 201103L
static_assert(sizeof(StoopwatchConfig) == 72, "StoopwatchConfig is 18 consecutive 32-bit integers");
#elif defined(__STDC_VERSION__) && __STDC_VERSION__ >= 201112L
_Static_assert(sizeof(StoopwatchConfig) == 72, "StoopwatchConfig is 18 consecutive 32-bit integers");
#endif

/* 0 on success (also when already initialised), -1 on a null/empty path or a model
 * that cannot be loaded. Until UpdatePackageConfig_v1 the defaults apply: 640 x 640
 * packed 3-byte frames, all three fences covering (0,0)-(640,640). */
int InitPackageEngine_v1(const char *pAllModelsRootPath);

/* Always 0; harmless when not initialised. A later init starts from the defaults. */
int DeInitPackageEngine_v1(void);

/* 0 once installed (takes effect with the next frame and empties the three fence
 * counts); -1 when the engine is not initialised. Values are stored unchecked. */
int UpdatePackageConfig_v1(StoopwatchConfig config);

/* Runs one detection pass. Returns the per-fence counts as "a,b,c", or an empty
 * string when the frame was refused or skipped (stable answer, nothing changed near
 * a fence). `length` must match the configured frame size. */
char *PackageDetect_v1(const unsigned char *frame, int length);

/* Runs the detector on the whole frame and lists up to cfgLimitPackage boxes as
 * "label:left,top,right,bottom;" items; keeps no state. */
char *LocalTestPackageDetect_v1(const unsigned char *frame, int length);

#ifdef __cplusplus
}
#endif

#endif /* STOOPWATCH_API_H */
