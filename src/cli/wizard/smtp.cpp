// The SMTP client of the platform core: a field menu that grows as the operator answers, then a
// summary on the wizard's plain output and a confirmation.

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "cli/wizard/group_action.h"
#include "cli/wizard/prompts.h"
#include "support/log.h"

namespace tessaly::cli::wizard {
namespace {

constexpr std::string_view k_target_smtp = "tessaly_installer_cli::wizard::config";

// The field menu in order; the last item ends the sub-wizard.
enum class SmtpField : std::size_t {
  ExistingSecret,
  Host,
  Port,
  From,
  Username,
  Password,
  UseSsl,
  Finish
};
constexpr std::array<std::string_view, 8> k_smtp_labels = {
    "Existing secret", "SMTP host", "SMTP port", "From address",
    "Username",        "Password",  "Use SSL",   "\u2713 Finish and Create"};

std::string smtp_summary(const config::SmtpClientValues& values) {
  return fmt::format(
      "\nConfiguration summary:\n  Existing secret: {}\n  SMTP host: {}\n  SMTP port: {}\n"
      "  From address: {}\n  Username: {}\n  Password: {}\n  Use SSL: {}\n\n",
      values.existing_secret, values.host, values.port, values.from, values.username,
      values.password.empty() ? "" : "********", values.use_ssl ? "true" : "false");
}

// Stores a prompt's answer in its field.
template <typename T, typename Field>
Result<void> store(Result<T> answer, Field& field) {
  TRY_ASSIGN(field, std::move(answer));
  return ok();
}

// Asks the field's question, offering its working value, and stores the answer.
Result<void> ask_field(WizardIo& io, SmtpField field, config::SmtpClientValues& values) {
  Terminal& terminal = io.terminal;
  const std::string_view label = k_smtp_labels[static_cast<std::size_t>(field)];
  switch (field) {
    case SmtpField::Port:
      return store(prompt_u16(terminal, label, values.port), values.port);
    case SmtpField::Password:
      // A relay may need no password: Enter keeps the working value, the empty one included.
      return store(prompt_password(terminal, label, values.password, EmptyPassword::Kept),
                   values.password);
    case SmtpField::UseSsl:
      return store(prompt_bool(terminal, label, values.use_ssl), values.use_ssl);
    case SmtpField::Finish:
      return ok();
    default:
      break;
  }
  std::string& text = field == SmtpField::ExistingSecret ? values.existing_secret
                      : field == SmtpField::Host         ? values.host
                      : field == SmtpField::From         ? values.from
                                                         : values.username;
  return store(prompt_text(terminal, label, text), text);
}

// The field menu from the first answer to the confirmed summary.
Result<config::SmtpClientValues> configure_smtp_fields(WizardIo& io,
                                                       config::SmtpClientValues values) {
  log::info(k_target_smtp, "Configuring struct: SmtpClientValues");
  std::size_t progress = 0;
  while (true) {
    std::vector<std::string> items(k_smtp_labels.begin(), k_smtp_labels.begin() + progress + 1);
    TRY_ASSIGN(const std::string chosen,
               select_from_list(io.terminal, "SMTP Client", std::move(items), progress));
    const auto position = static_cast<std::size_t>(
        std::find(k_smtp_labels.begin(), k_smtp_labels.end(), chosen) - k_smtp_labels.begin());
    const auto field = static_cast<SmtpField>(position);
    if (field != SmtpField::Finish) {
      TRY(ask_field(io, field, values));
      progress = std::max(progress, position + 1);
      continue;
    }
    io.out << smtp_summary(values);
    // Before the confirmation is drawn, so the summary shows above it and is not lost when the
    // output is redirected.
    io.out.flush();
    TRY_ASSIGN(const bool create, prompt_confirm(io.terminal, "Create with these settings?", true));
    if (create) return values;
  }
}

}  // namespace

Result<std::optional<config::SmtpClientValues>> configure_smtp_client(
    WizardIo& io, std::optional<config::SmtpClientValues> existing) {
  TRY(configure_group(
      io, "SMTP Client", existing, [&](const std::optional<config::SmtpClientValues>& current) {
        return configure_smtp_fields(io, current.value_or(config::SmtpClientValues{}));
      }));
  return existing;
}

}  // namespace tessaly::cli::wizard
