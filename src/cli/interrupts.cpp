#include "cli/interrupts.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <thread>

#include "platform/terminal/raw_mode.h"
#include "support/interrupt.h"
#include "support/log.h"

namespace tessaly::cli {
namespace {

constexpr std::string_view k_target_interrupts = "tessaly_installer_cli";

std::stop_source& source() { return process_interrupt_source(); }

std::atomic<int> g_signal{0};
std::atomic<bool> g_in_wizard{false};

sigset_t handled_signals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGHUP);
  return set;
}

void wait_for_signals() {
  const sigset_t set = handled_signals();
  while (true) {
    int signal = 0;
    if (sigwait(&set, &signal) != 0) continue;
    int expected = 0;
    if (g_signal.compare_exchange_strong(expected, signal)) {
      // A prompt that is up is erased and the terminal given back before the line is written,
      // so the line does not land inside the prompt's frame.
      terminal::restore_active_terminal();
      if (g_in_wizard.load()) {
        log::warn(k_target_interrupts,
                  "Interrupted: leaving the configuration wizard; nothing is saved");
      } else {
        log::warn(k_target_interrupts,
                  "Interrupted: stopping the running step and saving the state (interrupt again "
                  "to exit at once)");
      }
      source().request_stop();
    } else {
      exit_by_signal(signal);
    }
  }
}

}  // namespace

void install_interrupt_handling() {
  const sigset_t set = handled_signals();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  std::thread(wait_for_signals).detach();
}

WizardInterruptScope::WizardInterruptScope() { g_in_wizard.store(true); }
WizardInterruptScope::~WizardInterruptScope() { g_in_wizard.store(false); }

std::stop_token interrupt_token() { return source().get_token(); }

int received_signal() { return g_signal.load(); }

void exit_by_signal(int signal) {
  // A prompt may hold the terminal in raw mode: give the operator a sane terminal back first.
  terminal::restore_active_terminal();
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  sigaction(signal, &action, nullptr);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, signal);
  pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
  ::kill(::getpid(), signal);
  // The default action of these signals ends the process; this is only reached if it did not.
  std::_Exit(128 + signal);
}

}  // namespace tessaly::cli
