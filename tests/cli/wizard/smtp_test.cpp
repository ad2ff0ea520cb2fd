// The SMTP client sub-wizard through a real pseudo-terminal: its options, the growing field menu
// and its cursor, the offered values, the summary and the confirmation.

#include <fcntl.h>
#include <unistd.h>

#include <ext/stdio_filebuf.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cli/wizard/section_driver.h"

namespace tessaly::cli::wizard {
namespace {

using test::k_enter;
using test::menu;
using test::Step;

// The field menu's items in display order; fields() shows a prefix of this list, and index 7 is
// the finishing item that appears only after all seven fields.
const std::vector<std::string> k_fields = {"Existing secret", "SMTP host",          "SMTP port",
                                           "From address",    "Username",           "Password",
                                           "Use SSL",         "✓ Finish and Create"};

// The field menu with the items up to `progress`, the cursor on `cursor`.
std::string fields(std::size_t progress, std::size_t cursor) {
  // Shows progress + 1 items, so fields(0, 0) lists only "Existing secret" and fields(7, 7) lists
  // all eight with the cursor on the finishing item; progress above 7 would read past the end of
  // k_fields.
  return menu("SMTP Client",
              std::vector<std::string>(k_fields.begin(), k_fields.begin() + progress + 1), cursor);
}

// Every field is set, and the port (2525) and SSL (true) differ from the fresh defaults of 587 and
// false, so a prompt that offers the stored value can be told apart from one that offers a
// default.
config::SmtpClientValues stored() {
  return {"sec", "mail.example", 2525, "ops@example", "ops", SecretString("old"), true};
}

// Turns any result into one string so that a single EXPECT_EQ compares errors, absence and values.
// The password is appended in revealed form so that its value is compared as well.
std::string smtp_shown(const Result<std::optional<config::SmtpClientValues>>& result) {
  if (!result) return "error: " + result.error().chain();
  return *result ? config::debug_string(**result) +
                       " password=" + std::string((*result)->password.reveal())
                 : "none";
}

// Each case runs configure_smtp_client on its own driver against the scripted screens and keys,
// then compares the returned values.
TEST(SmtpWizard, OptionsAndFieldMenu) {
  const std::string options = "? SMTP Client options\n❯ Configure\n  Cancel";
  // Clear is offered only when values already exist: the cases with std::nullopt use the shorter
  // list.
  const std::string options_present = "? SMTP Client options\n❯ Configure\n  Clear\n  Cancel";
  struct SmtpCase {
    std::string name;
    std::optional<config::SmtpClientValues> existing;
    std::vector<Step> steps;
    std::optional<config::SmtpClientValues> expected;
  };
  // Expected result of the reconfiguring case: only the existing secret is answered anew, and
  // every other field keeps its stored value.
  config::SmtpClientValues reanswered = stored();
  reanswered.existing_secret = "other";
  // Enter keeps the working value, the empty text included: a relay without authentication.
  std::vector<Step> enter_on_every_field = {{options, k_enter}};
  // For each of the seven fields, the menu grows by one item with the cursor on the newest item,
  // and the prompt offers its starting value in brackets: 587 for the port, a hidden hint for the
  // password and false for SSL, and nothing for the empty text fields.
  for (std::size_t i = 0; i < 7; ++i) {
    enter_on_every_field.push_back({fields(i, i), k_enter});
    enter_on_every_field.push_back({"? " + k_fields[i] +
                                        (i == 2   ? " [587]"
                                         : i == 5 ? " [hidden; Enter leaves it empty]"
                                         : i == 6 ? " [false]"
                                                  : ""),
                                    k_enter});
  }
  // Enter on the finishing item leads to the confirmation, where Enter takes the capital Y
  // default.
  enter_on_every_field.push_back({fields(7, 7), k_enter});
  enter_on_every_field.push_back({"? Create with these settings? (Y/n)", k_enter});
  // With no values, "j\r" moves to the second item, Cancel; with values, the same keys land on
  // Clear, which also yields no values. Up from Configure wraps around to Cancel, the last item.
  // In the last case, "q\x04\r" has the same effect as Enter alone, and the four k presses move
  // the cursor from Username (index 4) up to Existing secret (index 0).
  const std::vector<SmtpCase> cases = {
      {"cancel without values", std::nullopt, {{options, "j\r"}}, std::nullopt},
      {"Enter on every field keeps the starting values, the empty password included", std::nullopt,
       enter_on_every_field, config::SmtpClientValues{}},
      {"clear", stored(), {{options_present, "j\r"}}, std::nullopt},
      {"cancel keeps the values", stored(), {{options_present, test::k_up + k_enter}}, stored()},
      {"reconfiguring offers every stored value and keeps the progress",
       stored(),
       {{options_present, "\x1bq\r"},  // Esc and q do nothing
        {fields(0, 0), "q\x04\r"},
        {"? Existing secret [sec]", k_enter},
        {fields(1, 1), k_enter},
        {"? SMTP host [mail.example]", k_enter},
        {fields(2, 2), k_enter},
        {"? SMTP port [2525]", k_enter},
        {fields(3, 3), k_enter},
        {"? From address [ops@example]", k_enter},
        // Answering an earlier field again leaves the cursor on the furthest item.
        {fields(4, 4), "kkkk\r"},
        {"? Existing secret [sec]", "other\r"},
        {fields(4, 4), k_enter},
        {"? Username [ops]", k_enter},
        {fields(5, 5), k_enter},
        {"? Password [hidden; Enter keeps the current value]", k_enter},
        {fields(6, 6), k_enter},
        {"? Use SSL [true]", k_enter},
        {fields(7, 7), k_enter},
        {"? Create with these settings? (Y/n)", k_enter}},
       reanswered},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::SectionDriver driver;
    const auto result =
        driver.run([&](WizardIo& io) { return configure_smtp_client(io, c.existing); }, c.steps);
    // A case that expects no values compares against the "none" text that smtp_shown produces for
    // an empty optional.
    EXPECT_EQ(smtp_shown(result), c.expected ? smtp_shown(*c.expected) : "none");
  }
}

// Enter keeps the fresh values, a refused port and true/false are asked again, No returns to
// the menu on "✓ Finish and Create", and the summary reaches a pipe before the question.
TEST(SmtpWizard, FreshValuesSummaryAndConfirmation) {
  // The summary goes to this pipe rather than to the pseudo-terminal, so it can be checked apart
  // from the prompts.
  int pipe_fds[2];
  ASSERT_EQ(::pipe2(pipe_fds, O_CLOEXEC), 0);
  // The stream buffers up to 4096 bytes, so the summary reaches the pipe only when the wizard
  // flushes `out`. Finding it before each question therefore shows that a flush happens before the
  // question is asked.
  __gnu_cxx::stdio_filebuf<char> buffer(pipe_fds[1], std::ios::out, 4096);
  std::ostream out(&buffer);
  ::fcntl(pipe_fds[0], F_SETFL, O_NONBLOCK);
  // The read end is non-blocking, so the loop stops when the pipe is empty instead of hanging.
  // Each call returns only the text written since the previous call.
  const auto piped = [&] {
    std::string text;
    char chunk[4096];
    ssize_t n = 0;
    while ((n = ::read(pipe_fds[0], chunk, sizeof chunk)) > 0) text.append(chunk, n);
    return text;
  };
  // The refused port falls back to 587 and the refused "True" falls back to false. The password is
  // masked, and the fields that were left empty print nothing after their colon.
  const std::string summary =
      "\nConfiguration summary:\n  Existing secret: \n  SMTP host: mail.example\n"
      "  SMTP port: 587\n  From address: \n  Username: \n  Password: ********\n"
      "  Use SSL: false\n\n";
  std::string before_first_question;
  std::string before_second_question;

  test::SectionDriver driver;
  // Input and prompts use the driver's terminal; only the summary stream is redirected.
  WizardIo io{driver.io().terminal, out};
  // The wizard runs on its own thread so that this thread can feed the pseudo-terminal; done.get()
  // waits for its result.
  auto done = std::async(std::launch::async, [&] { return configure_smtp_client(io, {}); });
  // 70000 is refused against the 65535 limit. Five DEL bytes erase the five typed digits, and
  // Enter then keeps 587. "True" is refused as well, and four DELs plus Enter keep false.
  const std::vector<Step> steps = {
      {"❯ Configure\n  Cancel", k_enter},
      {fields(0, 0), k_enter},
      {"? Existing secret", k_enter},
      {fields(1, 1), k_enter},
      {"? SMTP host", "mail.example\r"},
      {fields(2, 2), k_enter},
      {"? SMTP port [587]", "70000\r"},
      {"✗ '70000' is too large (at most 65535)", "\x7f\x7f\x7f\x7f\x7f\r"},
      {fields(3, 3), k_enter},
      {"? From address", k_enter},
      {fields(4, 4), k_enter},
      {"? Username", k_enter},
      {fields(5, 5), k_enter},
      {"? Password [hidden; Enter leaves it empty]", "s3cret\r"},
      {fields(6, 6), k_enter},
      {"? Use SSL [false]", "True\r"},
      {"✗ provided string was not `true` or `false`", "\x7f\x7f\x7f\x7f\r"},
      {fields(7, 7), k_enter},
  };
  for (const auto& step : steps) {
    // Stops feeding keys at the first screen that never appears; the waits that follow then fail
    // too, and the expectations below report the mismatch.
    if (!driver.pty().wait_for(step.shows)) break;
    driver.pty().send(step.keys);
  }
  if (driver.pty().wait_for("? Create with these settings? (Y/n)")) {
    before_first_question = piped();
    // Only n answers No, and No brings back the menu with the cursor on the finishing item.
    driver.pty().send("x n");  // other keys are ignored
  }
  if (driver.pty().wait_for(fields(7, 7))) driver.pty().send(k_enter);
  if (driver.pty().wait_for("? Create with these settings? (Y/n)")) {
    // The summary is printed again in full before the second question.
    before_second_question = piped();
    // A single Y answers, with no Enter needed.
    driver.pty().send("Y");
  }
  const auto result = done.get();
  EXPECT_EQ(before_first_question, summary);
  EXPECT_EQ(before_second_question, summary);
  // Everything other than the host and the password stays at its default, matching the Enter
  // presses and the refused inputs.
  config::SmtpClientValues expected;
  expected.host = "mail.example";
  expected.password = SecretString("s3cret");
  EXPECT_EQ(smtp_shown(result), smtp_shown(expected));
  EXPECT_TRUE(driver.pty().wait_for("✔ Create with these settings? · yes"));
  // The typed password is never echoed to the terminal.
  EXPECT_EQ(driver.pty().output().find("s3cret"), std::string::npos);
  ::close(pipe_fds[0]);
}

}  // namespace
}  // namespace tessaly::cli::wizard
