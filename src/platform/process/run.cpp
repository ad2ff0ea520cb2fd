/*
 * Spawns the command and waits for it; a spawn failure returns early.
 */
#include "platform/process/run.h"

namespace tessaly::process {

Result<Outcome> run(const Command& command, std::stop_token stop) {
  TRY_ASSIGN(Child child, Child::spawn(command));
  return child.wait(std::move(stop));
}

}  // namespace tessaly::process
