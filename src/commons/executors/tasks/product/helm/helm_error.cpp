/*
 * Renders a HelmError as its kind's name followed by the debug-quoted text in parentheses.
 */
#include "commons/executors/tasks/product/helm/helm_error.h"

#include <fmt/format.h>

#include "support/text.h"

namespace tessaly::helm {

std::string HelmError::debug() const {
  // The default covers Other, which the switch leaves untouched.
  const char* name = "Other";
  switch (m_kind) {
    case Kind::CommandFailed:
      name = "CommandFailed";
      break;
    case Kind::NotFound:
      name = "NotFound";
      break;
    case Kind::Parse:
      name = "Parse";
      break;
    case Kind::Other:
      break;
  }
  return fmt::format("{}({})", name, debug_quote(m_text));
}

}  // namespace tessaly::helm
