#pragma once
// Interrupts: SIGINT, SIGTERM and SIGHUP ask the running step to stop (through a stop token) so
// that child processes are signalled and the state stays saved; a second signal ends the process
// at once.

#include <stop_token>

namespace tessaly::cli {

// Blocks the three signals in the calling thread (threads started later inherit this) and starts
// the thread that waits for them. Call once, before any other thread exists.
void install_interrupt_handling();

// Stop is requested on this token at the first signal.
std::stop_token interrupt_token();

// The first signal received, 0 when none.
int received_signal();

// While one is alive the configuration wizard holds the terminal: nothing runs and nothing is
// saved yet, so the first signal's warning says that the wizard is left instead.
class WizardInterruptScope {
 public:
  WizardInterruptScope();
  ~WizardInterruptScope();
  WizardInterruptScope(const WizardInterruptScope&) = delete;
  WizardInterruptScope& operator=(const WizardInterruptScope&) = delete;
};

// Ends the process by the received signal, as a shell expects of an interrupted program. A
// terminal a prompt holds in raw mode is restored first.
[[noreturn]] void exit_by_signal(int signal);

}  // namespace tessaly::cli
