
#include <gtest/gtest.h>

#include "commons/executors/tasks/dependency/dependency_check.h"
#include "test_support.h"
#include "testing/loopback_server.h"
#include "testing/stand_in.h"

namespace tessaly {
namespace {

using tessaly::test::LoopbackServer;
using testing::archive_fixture;
using testing::fake_tool;
using testing::k_fake_kubectl;
using testing::LogCapture;
using testing::ProcessStateGuard;
using testing::read_file;
using testing::ScratchDir;
using testing::write_file;

using Records = std::vector<std::pair<std::string, std::optional<std::string>>>;

class CheckFlowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The scratch path is made canonical so the paths built here match the working directory the
    // code under test reads back.
    m_cwd = std::filesystem::canonical(m_dir.path()) / "work";
    m_bin = std::filesystem::canonical(m_dir.path()) / "bin";
    std::filesystem::create_directories(m_cwd);
    std::filesystem::create_directories(m_bin);
    // Downloads go into the working directory, and PATH starts as the bin directory alone, so only
    // tools the test places there are found.
    std::filesystem::current_path(m_cwd);
    ::setenv("PATH", m_bin.c_str(), 1);
    ::setenv("NO_PROXY", "127.0.0.1", 1);
    ::unsetenv("http_proxy");
    // Plain http is allowed because the loopback server serves no TLS.
    m_settings.protocols = "http";
    // One second is the limit the "hangs" case names in its error; the stop test raises it.
    m_settings.install_timeout = std::chrono::seconds(1);
    m_settings.install_kill_grace = std::chrono::milliseconds(200);
  }

  void serve_tools() {
    auto serve = [this](const std::string& path, const std::string& body) {
      m_server.routes().Get(path, [body](const httplib::Request&, httplib::Response& res) {
        res.set_content(body, "application/octet-stream");
      });
    };
    serve("/kubectl", k_fake_kubectl);
    // kubectl's checksum file is the bare digest, while helm's uses the "digest  file name" line
    // form, so both formats are read.
    serve("/kubectl.sha256", sha256_hex(k_fake_kubectl));
    const std::string helm = archive_fixture("tools/helm-v4.0.0-linux-amd64.tar.gz");
    serve("/helm-v4.0.0-linux-amd64.tar.gz", helm);
    serve("/helm-v4.0.0-linux-amd64.tar.gz.sha256sum",
          sha256_hex(helm) + "  helm-v4.0.0-linux-amd64.tar.gz\n");
    m_server.start();
  }
  ToolDependency kubectl() {
    ToolDependency tool = kubectl_dependency();
    tool.source = BinaryUrl{m_server.url("/kubectl")};
    tool.checksum_url = m_server.url("/kubectl.sha256");
    return tool;
  }
  ToolDependency helm() {
    ToolDependency tool = helm_dependency();
    tool.source = ArchiveUrl{m_server.url("/helm-v4.0.0-linux-amd64.tar.gz")};
    tool.checksum_url = m_server.url("/helm-v4.0.0-linux-amd64.tar.gz.sha256sum");
    return tool;
  }
  // Each version the check reports is recorded with its tool name in call order.
  Result<void> check(const std::vector<ToolDependency>& tools, std::stop_token stop = {}) {
    return check_dependencies(
        tools, m_settings,
        [this](const std::string& name, const std::optional<std::string>& v) {
          m_records.emplace_back(name, v);
        },
        stop);
  }

  ProcessStateGuard m_guard{{"PATH", "NO_PROXY", "http_proxy", "PIPX_BIN_DIR"}};
  ScratchDir m_dir;
  std::filesystem::path m_cwd;
  std::filesystem::path m_bin;
  LoopbackServer m_server;
  ToolInstallSettings m_settings;
  LogCapture m_log;
  Records m_records;
};

TEST_F(CheckFlowTest, AppendsTheWorkingDirectoryOnlyWhenMissing) {
  const std::string cwd = m_cwd.string();
  struct Case {
    std::optional<std::string> path;
    std::string expected;
  };
  // "." and the exact working directory count as present; "./", an empty entry, a trailing slash,
  // an unset or empty PATH do not, and bytes that are not UTF-8 are kept as they are.
  const Case cases[] = {
      {"/usr/bin:.", "/usr/bin:."},
      {"/usr/bin:" + cwd, "/usr/bin:" + cwd},
      {"/usr/bin:./", "/usr/bin:./:" + cwd},
      {"/usr/bin::", "/usr/bin:::" + cwd},
      {"/usr/bin:" + cwd + "/", "/usr/bin:" + cwd + "/:" + cwd},
      {"/opt/\xff\xfe:/usr/bin", "/opt/\xff\xfe:/usr/bin:" + cwd},
      {"", cwd},
      {std::nullopt, cwd},
  };
  for (const Case& c : cases) {
    if (c.path) {
      ::setenv("PATH", c.path->c_str(), 1);
    } else {
      ::unsetenv("PATH");
    }
    // The second call finds the directory already present and changes nothing.
    ASSERT_TRUE(ensure_cwd_in_path());
    ASSERT_TRUE(ensure_cwd_in_path());  // logged once
    EXPECT_EQ(std::getenv("PATH"), c.expected);
  }
  // Six of the eight cases append, and each logs both messages once, never on the repeat call.
  EXPECT_EQ(m_log.count_exact("INFO Current directory '" + cwd + "' is not in PATH"), 6u);
  EXPECT_EQ(m_log.count_exact("INFO ✓ Current directory '" + cwd + "' has been added to PATH"), 6u);
}

// A colon would split the directory into two PATH entries, so it is refused instead.
TEST_F(CheckFlowTest, RefusesAWorkingDirectoryWithAColon) {
  std::filesystem::create_directories(m_cwd / "a:b");
  std::filesystem::current_path(m_cwd / "a:b");
  auto result = ensure_cwd_in_path();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().chain(), "Current directory '" + (m_cwd / "a:b").string() +
                                        "' contains ':' and cannot be added to PATH");
}

TEST_F(CheckFlowTest, FindsTheFirstExecutableRegularFile) {
  // first/helm is a directory and second/helm lacks execute bits, so the lookup must pass over
  // both to reach third/helm.
  std::filesystem::create_directories(m_dir.path() / "first/helm");
  write_file(m_dir.path() / "second/helm", "#!/bin/sh\n", 0644);
  write_file(m_dir.path() / "third/helm", "#!/bin/sh\n", 0755);
  std::filesystem::create_directories(m_cwd / "rel");
  write_file(m_cwd / "rel/kubectl", "#!/bin/sh\n", 0755);
  const std::string root = m_dir.path().string();
  ::setenv("PATH", (root + "/first:" + root + "/second:rel:" + root + "/third").c_str(), 1);
  auto helm = find_binary("helm");
  ASSERT_TRUE(helm);
  EXPECT_EQ(*helm, root + "/third/helm");
  auto relative = find_binary("kubectl");
  ASSERT_TRUE(relative);
  EXPECT_EQ(*relative, m_cwd / "rel/kubectl");
  auto missing = find_binary("terraform");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().chain(),
            "Binary 'terraform' not found in PATH. Please ensure it is installed and available.");
}

TEST_F(CheckFlowTest, ChecksEveryDeclaredToolInOrder) {
  fake_tool(m_bin / "ansible", "ansible [core 2.16.3]\n");
  fake_tool(m_bin / "kubectl", "Client Version: v1.32.0\n");
  fake_tool(m_bin / "helm", "v4.0.0+g1\n");
  ASSERT_TRUE(
      check({ansible_dependency(), kubectl_dependency(), helm_dependency(), kubectl_dependency()}));
  EXPECT_EQ(m_log.count_exact("INFO Running dependency installation..."), 4u);
  EXPECT_EQ(m_log.count_exact("INFO ✓ Dependency check completed."), 4u);
  // Only kubectl's check logs this version, once per listing.
  EXPECT_EQ(m_log.count_exact("INFO   Version: 1.32.0"), 2u);
  EXPECT_EQ(
      m_records,
      (Records{
          {"ansible", "2.16.3"}, {"kubectl", "1.32.0"}, {"helm", "4.0.0"}, {"kubectl", "1.32.0"}}));
}

TEST_F(CheckFlowTest, DownloadsMissingAndOutdatedTools) {
  serve_tools();
  // The working directory gets appended to PATH during the check, so this outdated helm is found
  // and replaced by the download.
  write_file(m_cwd / "helm", "#!/bin/sh\necho v3.9.0\n", 0755);
  ASSERT_TRUE(check({helm(), kubectl()}));
  EXPECT_EQ(m_records, (Records{{"helm", "4.0.0"}, {"kubectl", "1.32.0"}}));
  // kubectl was absent and is downloaded byte for byte into the working directory.
  EXPECT_EQ(read_file(m_cwd / "kubectl"), k_fake_kubectl);
  EXPECT_EQ(m_log.count_exact("WARN ✗ Failed to validate binary: Version requirement not met for "
                              "'helm': installed '3.9.0' < required '4.0.0'"),
            1u);
  EXPECT_EQ(
      m_log.count_exact("WARN ✗ Failed to validate binary: Binary 'kubectl' not found in PATH. "
                        "Please ensure it is installed and available."),
      1u);
}

TEST_F(CheckFlowTest, NamesAnOlderCopyThatShadowsTheDownload) {
  serve_tools();
  // The bin directory precedes the appended working directory, so the older helm there still wins
  // after the download.
  fake_tool(m_bin / "helm", "v3.9.0\n");
  auto result = check({helm()});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().chain(),
            "Tool 'helm' is still not usable after installation (PATH finds " +
                (m_bin / "helm").string() +
                " before the copy in the current directory): Version requirement not met for "
                "'helm': installed '3.9.0' < required '4.0.0'");
  // The downloaded copy is still written, taken from the archive fixture.
  EXPECT_EQ(read_file(m_cwd / "helm"), "#!/bin/sh\necho v4.0.0+gabc\n");
}

TEST_F(CheckFlowTest, KeepsTheFirstToolWhenTheSecondFails) {
  serve_tools();
  ToolDependency broken = helm();
  broken.source = ArchiveUrl{m_server.url("/nothing.tar.gz")};
  // The checksum file only lists the helm archive, so looking up "nothing.tar.gz" finds no entry.
  broken.checksum_url = m_server.url("/helm-v4.0.0-linux-amd64.tar.gz.sha256sum");
  auto result = check({kubectl(), broken});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().chain(),
            "Checksum file " + *broken.checksum_url + " has no SHA-256 entry for 'nothing.tar.gz'");
  // The first tool stays installed and recorded when the second fails, and the check stops at that
  // failure.
  EXPECT_EQ(read_file(m_cwd / "kubectl"), k_fake_kubectl);
  EXPECT_EQ(m_records, (Records{{"kubectl", "1.32.0"}}));
}

// pipx as the stand-in. Its install hard-links the stand-in into pipx's directory as an ansible
// 2.16.3; that directory then comes first on PATH, before an ansible 2.14 that stood first.
TEST_F(CheckFlowTest, JudgesTheInstallCommand) {
  const std::filesystem::path pipx_dir = m_dir.path() / "pipx-bin";
  ::setenv("PIPX_BIN_DIR", pipx_dir.c_str(), 1);
  const std::string command = "pipx install --include-deps ansible";
  // A rule with an empty args list is meant to answer every call; PIPX_BIN_DIR is recorded so the
  // test can check what the install command saw.
  const auto every_call = [](nlohmann::json rule) {
    rule["args"] = nlohmann::json::array();
    return nlohmann::json{{"record_env", {"PIPX_BIN_DIR"}}, {"rules", {rule}}};
  };
  const nlohmann::json new_ansible = {
      {"rules", {{{"args", {"--version"}}, {"stdout", "ansible [core 2.16.3]\n"}}}}};
  nlohmann::json installs = every_call(
      {{"make_dirs", {pipx_dir.string()}},
       {"write_files",
        {{(pipx_dir / "ansible.scenario.json").string(), new_ansible.dump()},
         {(pipx_dir / "ansible-playbook.scenario.json").string(), new_ansible.dump()}}},
       {"run",
        {{"/bin/ln", (m_bin / "pipx").string(), (pipx_dir / "ansible").string()},
         {"/bin/ln", (m_bin / "pipx").string(), (pipx_dir / "ansible-playbook").string()}}}});
  // Older decides whether an ansible 2.14.18 stands first on PATH; PipxDir decides whether pipx's
  // directory is already on PATH behind it.
  enum class Older { None, FirstOnPath };
  enum class PipxDir { NotOnPath, AfterTheOlder };
  struct Case {
    const char* what;
    std::optional<nlohmann::json> pipx;  // its scenario; none: no pipx at all
    Older older;
    PipxDir pipx_dir_at_start;
    std::string error;  // empty: success
  };
  const std::string not_usable = "Tool 'ansible' is still not usable after installation: ";
  const Case cases[] = {
      {"fails", every_call({{"stderr", "pipx: cannot reach the index\n"}, {"exit", 1}}),
       Older::None, PipxDir::NotOnPath,
       "Install command '" + command + "' failed with exit status 1: pipx: cannot reach the index"},
      {"installs nothing", every_call({{"exit", 0}}), Older::None, PipxDir::NotOnPath,
       not_usable + "Binary 'ansible' not found in PATH. Please ensure it is installed and "
                    "available."},
      {"installs nothing, an older one on PATH", every_call({{"exit", 0}}), Older::FirstOnPath,
       PipxDir::NotOnPath,
       "Tool 'ansible' is still not usable after installation (PATH finds " +
           (m_bin / "ansible").string() + " first; pipx's directory " + pipx_dir.string() +
           " holds no ansible): Version requirement not met for 'ansible': installed '2.14.18' "
           "< required '2.16.0'"},
      {"absent", std::nullopt, Older::None, PipxDir::NotOnPath,
       "Failed to start install command '" + command + "': No such file or directory (os error 2)"},
      {"hangs", every_call({{"hang", true}}), Older::None, PipxDir::NotOnPath,
       "Install command '" + command + "' did not finish within 1 seconds"},
      {"installs ansible", installs, Older::None, PipxDir::NotOnPath, ""},
      {"installs ansible, an older one first on PATH", installs, Older::FirstOnPath,
       PipxDir::NotOnPath, ""},
      {"installs ansible, its directory on PATH after an older one", installs, Older::FirstOnPath,
       PipxDir::AfterTheOlder, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case starts over: both directories are removed and PATH is rebuilt, so no case sees
    // another's programs.
    std::filesystem::remove_all(pipx_dir);
    std::filesystem::remove_all(m_bin);
    std::string path = m_bin.string();
    if (c.pipx_dir_at_start == PipxDir::AfterTheOlder) path += ":" + pipx_dir.string();
    ::setenv("PATH", path.c_str(), 1);
    std::optional<testing::StandIn> pipx;
    if (c.pipx) {
      pipx.emplace(testing::StandIn::install(m_bin, "pipx"));
      pipx->set_scenario(*c.pipx);
    }
    std::optional<testing::StandIn> older;
    if (c.older == Older::FirstOnPath) {
      older.emplace(testing::StandIn::install(m_bin, "ansible"));
      older->set_scenario(
          {{"rules", {{{"args", {"--version"}}, {"stdout", "ansible [core 2.14.18]\n"}}}}});
    }
    m_records.clear();
    // Log counts are taken before the check so the expectations below compare only this case's
    // lines.
    const std::size_t completed = m_log.count_exact("INFO ✓ Dependency check completed.");
    const std::size_t added =
        m_log.count_exact("INFO ✓ Directory '" + pipx_dir.string() + "' has been added to PATH");
    const std::size_t moved = m_log.count_exact("INFO ✓ Directory '" + pipx_dir.string() +
                                                "' has been moved to the front of PATH");
    auto result = check({ansible_dependency()});
    if (!c.error.empty()) {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error().chain(), c.error);
      // A failed check never logs completion.
      EXPECT_EQ(m_log.count_exact("INFO ✓ Dependency check completed."), completed);
      continue;
    }
    ASSERT_TRUE(result) << result.error().chain();
    EXPECT_EQ(m_records, (Records{{"ansible", "2.16.3"}}));
    // On success pipx's directory is at the front of PATH and the working directory is appended
    // last.
    EXPECT_EQ(std::getenv("PATH"), pipx_dir.string() + ":" + m_bin.string() + ":" + m_cwd.string());
    const bool was_on_path = c.pipx_dir_at_start == PipxDir::AfterTheOlder;
    // A directory already on PATH is moved to the front; otherwise it is added, and each case logs
    // exactly one of the two.
    EXPECT_EQ(
        m_log.count_exact("INFO ✓ Directory '" + pipx_dir.string() + "' has been added to PATH"),
        added + (was_on_path ? 0 : 1));
    EXPECT_EQ(m_log.count_exact("INFO ✓ Directory '" + pipx_dir.string() +
                                "' has been moved to the front of PATH"),
              moved + (was_on_path ? 1 : 0));
    const auto calls = pipx->calls();
    ASSERT_EQ(calls.size(), 1u);
    // pipx runs once, with the exact arguments and with PIPX_BIN_DIR passed through.
    EXPECT_EQ(calls[0]["argv"], nlohmann::json({"pipx", "install", "--include-deps", "ansible"}));
    EXPECT_EQ(calls[0]["env"]["PIPX_BIN_DIR"], pipx_dir.string());
    // The older one answered the first look only.
    if (older) {
      // After the install pipx's directory comes first, so the older ansible is asked only once.
      EXPECT_EQ(older->calls().size(), 1u);
    }
  }
}

TEST_F(CheckFlowTest, AStopRequestEndsTheCheckAtOnce) {
  // The stalling routes answer, or send more than the first body byte, only once the server
  // stops (at most 20 s); the hanging programs sleep 100 s.
  const auto stalled = [this] {
    for (int i = 0; i < 400 && !m_server.stopping(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  };
  m_server.routes().Get("/stall-head", [stalled](const httplib::Request&, httplib::Response& res) {
    stalled();
    res.set_content("late", "text/plain");
  });
  m_server.routes().Get("/stall-body", [stalled](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider("application/octet-stream",
                                     [stalled](std::size_t offset, httplib::DataSink& sink) {
                                       // The first chunk writes one byte so the download has
                                       // started before the body stalls.
                                       if (offset > 0) {
                                         stalled();
                                         return false;
                                       }
                                       sink.write("x", 1);
                                       return true;
                                     });
  });
  serve_tools();
  // head stalls on its checksum file; body downloads from a stalling source.
  ToolDependency head = kubectl();
  head.checksum_url = m_server.url("/stall-head");
  ToolDependency body = kubectl();
  body.source = BinaryUrl{m_server.url("/stall-body")};
  const std::string command = "pipx install --include-deps ansible";
  struct Case {
    const char* what;
    ToolDependency tool;
    std::string bin_file;  // written to m_bin under the tool's name
    std::string error;
  };
  const Case cases[] = {
      {"version probe", kubectl_dependency(), "exec /bin/sleep 100", "'kubectl' was cancelled"},
      {"install command", ansible_dependency(), "",
       "Install command '" + command + "' was cancelled"},
      {"checksum file", head, "",
       "Failed to download checksum file from " + *head.checksum_url + ": cancelled"},
      {"download", body, "", "Failed to read response body: cancelled"},
      {"before the check", kubectl(), "", "Dependency check cancelled"},
  };
  // pipx hangs so the install command can only end by a stop, and the 100 s timeout keeps the
  // install time limit out of the way.
  write_file(m_bin / "pipx", "#!/bin/sh\nexec /bin/sleep 100\n");
  m_settings.install_timeout = std::chrono::seconds(100);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Removes the previous case's program so each case sees only its own.
    std::filesystem::remove(m_bin / c.tool.name);
    if (!c.bin_file.empty()) write_file(m_bin / c.tool.name, "#!/bin/sh\n" + c.bin_file + "\n");
    std::stop_source stop;
    // stopper is declared after stop, so it is joined before stop is destroyed, since its thread
    // refers to stop.
    std::jthread stopper;
    // This case stops before the call, so the check must refuse to start at all.
    if (c.error == "Dependency check cancelled") {
      stop.request_stop();
    } else {
      // The others stop 300 ms in, while the check is blocked in the step each case names.
      stopper = std::jthread([&stop] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        stop.request_stop();
      });
    }
    const std::size_t warnings = m_log.count("WARN ✗ Failed to validate binary");
    const auto started = std::chrono::steady_clock::now();
    auto result = check({c.tool}, stop.get_token());
    const auto elapsed = std::chrono::steady_clock::now() - started;
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().chain(), c.error);
    // Far below every stall.
    EXPECT_LT(elapsed, std::chrono::seconds(5));
    if (!c.bin_file.empty()) {
      // Nothing is installed once the stop has come.
      EXPECT_EQ(m_log.count("WARN ✗ Failed to validate binary"), warnings);
    }
    // No case leaves a download in the working directory.
    EXPECT_FALSE(std::filesystem::exists(m_cwd / c.tool.name));
  }
}

TEST_F(CheckFlowTest, ExplainsThatPipxKeepsAnOldInstallation) {
  fake_tool(m_bin / "ansible", "ansible [core 2.14.18]\n");
  // PIPX_BIN_DIR is the bin directory holding the old ansible, and pipx exits 0 without replacing
  // it, so the error explains why the old copy remains.
  write_file(m_bin / "pipx", "#!/bin/sh\nexit 0\n");
  ::setenv("PIPX_BIN_DIR", m_bin.c_str(), 1);
  auto result = check({ansible_dependency()});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().chain(),
            "Tool 'ansible' is still not usable after installation (pipx does not upgrade an "
            "existing installation; run 'pipx upgrade ansible'): Version requirement not met for "
            "'ansible': installed '2.14.18' < required '2.16.0'");
}

TEST_F(CheckFlowTest, ReportsAnUnreadableWorkingDirectory) {
  std::filesystem::create_directories(m_cwd / "gone");
  std::filesystem::current_path(m_cwd / "gone");
  // The working directory no longer exists, and the check fails with the operating system's
  // message alone.
  std::filesystem::remove(m_cwd / "gone");
  auto result = check({kubectl_dependency()});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().chain(), "No such file or directory (os error 2)");
}

}  // namespace
}  // namespace tessaly
