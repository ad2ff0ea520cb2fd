/*
 * Hands every caller the same process-wide stop source, made on first call.
 */
#include "support/interrupt.h"

namespace tessaly {

std::stop_source& process_interrupt_source() {
  static std::stop_source source;
  return source;
}

}  // namespace tessaly
