// Keeps the engines' own printing off the runner's standard output.
//
// The engines print to standard output: the parcel engine its version banner while
// the library is being loaded (before main), the sound engine its diagnostic and
// result lines. A runner's standard output must carry nothing but its results, so
// that text and JSON lines can be piped on. Linking this unit moves the process's
// standard output away before any library initialiser runs: descriptor 1 then
// points at standard error, and the runner writes its results through
// resultStream(), the original standard output.
//
// It also makes "error" the engine log threshold unless ZVLOG_LEVEL is set, so that
// the per-frame warnings of the parcel engine do not flood the terminal.
#pragma once

#include <cstdio>

namespace runner {

// The original standard output, line-buffered; stdout when the move failed.
FILE *resultStream();

// Where the engines' standard-output printing goes from now on: standard error when
// `show` is set, otherwise nowhere. Whatever they printed so far (the load banner)
// goes the same way.
void showEngineOutput(bool show);

}  // namespace runner
