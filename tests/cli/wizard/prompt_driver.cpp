// prompt_driver: runs one prompt on the terminal of standard input and standard error, with the
// program's interrupt handling, and prints the answer (for a hidden prompt only its length).
// An interrupted prompt ends the process by the signal, as the program does.
//   prompt_driver select|password

#include <cstdio>
#include <string_view>

#include "cli/interrupts.h"
#include "cli/wizard/prompts.h"

int main(int argc, char** argv) {
  using namespace tessaly;
  cli::install_interrupt_handling();
  cli::wizard::Terminal terminal(0, 2, cli::interrupt_token());
  const std::string_view which = argc > 1 ? argv[1] : "";
  Result<std::string> answer = Error("unknown prompt");
  if (which == "select") {
    answer = cli::wizard::select_from_list(terminal, "Pick one", {"a", "b"});
  } else if (which == "password") {
    auto secret = cli::wizard::prompt_password(terminal, "Password", SecretString());
    answer = secret.map([](const SecretString& s) { return std::to_string(s.size()); });
  }
  if (const int signal = cli::received_signal(); signal != 0) cli::exit_by_signal(signal);
  if (!answer) {
    std::fprintf(stderr, "error: %s\n", answer.error().chain().c_str());
    return 1;
  }
  std::printf("answer: %s\n", answer->c_str());
  return 0;
}
