#pragma once
// What to run and what came of it. A Command is plain data: the program, its arguments, its
// environment overlay, where its output goes and how long it may run. An Outcome is the result of
// a run that started: a non-zero exit, a signal, a time-out or a cancellation are data, not errors.

#include <chrono>
#include <csignal>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/secret.h"

namespace tessaly::process {

inline constexpr const char* k_default_log_target = "installer_commons::process";
// The most bytes read from one captured stream, as for the output of a remote SSH command.
inline constexpr std::size_t k_default_output_limit = std::size_t{64} << 20;

// Where the child's stdout and stderr go (each stream on its own with Command::stderr_output).
enum class Output {
  Capture,  // read into Outcome::stdout_text / stderr_text
  LogFile,  // appended to Command::log_file (created 0600 when missing)
  Inherit,  // the child writes to our own stdout and stderr
};

// A step of the stop sequence that Child::wait takes on a time-out or a stop request.
enum class StopStep {
  TimeLimit,  // the time limit (or the wait's deadline) passed: `time_limit_signal` goes out
  Cancel,     // the stop token fired: `cancel_signal` goes out
  Kill,       // the process outlived the grace period: SIGKILL goes out
};

// Whether the command line is logged at debug level when the child starts.
enum class CommandLog {
  Shown,   // "Running command: …", secrets masked
  Hidden,  // nothing: the caller logs its own line (helm's arguments may hold values)
};

// Which bytes a capped stream keeps.
enum class Keep { Head, Tail };

struct Command {
  // A path (contains "/"; a relative one is taken against our working directory, not `cwd`) or a
  // name looked up on PATH before the child starts.
  std::string program{};
  std::vector<std::string> args{};
  // Set or replace these variables; remove those named in env_remove; inherit the rest.
  std::vector<std::pair<std::string, std::string>> env{};
  std::vector<std::string> env_remove{};
  std::optional<std::filesystem::path> cwd{};
  // Written to the child's stdin, which is then closed; without it stdin is /dev/null. Held as a
  // secret (a password for `--password-stdin`): the child's copy is wiped once it is written, or
  // when the child ends first. A text ending in a line break reaches the child with it.
  std::optional<SecretString> stdin_data{};

  Output output = Output::Capture;
  // Where stderr goes when it differs from stdout (e.g. stdout captured, stderr to the log file);
  // without it `output` rules both streams.
  std::optional<Output> stderr_output{};
  // Per-stream cap on captured bytes; the rest is read and dropped, and the stream is flagged
  // truncated.
  std::optional<std::size_t> capture_limit{};
  Keep capture_keep = Keep::Head;
  // Per captured stream, the most bytes read, kept or dropped. One byte more and the process
  // group is killed and reaped, and the wait fails with "Output of '{program}' exceeds 64 MiB on
  // standard output; the process was stopped" (standard error likewise). A stream written to the
  // log file or inherited is not read, and not limited.
  std::size_t output_limit = k_default_output_limit;
  std::filesystem::path log_file{};

  // At the time limit the process group gets `time_limit_signal`, then SIGKILL after
  // `grace_period` if it is still there.
  std::optional<std::chrono::milliseconds> time_limit{};
  int time_limit_signal = SIGTERM;
  std::chrono::milliseconds grace_period{5000};
  // Sent to the process group when the caller's stop token fires, SIGKILL after the grace period.
  int cancel_signal = SIGTERM;
  // After SIGKILL, how long the wait still waits for the process to end; past that it is left
  // behind, never waited for (Outcome::unreaped).
  std::chrono::milliseconds reap_limit{10000};
  // Told about each step of the stop sequence on the waiting thread, just before its signal is
  // sent, so the caller can say what is happening while the grace period runs.
  std::function<void(StopStep)> on_stop_step{};

  CommandLog command_log = CommandLog::Shown;
  // Texts replaced by "***" wherever they occur in the logged command line.
  std::vector<std::string> secrets{};
  std::string log_target = k_default_log_target;
};

struct Outcome {
  std::optional<int> exit_code{};  // set when the process exited
  std::optional<int> signal{};     // set when a signal ended it
  bool timed_out = false;          // the time limit (or the wait's deadline) passed
  bool cancelled = false;          // the stop token fired
  bool unreaped = false;           // SIGKILL did not end it within the reap limit: left behind
  std::string stdout_text{};
  std::string stderr_text{};
  bool stdout_truncated = false;
  bool stderr_truncated = false;

  // Exited with status 0, neither timed out nor cancelled.
  bool success() const { return exit_code == 0 && !timed_out && !cancelled; }
  // "exit status 3", "signal 9 (Killed)".
  std::string status_text() const;
};

}  // namespace tessaly::process
