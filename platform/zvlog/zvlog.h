/*
 * The product's logging library: four printf-style functions, one record per call.
 * On the board the platform's libzvlog provides them; this folder builds a desktop
 * libzvlog.so with the same names.
 */
#ifndef ZVLOG_H
#define ZVLOG_H

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__GNUC__)
#define ZVLOG_PRINTF(fmt_index) __attribute__((format(printf, fmt_index, fmt_index + 1)))
#else
#define ZVLOG_PRINTF(fmt_index)
#endif

void zv_log_debug(const char *fmt, ...) ZVLOG_PRINTF(1);
void zv_log_info(const char *fmt, ...) ZVLOG_PRINTF(1);
void zv_log_warn(const char *fmt, ...) ZVLOG_PRINTF(1);
void zv_log_err(const char *fmt, ...) ZVLOG_PRINTF(1);

#ifdef __cplusplus
}
#endif

#endif /* ZVLOG_H */
