// Diagnostic records of libearshot. A record is three writes to one standard
// stream: the level prefix with the module's tag, the message, and a newline.
// Debug and warning records go to standard output, error records to standard error.
#pragma once

enum class EarshotLogLevel { Debug, Warn, Error };

// Module tags, one per unit that writes records.
extern const char *const kTagEngine;   // "earshot_v1"
extern const char *const kTagSed;      // "sed_impl"
extern const char *const kTagNetwork;  // "audiotag"

void EarshotLog(EarshotLogLevel level, const char *tag, const char *format, ...)
    __attribute__((format(printf, 3, 4)));
