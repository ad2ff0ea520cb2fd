// A prompt in its own process on a real pseudo-terminal, ended by an answer, by Ctrl-C and by
// SIGTERM: the terminal's settings afterwards equal those before, whatever ended it.

#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "testing/screen_model.h"

namespace {

// The settings a fresh pseudo-terminal starts with (cooked: ECHO, ICANON, ISIG).
termios cooked_settings() {
  int master = -1;
  int slave = -1;
  termios t{};
  if (::openpty(&master, &slave, nullptr, nullptr, nullptr) == 0) {
    ::tcgetattr(slave, &t);
    ::close(master);
    ::close(slave);
  }
  return t;
}

class DriverRun {
 public:
  DriverRun(const char* prompt, const termios& settings) {
    winsize size{30, 100, 0, 0};
    termios start = settings;
    m_pid = ::forkpty(&m_master, nullptr, &start, &size);
    if (m_pid == 0) {
      char* const argv[] = {const_cast<char*>(PROMPT_DRIVER), const_cast<char*>(prompt), nullptr};
      ::execv(PROMPT_DRIVER, argv);
      ::_exit(127);
    }
  }
  ~DriverRun() {
    if (m_pid > 0 && !m_reaped) {
      ::kill(m_pid, SIGKILL);
      ::waitpid(m_pid, nullptr, 0);
    }
    if (m_master >= 0) ::close(m_master);
  }

  // Reads output until it holds `text` (true) or the child's side is gone or 5 s pass (false).
  bool read_until(std::string_view text) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (m_output.find(text) == std::string::npos) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      pollfd fd{m_master, POLLIN, 0};
      if (::poll(&fd, 1, static_cast<int>(left.count())) <= 0) continue;
      char chunk[4096];
      const ssize_t n = ::read(m_master, chunk, sizeof chunk);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;  // EIO: the child has closed the terminal
      m_output.append(chunk, static_cast<std::size_t>(n));
    }
    return true;
  }

  int wait() {
    int status = 0;
    ::waitpid(m_pid, &status, 0);
    m_reaped = true;
    read_until("\x01never");  // drains the rest of the output
    return status;
  }

  void send(std::string_view bytes) {
    ASSERT_EQ(::write(m_master, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
  pid_t pid() const { return m_pid; }
  int master() const { return m_master; }
  const std::string& output() const { return m_output; }

 private:
  pid_t m_pid = -1;
  int m_master = -1;
  bool m_reaped = false;
  std::string m_output;
};

TEST(PromptProcess, LeavesTheTerminalAsItFoundItWhateverEndsThePrompt) {
  struct Case {
    const char* prompt;
    std::string keys;  // typed once the question shows; empty: SIGTERM is sent
    int signal;        // the signal that ends the process, 0 for a normal exit
    std::string printed;
  };
  const std::vector<Case> cases = {
      {"select", "j\r", 0, "answer: b"}, {"password", "s3cret\r", 0, "answer: 6"},
      {"select", "\x03", SIGINT, ""},    {"password", "ab\x03", SIGINT, ""},
      {"select", "", SIGTERM, ""},
  };
  const termios before = cooked_settings();
  ASSERT_NE(before.c_lflag & ECHO, 0U);
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.prompt) + " " + ::testing::PrintToString(c.keys));
    DriverRun run(c.prompt, before);
    ASSERT_GT(run.pid(), 0);
    const std::string question = c.prompt == std::string("select") ? "Pick one" : "Password";
    ASSERT_TRUE(run.read_until(question)) << ::testing::PrintToString(run.output());
    if (c.keys.empty()) {
      ::kill(run.pid(), SIGTERM);
    } else {
      run.send(c.keys);
    }
    const int status = run.wait();
    if (c.signal != 0) {
      ASSERT_TRUE(WIFSIGNALED(status)) << status;
      EXPECT_EQ(WTERMSIG(status), c.signal);
    } else {
      ASSERT_TRUE(WIFEXITED(status)) << status;
      EXPECT_EQ(WEXITSTATUS(status), 0);
      EXPECT_NE(run.output().find(c.printed), std::string::npos) << run.output();
    }
    // On Linux the master reports the slave's settings, also once the child is gone.
    termios after{};
    ASSERT_EQ(::tcgetattr(run.master(), &after), 0);
    EXPECT_EQ(after.c_lflag, before.c_lflag);
    EXPECT_EQ(after.c_iflag, before.c_iflag);
    EXPECT_EQ(std::memcmp(after.c_cc, before.c_cc, sizeof after.c_cc), 0);
    EXPECT_NE(run.output().find("\x1b[?25h"), std::string::npos);
    EXPECT_EQ(run.output().find("s3cret"), std::string::npos);
  }
}

// Ctrl-C at a prompt: the interrupt's warning takes the prompt's place; nothing of the prompt's
// frame is left on the screen or overprinted.
TEST(PromptProcess, TheInterruptsLineReplacesThePrompt) {
  for (const char* prompt : {"select", "password"}) {
    SCOPED_TRACE(prompt);
    DriverRun run(prompt, cooked_settings());
    ASSERT_GT(run.pid(), 0);
    const std::string question = prompt == std::string("select") ? "Pick one" : "Password";
    ASSERT_TRUE(run.read_until(question));
    run.send("\x03");
    run.wait();
    tessaly::testing::ScreenModel screen(100, 30);
    screen.feed(run.output());
    EXPECT_EQ(screen.error(), "");
    const std::string text = screen.text();
    EXPECT_TRUE(text.starts_with("[")) << text;
    EXPECT_NE(text.find(" WARN "), std::string::npos) << text;
    EXPECT_NE(text.find("] Interrupted: "), std::string::npos) << text;
    EXPECT_EQ(text.find(question), std::string::npos) << text;
  }
}

}  // namespace
