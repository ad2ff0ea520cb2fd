#pragma once
// The only way the project starts programs: argv, never a shell.

#include <stop_token>

#include "platform/process/child.h"
#include "platform/process/command.h"
#include "support/result.h"

namespace tessaly::process {

// Starts `command` and waits for it (Child::spawn + Child::wait). A non-zero exit, a signal, a
// time-out or a cancellation are in the Outcome; errors are failures to start, I/O failures and
// output past the command's output limit.
Result<Outcome> run(const Command& command, std::stop_token stop = {});

}  // namespace tessaly::process
