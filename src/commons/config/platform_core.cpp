/*
 * Builds the diagnostic form of the SMTP client settings through DebugStruct: the port as decimal
 * text, the SSL flag as true or false, and the password masked.
 */
#include "commons/config/platform_core.h"

#include "commons/config/debug_form.h"

namespace tessaly::config {

std::string debug_string(const SmtpClientValues& value) {
  return DebugStruct("SmtpClientValues")
      .text("existingSecret", value.existing_secret)
      .text("host", value.host)
      .raw("port", std::to_string(value.port))
      .text("from", value.from)
      .text("username", value.username)
      .secret("password", value.password)
      .raw("useSsl", value.use_ssl ? "true" : "false")
      .finish();
}

}  // namespace tessaly::config
