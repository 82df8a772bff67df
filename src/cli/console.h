#pragma once

// The terminal around kelto-get: whether standard output is a terminal, and
// Ctrl-C (SIGINT, SIGTERM; the console's close and break events on Windows).

namespace kelto {

bool StdoutIsTerminal();

// From now on an interrupt no longer ends the process; InterruptRequested()
// reports it instead. Call before any other thread starts.
void CatchInterrupts();
bool InterruptRequested();

}  // namespace kelto
