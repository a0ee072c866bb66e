#pragma once
// Stopping the engine when the shell itself is told to stop.

namespace corvanta {

// Handler for SIGTERM and SIGINT: SIGTERM to the engine's group (if any and not
// yet signalled), then end the shell by the same signal. Async-signal-safe.
void on_fatal_signal(int signum);

// Installs on_fatal_signal for SIGTERM, then SIGINT.
void install_fatal_signal_handlers();

}  // namespace corvanta
