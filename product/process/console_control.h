// Console events (Ctrl+C, Ctrl+Break, console close, logoff, shutdown) and,
// in a process without a console, the close and end-of-session notices of a
// hidden "SignalWindow" window become the interrupt signal (process signal 1)
// instead of ending the process. Windows only.
#pragma once

#include <cstdint>

namespace sm {

// Installs the handler (and the window when there is no console) and hooks
// the tear-down into process exit. Only the first call in a process acts.
void setup_console_control();

// The handler the system calls with a console event type: 1 (handled, the
// interrupt signal raised) for types 0, 1, 2, 5 and 6, else 0.
int console_control_handler(uint32_t event_type);

}  // namespace sm
