// Black-box tests: the built binaries run as an operator runs them, with a private HOME and
// working directory, a plain PATH and no installer variables from the outer environment.

#include <signal.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "e2e/e2e_fixture.h"
#include "platform/process/child.h"
#include "platform/process/run.h"
#include "support/files.h"
#include "testing/hostile_files.h"

namespace tessaly {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::Not;

// Builds the smallest configuration the tests use: only the name, the test environment and the
// `install_steps` list given as YAML flow text (for example "[vm, k8s]").
std::string config_text(std::string_view name, std::string_view steps) {
  return fmt::format("settings:\n  name: {}\n  env: test\ninstall_steps: {}\n", name, steps);
}

// The help text names the default state directory under the private HOME from the fixture, so it
// shows that the default follows `$HOME`. A clean help run writes nothing to stderr.
TEST_F(E2eTest, HelpVersionAndUsageErrors) {
  const auto help = run(k_installer, {"--help"});
  EXPECT_EQ(help.exit_code, 0);
  EXPECT_THAT(help.stdout_text, HasSubstr("[default: " + (m_home / ".zuvo-installer").native()));
  EXPECT_THAT(help.stdout_text, HasSubstr("[possible values: vm, k8s, kubeconfig, bundle]"));
  EXPECT_EQ(help.stderr_text, "");

  const auto version = run(k_installer, {"-V"});
  EXPECT_EQ(version.exit_code, 0);
  EXPECT_EQ(version.stdout_text, "tessaly-installer-cli 6.45.6\n");

  // Argument errors end with 2 before any installer work begins.
  const auto unknown = run(k_installer, {"--nope"});
  EXPECT_EQ(unknown.exit_code, 2);
  EXPECT_THAT(unknown.stderr_text, HasSubstr("error: unexpected argument '--nope' found"));
  // `--continue-installation` together with `-c` is rejected at parse time with 2, and stdout
  // stays empty.
  const auto conflict = run(k_installer, {"--continue-installation", "-c", "x.yaml"});
  EXPECT_EQ(conflict.exit_code, 2);
  EXPECT_EQ(conflict.stdout_text, "");
}

TEST_F(E2eTest, StateDirectoryProblemsEndWith71) {
  // A plain file stands where the state directory should be. The run must refuse it instead of
  // creating a directory over it.
  write(m_dir->path() / "file", "x");
  const auto file = run(k_installer, {"--ignore-update", "--state-path",
                                      (m_dir->path() / "file").native(), "--config", "c.yaml"});
  EXPECT_EQ(file.exit_code, 71);
  EXPECT_THAT(file.stderr_text,
              HasSubstr("ERROR tessaly_installer_cli] Installation could not start: state store: "
                        "State path '" +
                        (m_dir->path() / "file").native() +
                        "' already exists but is not a directory. Pick a writable location with "
                        "--state-path or $INSTALLER_STATE_DIR\n"));

  // The check runs only where /sys exists. It is a directory the run cannot write to, and that
  // also ends with 71.
  if (std::filesystem::is_directory("/sys")) {
    const auto sys = run(k_installer, {"--ignore-update", "--state-path", "/sys"});
    EXPECT_EQ(sys.exit_code, 71);
    EXPECT_THAT(sys.stderr_text, HasSubstr("State directory '/sys' is not writable: "));
  }

  // Resuming from a state directory that was never written has nothing to load. That is a
  // state-store failure (71), and the message points the operator to a fresh run.
  const auto resume = run(k_installer, {"--ignore-update", "--continue-installation",
                                        "--state-path", state().native()});
  EXPECT_EQ(resume.exit_code, 71);
  EXPECT_THAT(resume.stderr_text,
              HasSubstr("No saved installation state found at '" + state().native() + "'."));
  EXPECT_THAT(resume.stderr_text,
              HasSubstr("Run without --continue-installation to start a fresh installation."));
}

// A state directory that another user could have prepared, or a link where a state file belongs:
// refused with 71 before anything is read or written, and nothing is written through a link.
TEST_F(E2eTest, AForeignStateDirectoryOrALinkedStateFileEndsWith71) {
  write(m_cwd / "c.yaml", config_text("demo", "[]"));
  // Only root can give the state directory to another owner, so the ownership case depends on this
  // flag.
  const bool root = ::geteuid() == 0;
  const auto outside = m_dir->path() / "outside";
  struct Case {
    const char* name;
    std::optional<uid_t> owner;  // another user's directory
    unsigned mode;
    const char* link;  // the state file that is a link to `outside`
    bool dangling;     // `outside` does not exist
    std::string refusal;
  };
  // The remedy that each refusal message ends with. Cases checked only by prefix leave it out.
  const std::string hint = "pick another location with --state-path or $INSTALLER_STATE_DIR";
  const std::string dir = state().native();
  const std::string not_yours =
      ": a state directory must belong to you or root and be writable by its owner alone; ";
  const Case cases[] = {
      {"another user's, config.yaml linked", uid_t{65534}, 0700, "config.yaml", false,
       "State directory '" + dir + "' is owned by another user (uid 65534)" + not_yours + hint},
      {"writable by all", std::nullopt, 0777, nullptr, false,
       "State directory '" + dir + "' is writable by others than its owner (mode 0777)" +
           not_yours + hint},
      {"config.yaml to a file", std::nullopt, 0700, "config.yaml", false,
       "State file '" + dir +
           "/config.yaml' is a symbolic link, which is not followed: remove "
           "it, or " +
           hint},
      {"meta.yaml to nowhere", std::nullopt, 0700, "meta.yaml", true,
       "State file '" + dir +
           "/meta.yaml' is a symbolic link, which is not followed: remove it, "
           "or " +
           hint},
      {"terraform.tfstate to a file", std::nullopt, 0700, "terraform.tfstate", false,
       "State file '" + dir + "/terraform.tfstate' is a symbolic link"},
      {"known_hosts to a file", std::nullopt, 0700, "known_hosts", false,
       "State file '" + dir + "/known_hosts' is a symbolic link"},
  };
  // Each case starts from an empty state directory and a fresh `outside` target, so a file left by
  // one case cannot make the next case pass.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // When the test is not root, chown to another uid would fail, so that case is skipped instead
    // of failed.
    if (c.owner && !root) continue;  // giving a directory away needs root
    std::filesystem::remove_all(state());
    std::filesystem::remove(outside);
    std::filesystem::create_directories(state());
    if (!c.dangling) write(outside, "the operator's own\n");
    // The link points at `outside`. With `dangling` set it points at nothing, which shows that a
    // link is refused even when its target is missing.
    if (c.link != nullptr) std::filesystem::create_symlink(outside, state() / c.link);
    // The mode is set after the links are made. The "writable by all" case then fails only because
    // of its 0777 mode.
    ASSERT_EQ(::chmod(state().c_str(), c.mode), 0);
    if (c.owner) {
      // Only the owner changes. The group stays the test's own, so the ownership check alone
      // decides the case.
      ASSERT_EQ(::chown(state().c_str(), *c.owner, ::getegid()), 0);
    }

    const auto out =
        run(k_installer, {"--ignore-update", "--state-path", state().native(), "-c", "c.yaml"});
    EXPECT_EQ(out.exit_code, 71) << out.stderr_text;
    EXPECT_THAT(out.stderr_text,
                HasSubstr("Installation could not start: state store: " + c.refusal));
    // `outside` must come out of the run unchanged, or still absent in the dangling case. This
    // proves that the refusal happened before anything was written through the link.
    EXPECT_EQ(slurp(outside), c.dangling ? "<none>" : "the operator's own\n");
    std::vector<std::string> names;
    // Collects what the run left in the state directory, sorted so the comparison does not depend
    // on directory order.
    for (const auto& entry : std::filesystem::directory_iterator(state())) {
      names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    // The lock is taken before the links are looked for; nothing else is made.
    std::vector<std::string> expected;
    // The ownership and mode checks come before the lock, so those refusals leave no lock file. A
    // link case that passes them reaches the lock and only then finds the link. The lock is
    // therefore expected only for link cases without a foreign owner.
    if (c.link != nullptr && !c.owner) expected.push_back(".installer.lock");
    // The planted link itself is never removed by the refusal.
    if (c.link != nullptr) expected.push_back(c.link);
    EXPECT_EQ(names, expected);
  }
}

// Run by another user than root, as after a run under sudo: a lock file that user cannot open
// is named with the remedy and the system's error; a directory it cannot enter or write is not
// writable, with or without a lock file. All end with 71 and leave the lock file's text as it
// was, or make none.
TEST_F(E2eTest, ALockFileOrDirectoryTheUserCannotWriteEndsWith71) {
  // Needs root both to chown files to uid 65534 and to switch to that uid with setpriv.
  if (::geteuid() != 0) GTEST_SKIP() << "handing files to another user needs root";
  constexpr uid_t k_nobody = 65534;
  struct Case {
    const char* name;
    unsigned dir_mode;
    std::optional<uid_t> lock_owner;  // none: no lock file
    std::string refusal;
  };
  const std::string dir = state().native();
  const std::string not_writable =
      "State directory '" + dir +
      "' is not writable: permission denied. Pick a writable location with --state-path or "
      "$INSTALLER_STATE_DIR";
  // Root's lock file has mode 0600 and owner 0, so uid 65534 cannot open it and gets EACCES. Mode
  // 0500 lets the user enter but not write. Mode 0600 has no search bit, so the directory cannot
  // be entered at all, with or without a lock file inside.
  const Case cases[] = {
      {"root's lock file", 0700, 0,
       "Failed to open lock file '" + dir +
           "/.installer.lock': once no installer runs on this state directory, remove it, or pick "
           "another location with --state-path or $INSTALLER_STATE_DIR\n    caused by: "
           "Permission denied (os error 13)"},
      {"a directory the user may not write", 0500, k_nobody, not_writable},
      {"a directory the user may not enter, with a lock file", 0600, k_nobody, not_writable},
      {"a directory the user may not enter, without a lock file", 0600, std::nullopt, not_writable},
  };
  // The binary and the folders it uses, where that user can reach them.
  ASSERT_EQ(::chmod(m_dir->path().c_str(), 0711), 0);
  const auto installer = m_dir->path() / "tessaly-installer-cli";
  // A copy of the binary sits under the 0711 temporary folder, where uid 65534 can execute it.
  std::filesystem::copy_file(k_installer, installer);
  // The private HOME and the working directory now belong to uid 65534, so the installer's own use
  // of them does not fail before the state checks are reached.
  ASSERT_EQ(::chown(m_home.c_str(), k_nobody, k_nobody), 0);
  ASSERT_EQ(::chown(m_cwd.c_str(), k_nobody, k_nobody), 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(state());
    std::filesystem::create_directories(state());
    if (c.lock_owner) {
      write(state() / ".installer.lock", "4242\n");
      ASSERT_EQ(::chmod((state() / ".installer.lock").c_str(), 0600), 0);
      ASSERT_EQ(::chown((state() / ".installer.lock").c_str(), *c.lock_owner, *c.lock_owner), 0);
    }
    // The state directory itself belongs to the user who runs the binary. Only the mode, or the
    // lock file's owner, makes it unusable, not the ownership rule.
    ASSERT_EQ(::chown(state().c_str(), k_nobody, k_nobody), 0);
    // The mode is applied after all files are created inside, because mode 0500 or 0600 would
    // block the test's own later writes as well.
    ASSERT_EQ(::chmod(state().c_str(), c.dir_mode), 0);

    // setpriv sets the real and effective uid and gid to 65534 and clears the supplementary
    // groups, so no group root has can grant access.
    const auto out =
        run("/usr/bin/setpriv", {"--reuid=65534", "--regid=65534", "--clear-groups", "--",
                                 installer.native(), "--ignore-update", "--state-path", dir});
    EXPECT_EQ(out.exit_code, 71) << out.stderr_text;
    EXPECT_THAT(out.stderr_text,
                HasSubstr("Installation could not start: state store: " + c.refusal + "\n"));
    // A refused run must not rewrite a lock file it found. When there was none, it must not create
    // one either.
    if (c.lock_owner) {
      EXPECT_EQ(slurp(state() / ".installer.lock"), "4242\n");
    } else {
      EXPECT_FALSE(std::filesystem::exists(state() / ".installer.lock"));
    }
  }
}

TEST_F(E2eTest, MissingConfigurationEndsWith63) {
  // A config path that does not exist ends with 63, and nothing is copied into the state
  // directory.
  const auto missing = run(
      k_installer, {"--ignore-update", "--state-path", state().native(), "--config", "no.yaml"});
  EXPECT_EQ(missing.exit_code, 63);
  EXPECT_THAT(missing.stderr_text, HasSubstr("Failed to read config file 'no.yaml': No such file"));
  EXPECT_FALSE(std::filesystem::exists(state() / "config.yaml"));

  // Without `-c` the wizard runs. Its failure also ends with 63, and the message names the wizard.
  const auto wizard = run(k_installer, {"--ignore-update", "--state-path", state().native()});
  EXPECT_EQ(wizard.exit_code, 63);
  EXPECT_THAT(wizard.stderr_text, HasSubstr("Wizard failed: "));
}

// A log filter that is not used (a typo, an unknown target) falls back to info with one warning;
// an empty one counts as unset. Either way the fatal error is shown.
TEST_F(E2eTest, ALogFilterTypoNeverSilencesTheRun) {
  constexpr std::string_view k_neither = "' is neither a log level";
  // Each case pairs an INSTALLER_LOG value with the expected warning. `warning`, `degub`,
  // `verbose` and the misspelled target are all rejected as not a level. The byte \xff is reported
  // as invalid UTF-8. The empty value and the valid target list give no warning.
  const struct {
    std::string_view filter;
    std::string warning;  // what follows "INSTALLER_LOG is not used: '"; empty: no warning
  } cases[] = {{"warning", fmt::format("warning{}", k_neither)},
               {"degub", fmt::format("degub{}", k_neither)},
               {"verbose", fmt::format("verbose{}", k_neither)},
               {"installer_commons::instaler=debug",
                fmt::format("installer_commons::instaler=debug{}", k_neither)},
               {"info\xff", "info\\xff' is not valid UTF-8; using the level info"},
               {"", ""},
               {"installer_commons::installer=debug,info", ""}};
  // Every case reads a missing config file. This gives a fatal error to look for, together with
  // the info line that proves info-level logging is active.
  for (const auto& c : cases) {
    const auto outcome = run(
        k_installer, {"--ignore-update", "--state-path", state().native(), "--config", "no.yaml"},
        {{"INSTALLER_LOG", std::string(c.filter)}});
    EXPECT_EQ(outcome.exit_code, 63) << c.filter;
    EXPECT_THAT(outcome.stderr_text, HasSubstr("Failed to read config file 'no.yaml'")) << c.filter;
    // The info line appears even when the filter was rejected. This shows the fallback really is
    // info, not a silent level.
    EXPECT_THAT(outcome.stderr_text,
                HasSubstr("INFO  tessaly_installer_cli] Starting installation..."))
        << c.filter;
    if (!c.warning.empty()) {
      EXPECT_THAT(
          outcome.stderr_text,
          HasSubstr("WARN  tessaly_installer_cli] INSTALLER_LOG is not used: '" + c.warning))
          << outcome.stderr_text;
      EXPECT_THAT(outcome.stderr_text, HasSubstr("using the level info"));
    } else {
      EXPECT_THAT(outcome.stderr_text, Not(HasSubstr("is not used"))) << c.filter;
    }
  }
}

TEST_F(E2eTest, ConfigurationRunsAndSelection) {
  write(m_cwd / "gap.yaml", config_text("demo", "[k8s, kubeconfig]"));
  // The list starts at k8s with no vm step before it. That is a configuration error, exit 64,
  // reported before any state is written.
  const auto gap =
      run(k_installer, {"--ignore-update", "--state-path", state().native(), "-c", "gap.yaml"});
  EXPECT_EQ(gap.exit_code, 64) << gap.stderr_text;
  EXPECT_THAT(gap.stderr_text, HasSubstr("configuration error: MissingInstallStep(Vm)"));

  // A selection that runs nothing, empty or with only steps that have nothing to do here (no
  // cloud machines to make), is a run like any other: it finishes, clears its run state and
  // keeps its configuration and deployment id.
  write(m_cwd / "empty.yaml", config_text("demo", "[]"));
  struct IdleRun {
    const char* name;
    std::vector<std::string> only;
    const char* omitted;  // the log line of the disabled step, if one is selected
  };
  // One case has nothing selected at all. The other selects only `vm`, which logs as omitted
  // because no cloud machines are configured.
  const IdleRun idle_runs[] = {
      {"empty", {}, nullptr},
      {"disabled", {"--only", "vm"}, "Executor: Provision Virtual Machines omitted"}};
  for (const IdleRun& r : idle_runs) {
    SCOPED_TRACE(r.name);
    // Each idle run gets its own state directory, named after its case, so the files checked below
    // come from that run alone.
    const auto dir = m_dir->path() / r.name;
    std::vector<std::string> args = {"--ignore-update", "--state-path", dir.native(), "-c",
                                     "empty.yaml"};
    // `--only` and its value are added only for the case that selects a step.
    args.insert(args.end(), r.only.begin(), r.only.end());
    const auto idle = run(k_installer, args);
    EXPECT_EQ(idle.exit_code, 0) << idle.stderr_text;
    EXPECT_THAT(idle.stderr_text, HasSubstr("Installation finished."));
    if (r.omitted != nullptr) {
      EXPECT_THAT(idle.stderr_text, HasSubstr(r.omitted));
    } else {
      EXPECT_THAT(idle.stderr_text, Not(HasSubstr("Executor: ")));
    }
    // A finished run removes meta.yaml, which holds the run's progress, and keeps config.yaml and
    // deployment-id.
    EXPECT_FALSE(std::filesystem::exists(dir / "meta.yaml"));
    EXPECT_THAT(slurp(dir / "config.yaml"), HasSubstr("name: demo"));
    EXPECT_TRUE(std::filesystem::exists(dir / "deployment-id"));
  }

  // A finished run says so twice and keeps its configuration, owner-only.
  write(m_cwd / "all.yaml", config_text("demo", "[vm, k8s, kubeconfig, bundle]"));
  // The fake installer runs all four steps without touching real machines.
  const auto all =
      run(k_fake, {"--ignore-update", "--state-path", state().native(), "-c", "all.yaml"});
  EXPECT_EQ(all.exit_code, 0) << all.stderr_text;
  // The second search starts one character after the first match, so it finds the message only if
  // it appears a second time.
  const auto first = all.stderr_text.find("Installation finished.");
  ASSERT_NE(first, std::string::npos);
  EXPECT_NE(all.stderr_text.find("Installation finished.", first + 1), std::string::npos);
  EXPECT_TRUE(std::filesystem::exists(state() / "config.yaml"));
  EXPECT_TRUE(std::filesystem::exists(state() / "deployment-id"));
  EXPECT_FALSE(std::filesystem::exists(state() / "meta.yaml"));
  struct stat st {};
  ASSERT_EQ(::stat((state() / "config.yaml").c_str(), &st), 0);
  // Only the permission bits are compared. 0600 means the saved configuration can be read and
  // written by its owner alone.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // Naming a step twice in `--only` is rejected with 63 before the configuration matters.
  const auto duplicate = run(k_installer, {"--ignore-update", "--state-path", state().native(),
                                           "-c", "empty.yaml", "--only", "vm,vm"});
  EXPECT_EQ(duplicate.exit_code, 63);
  EXPECT_THAT(duplicate.stderr_text, HasSubstr("step 'vm' was specified more than once"));
}

TEST_F(E2eTest, DotenvIsReadBeforeTheCommandLine) {
  // The .env file sits in the parent of the working directory, and the run still finds it. Its
  // INSTALLER_LOG=warn hides info lines, and its INSTALLER_STATE_DIR picks the state path.
  write(m_dir->path() / ".env",
        "INSTALLER_LOG=warn\nINSTALLER_STATE_DIR=" + state().native() + "\n");
  // Sets owner read and write only, so the checks that refuse group- or world-writable .env files
  // do not reject it.
  std::filesystem::permissions(m_dir->path() / ".env", std::filesystem::perms::owner_read |
                                                           std::filesystem::perms::owner_write);
  // With warn logging the info start line is gone, yet the state path from .env is still used, as
  // the resume error shows.
  const auto quiet = run(k_installer, {"--ignore-update", "--continue-installation"});
  EXPECT_EQ(quiet.exit_code, 71);
  EXPECT_THAT(quiet.stderr_text, Not(HasSubstr("Starting installation...")));
  EXPECT_THAT(quiet.stderr_text,
              HasSubstr("No saved installation state found at '" + state().native() + "'."));

  const auto loud =
      run(k_installer, {"--ignore-update", "--continue-installation"}, {{"INSTALLER_LOG", "info"}});
  EXPECT_THAT(loud.stderr_text, HasSubstr("Starting installation..."));
}

TEST_F(E2eTest, DotenvIsLoadedOnlyWhenNoOneElseControlsIt) {
  const auto dotenv = m_cwd / ".env";
  const std::string text = "INSTALLER_STATE_DIR=" + state().native() + "\n";
  // `with_mode` returns a step that writes the .env text with the given mode. The returned lambda
  // holds references to `dotenv` and `text`, which outlive the case loop.
  auto with_mode = [&](mode_t mode) {
    return [&, mode] { ASSERT_TRUE(write_file_atomic(dotenv, text, mode)); };
  };
  const bool root = ::geteuid() == 0;
  struct Case {
    std::function<void()> make;
    std::string reason;
  };
  // An empty reason means the file is loaded and its state path is used. Any other reason is the
  // text of the warning the installer must print as it ignores the file.
  const Case cases[] = {
      {with_mode(0600), ""},
      {with_mode(0660), "writable by others than its owner (mode 0660)"},
      {with_mode(0602), "writable by others than its owner (mode 0602)"},
      {[&] {
         with_mode(0600)();
         if (root) {
           ASSERT_EQ(::chown(dotenv.c_str(), 65534, 65534), 0);
         }
       },
       root ? "owned by another user (uid 65534)" : ""},
      {[&] { testing::make_fifo(dotenv); }, "not a regular file (a FIFO)"},
      {[&] { testing::make_sparse_file(dotenv, 2 << 20); }, "larger than the limit of 1 MiB"},
  };
  for (const auto& c : cases) {
    std::filesystem::remove(dotenv);
    c.make();
    // Every case resumes with no saved state. The path named in the 71 error then shows which
    // state directory the run chose.
    const auto out = run_briefly(k_installer, {"--ignore-update", "--continue-installation"});
    EXPECT_EQ(out.exit_code, 71) << c.reason << out.stderr_text;
    // A refused .env leaves INSTALLER_STATE_DIR unset, so the default under the private HOME
    // applies.
    const auto used = c.reason.empty() ? state() : m_home / ".zuvo-installer";
    EXPECT_THAT(out.stderr_text,
                HasSubstr("No saved installation state found at '" + used.native() + "'."));
    if (c.reason.empty()) {
      EXPECT_THAT(out.stderr_text, Not(HasSubstr("is not loaded")));
    } else {
      EXPECT_THAT(out.stderr_text, HasSubstr("WARN  tessaly_installer_cli] The environment file '" +
                                             dotenv.native() + "' is not loaded: " + c.reason));
    }
  }
}

// Setting the variables one by one takes minutes for this many; the deadline is ample otherwise.
TEST_F(E2eTest, DotenvOfManyVariablesLoadsWhole) {
  std::string text;
  // Builds 170000 distinct names of four characters, each set to empty. The first character is
  // k_chars[i / 46656 % 26], always a letter, and the other three are base-36 digits. For example,
  // i = 0 gives "aaaa=" and i = 37 gives "aabb=". Names stay distinct while i < 26·46656, far
  // above 170000.
  for (int i = 0; i < 170000; ++i) {
    constexpr std::string_view k_chars = "abcdefghijklmnopqrstuvwxyz0123456789";
    text += k_chars[static_cast<std::size_t>(i) / (36 * 36 * 36) % 26];
    for (int div : {36 * 36, 36, 1}) text += k_chars[static_cast<std::size_t>(i / div % 36)];
    text += "=\n";
  }
  // The line that proves the whole file was loaded comes last, after all the filler variables.
  text += "INSTALLER_STATE_DIR=" + state().native() + "\n";
  // Each filler line is 6 bytes, about 1 020 000 bytes in all. This keeps the file just under the
  // 1 MiB limit, so it is loaded and not refused for size.
  ASSERT_LT(text.size(), std::size_t{1} << 20);
  ASSERT_TRUE(write_file_atomic(m_cwd / ".env", text, 0600));
  // A deadline of 30 s instead of the default 10 s, which is enough only if the variables are set
  // in bulk.
  const auto out = run_briefly(k_installer, {"--ignore-update", "--continue-installation"}, 30s);
  EXPECT_EQ(out.exit_code, 71) << out.stderr_text;
  EXPECT_THAT(out.stderr_text,
              HasSubstr("No saved installation state found at '" + state().native() + "'."));
}

TEST_F(E2eTest, ConfigurationThatIsNoRegularFileEndsWith63) {
  testing::make_fifo(m_cwd / "fifo.yaml");
  // 3 << 30 is 3 GiB, far above the 8 MiB config limit. The file is sparse, so it costs almost no
  // disk.
  testing::make_sparse_file(m_cwd / "huge.yaml", std::uintmax_t{3} << 30);
  // The directory case gives the full working directory path. The other cases use relative paths
  // that resolve against it.
  const std::pair<std::string, std::string> cases[] = {
      {"/dev/zero", "not a regular file (a character device)"},
      {"fifo.yaml", "not a regular file (a FIFO)"},
      {m_cwd.native(), "Is a directory (os error 21)"},
      {"huge.yaml", "larger than the limit of 8 MiB"},
  };
  for (const auto& [path, cause] : cases) {
    const auto out =
        run_briefly(k_installer, {"--ignore-update", "--state-path", state().native(), "-c", path});
    EXPECT_EQ(out.exit_code, 63) << path << out.stderr_text;
    EXPECT_THAT(out.stderr_text, HasSubstr("Failed to read config file '" + path + "': " + cause));
  }
}

// meta.yaml and config.yaml that cannot be read end the run with the state-store status; a
// deployment-id that cannot be read only warns, and one that is too long is replaced.
TEST_F(E2eTest, StateFilesThatAreNoRegularFiles) {
  write(m_cwd / "all.yaml", config_text("demo", "[vm, k8s, kubeconfig, bundle]"));
  enum class Kind { Fifo, Device, Directory, Huge };
  const std::pair<Kind, std::string> kinds[] = {
      {Kind::Fifo, "not a regular file (a FIFO)"},
      {Kind::Device, "not a regular file (a character device)"},
      {Kind::Directory, "Is a directory (os error 21)"},
      {Kind::Huge, "larger than the limit of 8 MiB"},
  };
  // Counts every combination of file and kind, so each gets its own numbered state directory under
  // `state()`.
  int round = 0;
  for (const std::string name : {"meta.yaml", "config.yaml", "deployment-id"}) {
    for (const auto& [kind, cause] : kinds) {
      const auto dir = state() / std::to_string(++round);
      const auto file = dir / name;
      std::filesystem::create_directories(dir);
      if (name == "config.yaml") {
        // The directory gets saved meta.yaml with a failed status, so the run goes on to read the
        // saved config.yaml instead of starting fresh.
        write(dir / "meta.yaml", "status: failed\nmodified_at: 2026-12-13T10:00:00Z\ndata: {}\n");
      }
      switch (kind) {
        case Kind::Fifo:
          testing::make_fifo(file);
          break;
        case Kind::Device:
          // A node of its own: a link to /dev/zero would be refused as a link. Making one needs
          // root.
          if (::mknod(file.c_str(), S_IFCHR | 0600, makedev(1, 5)) != 0) continue;
          break;
        case Kind::Directory:
          std::filesystem::create_directory(file);
          break;
        case Kind::Huge:
          testing::make_sparse_file(file, std::uintmax_t{3} << 30);
          break;
      }
      const auto out =
          run_briefly(k_fake, {"--ignore-update", "--state-path", dir.native(), "-c", "all.yaml"});
      const std::string context = name + ": " + cause + "\n" + out.stderr_text;
      // Bad meta.yaml and bad config.yaml are fatal state-store errors (71). A bad deployment-id
      // only warns, and the run still finishes with 0.
      if (name == "meta.yaml") {
        EXPECT_EQ(out.exit_code, 71) << context;
        EXPECT_THAT(out.stderr_text, HasSubstr("state store: Failed to read meta file '" +
                                               file.native() + "': " + cause))
            << context;
      } else if (name == "config.yaml") {
        EXPECT_EQ(out.exit_code, 71) << context;
        EXPECT_THAT(out.stderr_text,
                    HasSubstr("state store: Failed to read config file '" + file.native() + "'"))
            << context;
      } else if (kind == Kind::Huge) {
        // An oversized deployment-id is replaced, not kept or refused. The run succeeds and writes
        // a new id.
        EXPECT_EQ(out.exit_code, 0) << context;
        EXPECT_THAT(out.stderr_text, HasSubstr("The deployment id in '" + file.native() +
                                               "' is longer than 256 bytes"))
            << context;
        // The replacement id written back is exactly 36 bytes long.
        EXPECT_EQ(slurp(file).size(), 36u);
      } else {
        // A FIFO, device or directory in place of deployment-id cannot be read. The warning
        // carries the read error, and the run goes on.
        EXPECT_EQ(out.exit_code, 0) << context;
        EXPECT_THAT(out.stderr_text,
                    HasSubstr("Could not resolve a stable deployment id (Failed to "
                              "read deployment id file '" +
                              file.native() + "': " + cause + ")"))
            << context;
      }
    }
  }
}

TEST_F(E2eTest, ChangedConfigurationIsRefusedWithoutTouchingTheSavedState) {
  write(m_cwd / "one.yaml", config_text("one", "[vm, k8s, kubeconfig, bundle]"));
  write(m_cwd / "two.yaml", config_text("two", "[vm, k8s, kubeconfig, bundle]"));
  const std::vector<std::string> base = {"--ignore-update", "--state-path", state().native()};
  // Adds the case's own arguments to the shared ones, which set the state path and skip the update
  // check.
  auto with = [&](std::vector<std::string> more) {
    auto args = base;
    args.insert(args.end(), more.begin(), more.end());
    return args;
  };

  // TESSALY_FAKE_FAIL makes the fake fail at the bundle step. The run ends with 70 and prints the
  // exact resume command.
  const auto failed = run(k_fake, with({"-c", "one.yaml"}), {{"TESSALY_FAKE_FAIL", "bundle"}});
  EXPECT_EQ(failed.exit_code, 70) << failed.stderr_text;
  EXPECT_THAT(failed.stderr_text,
              HasSubstr("  tessaly-installer-cli --continue-installation --state-path " +
                        state().native() + "\n"));
  const std::string config_before = slurp(state() / "config.yaml");
  // After the failed run meta.yaml records the failed status and the kubeconfig step that
  // finished. Both files are kept byte for byte for the comparison after the refusal.
  const std::string meta_before = slurp(state() / "meta.yaml");
  EXPECT_THAT(meta_before, HasSubstr("status: failed"));
  EXPECT_THAT(meta_before, HasSubstr("kubeconfig:"));

  // A new run with a different configuration would go against steps already done under the old
  // one, so it is refused with 68.
  const auto refused = run(k_fake, with({"-c", "two.yaml"}));
  EXPECT_EQ(refused.exit_code, 68) << refused.stderr_text;
  EXPECT_THAT(refused.stderr_text, HasSubstr("already completed in a previous run but the "
                                             "configuration has changed"));
  // The refusal must leave both saved files exactly as the failed run left them.
  EXPECT_EQ(slurp(state() / "config.yaml"), config_before);
  EXPECT_EQ(slurp(state() / "meta.yaml"), meta_before);

  // The resume uses the saved configuration and skips the step that already finished. The finished
  // run then removes meta.yaml.
  const auto resumed = run(k_fake, with({"--continue-installation"}));
  EXPECT_EQ(resumed.exit_code, 0) << resumed.stderr_text;
  EXPECT_THAT(resumed.stderr_text,
              HasSubstr("Executor: Kubernetes Credentials Setup already completed with matching "
                        "config, skipping"));
  EXPECT_FALSE(std::filesystem::exists(state() / "meta.yaml"));
}

TEST_F(E2eTest, InterruptStopsTheChildAndKeepsTheStateForResume) {
  write(m_cwd / "one.yaml", config_text("one", "[vm, k8s, kubeconfig, bundle]"));
  const auto marker = m_dir->path() / "child-got-sigint";
  const auto pid_file = m_dir->path() / "child.pid";
  // The shell child writes its pid to a temporary file and renames it, so the test never reads a
  // partial pid. On SIGINT it writes the marker and exits with 130. Otherwise it loops until it is
  // signalled.
  const std::string script = fmt::format(
      "trap 'echo int > {}; exit 130' INT; echo $$ > {}.tmp; mv {}.tmp {}; "
      "while true; do sleep 0.1; done",
      marker.native(), pid_file.native(), pid_file.native(), pid_file.native());

  auto cmd =
      command(k_fake, {"--ignore-update", "--state-path", state().native(), "-c", "one.yaml"},
              {{"TESSALY_FAKE_CHILD", script}});
  // Spawned without waiting, so the test can signal the installer while its child is running.
  auto child = process::Child::spawn(cmd);
  ASSERT_TRUE(child.has_value()) << child.error().chain();
  // Polls for up to 600 × 50 ms = 30 s until the child has written its pid.
  for (int i = 0; i < 600 && !std::filesystem::exists(pid_file); ++i)
    std::this_thread::sleep_for(50ms);
  ASSERT_TRUE(std::filesystem::exists(pid_file));
  const pid_t grandchild = std::stoi(slurp(pid_file));

  // SIGINT goes to the installer only. The marker file shows whether it reached the shell child as
  // well.
  ASSERT_EQ(::kill(child->pid(), SIGINT), 0);
  auto outcome = child->wait({}, process::Clock::now() + 30s);
  ASSERT_TRUE(outcome.has_value());
  // The installer ends by the signal itself, not with an exit code, after it has stopped its
  // child.
  EXPECT_EQ(outcome->signal, SIGINT) << outcome->stderr_text;
  EXPECT_EQ(slurp(marker), "int\n");
  // kill with signal 0 only checks that a process exists. Its failure means the grandchild is
  // gone.
  EXPECT_NE(::kill(grandchild, 0), 0);  // no child survives
  // The interrupted run keeps its state in progress, so the resume below can continue from it.
  EXPECT_THAT(slurp(state() / "meta.yaml"), HasSubstr("status: in_progress"));
  EXPECT_THAT(outcome->stderr_text,
              HasSubstr("  tessaly-installer-cli --continue-installation --state-path "));

  const auto resumed =
      run(k_fake, {"--ignore-update", "--state-path", state().native(), "--continue-installation"});
  EXPECT_EQ(resumed.exit_code, 0) << resumed.stderr_text;
}

TEST_F(E2eTest, InterruptIsMetAtEveryBoundary) {
  // SIGTERM while the configuration loads, during the tool check, during a step that still
  // succeeds, and during the last step: the run stops at the next boundary and ends by the
  // signal; once the pipeline has started its state stays in progress and resumes. The warning
  // names what the signal stops: the wizard, or the run once the configuration is loaded.
  write(m_cwd / "one.yaml", config_text("one", "[vm, k8s, kubeconfig, bundle]"));
  const std::string wizard_warning =
      "Interrupted: leaving the configuration wizard; nothing is saved\n";
  const std::string run_warning =
      "Interrupted: stopping the running step and saving the state (interrupt again to exit at "
      "once)\n";
  struct Case {
    std::string where;
    bool started;
  };
  for (const auto& c : std::vector<Case>{
           {"wizard", false}, {"tools", false}, {"kubeconfig", true}, {"bundle", true}}) {
    std::filesystem::remove_all(state());
    std::vector<std::string> args = {"--ignore-update", "--state-path", state().native()};
    // Without `-c` the run goes into the wizard, which is where the fake raises the signal in the
    // first case.
    if (c.where != "wizard") args.insert(args.end(), {"-c", "one.yaml"});
    const auto stopped = run(k_fake, args, {{"TESSALY_FAKE_SIGNAL", c.where}});
    EXPECT_EQ(stopped.signal, SIGTERM) << c.where << stopped.stderr_text;
    EXPECT_THAT(stopped.stderr_text, Not(HasSubstr("Installation finished.")));
    const bool in_wizard = c.where == "wizard";
    EXPECT_THAT(stopped.stderr_text, HasSubstr(in_wizard ? wizard_warning : run_warning));
    EXPECT_THAT(stopped.stderr_text, Not(HasSubstr(in_wizard ? run_warning : wizard_warning)));
    // A stop before the pipeline starts saves no state, so there is no meta.yaml and no resume
    // hint.
    if (!c.started) {
      EXPECT_FALSE(std::filesystem::exists(state() / "meta.yaml")) << c.where;
      EXPECT_THAT(stopped.stderr_text, HasSubstr("Interrupted before the installation started"));
      continue;
    }
    EXPECT_THAT(slurp(state() / "meta.yaml"), HasSubstr("status: in_progress")) << c.where;
    EXPECT_THAT(stopped.stderr_text,
                HasSubstr("  tessaly-installer-cli --continue-installation --state-path "));
    // Resuming after a stop in kubeconfig or bundle must finish with 0, and the completed
    // kubeconfig step must be skipped.
    const auto resumed = run(
        k_fake, {"--ignore-update", "--state-path", state().native(), "--continue-installation"});
    EXPECT_EQ(resumed.exit_code, 0) << c.where << resumed.stderr_text;
    EXPECT_THAT(resumed.stderr_text,
                HasSubstr("Executor: Kubernetes Credentials Setup already completed with matching "
                          "config, skipping"));
  }
}

TEST_F(E2eTest, AnEmptyStatePathNeverNamesTheWorkingDirectory) {
  const std::string own =
      "# the operator's own notes\n" + config_text("mine", "[vm, k8s, kubeconfig, bundle]");
  write(m_cwd / "config.yaml", own);
  // An empty `--state-path` is rejected by argument parsing with 2. It never falls back to the
  // working directory.
  const auto refused =
      run(k_installer, {"--ignore-update", "--state-path", "", "-c", "config.yaml"});
  EXPECT_EQ(refused.exit_code, 2);
  EXPECT_THAT(refused.stderr_text, HasSubstr("'--state-path <STATE_PATH>'"));

  // INSTALLER_STATE_DIR set but empty, in the environment or in .env: the default applies.
  const auto fallback = m_home / ".zuvo-installer";
  // The same empty INSTALLER_STATE_DIR is tried first from the environment, then from .env. The
  // fallback directory is cleared before each round, so each round must create it again.
  for (const bool in_dotenv : {false, true}) {
    std::filesystem::remove_all(fallback);
    std::vector<std::pair<std::string, std::string>> env;
    if (in_dotenv) {
      write(m_cwd / ".env", "INSTALLER_STATE_DIR=\n");
      // The mode is owner-only, so the .env file passes the loading checks and its empty value
      // takes effect.
      std::filesystem::permissions(m_cwd / ".env", std::filesystem::perms(0600));
    } else {
      env.emplace_back("INSTALLER_STATE_DIR", "");
    }
    const auto ran = run(k_fake, {"--ignore-update", "-c", "config.yaml"}, env);
    EXPECT_EQ(ran.exit_code, 0) << ran.stderr_text;
    EXPECT_THAT(
        ran.stderr_text,
        HasSubstr("WARN  tessaly_installer_cli] INSTALLER_STATE_DIR is set but empty; using "
                  "the default state directory '" +
                  fallback.native() + "'\n"));
    // The operator's config.yaml in the working directory is not overwritten. The state copy goes
    // to the default directory instead.
    EXPECT_EQ(slurp(m_cwd / "config.yaml"), own) << in_dotenv;
    EXPECT_TRUE(std::filesystem::exists(fallback / "config.yaml")) << in_dotenv;
  }
}

TEST_F(E2eTest, CausesAreShownAndAnUnsavedRunOffersNoResume) {
  write(m_cwd / "all.yaml", config_text("demo", "[vm, k8s, kubeconfig, bundle]"));
  // A meta.yaml that is not valid YAML is a parse failure (71), and its cause is shown on a
  // "caused by" line.
  write(state() / "meta.yaml", "status: [\n");
  const auto unreadable =
      run(k_fake, {"--ignore-update", "--state-path", state().native(), "-c", "all.yaml"});
  EXPECT_EQ(unreadable.exit_code, 71);
  EXPECT_THAT(unreadable.stderr_text,
              HasSubstr("] Installation could not start: state store: Failed to parse "
                        "meta file '" +
                        (state() / "meta.yaml").native() + "'\n    caused by: "));

  // config.yaml cannot be written: the first save fails and nothing is saved.
  std::filesystem::remove_all(state());
  // A directory in place of config.yaml makes the first save fail with EISDIR.
  std::filesystem::create_directories(state() / "config.yaml");
  const auto unsaved =
      run(k_fake, {"--ignore-update", "--state-path", state().native(), "-c", "all.yaml"});
  EXPECT_EQ(unsaved.exit_code, 71);
  EXPECT_THAT(unsaved.stderr_text,
              HasSubstr("] Installation failed: state store: Failed to write config file '" +
                        (state() / "config.yaml").native() + "'\n    caused by: "));
  EXPECT_THAT(unsaved.stderr_text, HasSubstr("Is a directory"));
  // As nothing reached the disk, the message says there is nothing to resume, and no resume
  // command is printed.
  EXPECT_THAT(unsaved.stderr_text, HasSubstr("No installation state was saved to '" +
                                             state().native() + "'; there is nothing to resume."));
  EXPECT_THAT(unsaved.stderr_text, Not(HasSubstr("--continue-installation --state-path")));
}

TEST_F(E2eTest, AHugeConfigurationNameIsCutInMessages) {
  // A config path of 120005 bytes. The message that names it must be shortened.
  const std::string huge = std::string(120000, 'c') + ".yaml";
  const auto outcome =
      run(k_installer, {"--ignore-update", "--state-path", state().native(), "--config", huge});
  EXPECT_EQ(outcome.exit_code, 63);
  // The output is below the runner's capture limit. The shortening comes from the installer, not
  // from truncation by the test harness.
  EXPECT_FALSE(outcome.stderr_truncated);
  EXPECT_LT(outcome.stderr_text.size(), 20000u);
  // The name is shown with its start and its end, and a marker in the middle counts the bytes left
  // out.
  EXPECT_THAT(outcome.stderr_text, HasSubstr("ccc[\u2026 "));
  EXPECT_THAT(outcome.stderr_text, HasSubstr(" bytes left out \u2026]ccc"));
}

}  // namespace
}  // namespace tessaly
