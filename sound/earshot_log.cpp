#include "earshot_log.h"

#include <cstdarg>
#include <cstdio>

const char *const kTagEngine = "earshot_v1";
const char *const kTagSed = "sed_impl";
const char *const kTagNetwork = "audiotag";

void EarshotLog(EarshotLogLevel level, const char *tag, const char *format, ...) {
    const char *prefix = "[DEBUG] %s: ";
    FILE *stream = stdout;
    if (level == EarshotLogLevel::Warn) {
        prefix = "[WARN]  %s: ";
    } else if (level == EarshotLogLevel::Error) {
        prefix = "[ERROR] %s: ";
        stream = stderr;
    }

    // The host's thread and the decoding thread both write records; holding the
    // stream across the three writes keeps one record from splitting another.
    flockfile(stream);
    fprintf(stream, prefix, tag);
    // Every caller passes a literal; the test keeps the sanitizer build, which
    // sees a path with a null format, free of warnings.
    if (format != nullptr) {
        va_list args;
        va_start(args, format);
        vfprintf(stream, format, args);
        va_end(args);
    }
    fputc('\n', stream);
    funlockfile(stream);
}
