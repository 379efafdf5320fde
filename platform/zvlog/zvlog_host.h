/*
 * Desktop-only hooks of libzvlog, for tests and runners. The board's library has
 * none of these; engine code uses only the four functions of zvlog.h.
 */
#ifndef ZVLOG_HOST_H
#define ZVLOG_HOST_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum { ZVLOG_DEBUG = 0, ZVLOG_INFO = 1, ZVLOG_WARN = 2, ZVLOG_ERROR = 3, ZVLOG_OFF = 4 } zvlog_level;

/* Receives each record that passes the threshold: its level and the message as
 * formatted by the caller (no tag, no newline added). Called on the logging thread,
 * under the library's lock, so records reach it one at a time. */
typedef void (*zvlog_writer)(zvlog_level level, const char *message, size_t length, void *user);

/* Installs a writer in place of standard error (NULL restores standard error). */
void zvlog_set_writer(zvlog_writer writer, void *user);

/* Overrides the threshold read from ZVLOG_LEVEL at load time. */
void zvlog_set_level(zvlog_level level);
zvlog_level zvlog_get_level(void);

#ifdef __cplusplus
}
#endif

#endif /* ZVLOG_HOST_H */
