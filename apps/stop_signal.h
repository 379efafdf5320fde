// Ctrl-C (SIGINT) and SIGTERM end a runner's run cleanly: the handlers only set a
// flag that the loops look at, so the summary is printed and the annotated video
// finished as after the last frame. A second signal of either kind ends the
// process at once, for a run that does not stop.
#pragma once

namespace runner {

// Installs the handlers; call once, before the run starts.
void catchStopSignals();

// Whether SIGINT or SIGTERM has arrived since catchStopSignals().
bool stopRequested();

}  // namespace runner
