/*
 * Runs install_dependency against a loopback HTTP server inside a scratch working directory, then
 * checks what lands on disk and in the log. SetUp moves the process into the scratch directory,
 * bypasses any proxy, registers one route per scenario and starts the server. Each test then
 * builds a ToolDependency; for binaries, its checksum URL is the artifact path plus ".sha256".
 * Successful cases check the file's content and mode, the log lines, and that no stray file is
 * left. Failure cases check the error chain and that the directory stays empty or unchanged.
 * TearDown stops the server, and the guard member puts back PATH, the proxy variables and the
 * working directory.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <set>

#include "commons/executors/tasks/dependency/tool_install.h"
#include "test_support.h"
#include "testing/loopback_server.h"

namespace tessaly {
namespace {

using tessaly::test::LoopbackServer;
using testing::archive_fixture;
using testing::k_fake_kubectl;
using testing::LogCapture;
using testing::ProcessStateGuard;
using testing::read_file;
using testing::ScratchDir;
using testing::write_file;

class DownloadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("NO_PROXY", "127.0.0.1,localhost", 1);
    for (const char* name : {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY"}) {
      ::unsetenv(name);
    }
    // Installs write into the current directory, so it is moved into the scratch directory, which
    // is also the directory names() lists.
    std::filesystem::current_path(m_dir.path());
    // Allowing only these protocols makes the /ftp redirect fail with libcurl's "not supported or
    // disabled" error instead of being followed.
    m_settings.protocols = "http,https";
    // A one-second low-speed window lets the client abandon /drip, which sends about one byte per
    // second, as too slow within the test.
    m_settings.low_speed_time = std::chrono::seconds(1);
    auto& s = m_server.routes();
    serve("/kubectl", k_fake_kubectl);
    serve("/kubectl.sha256", sha256_hex(k_fake_kubectl) + "\n");
    // The checksum exists but /missing itself has no route, so the failure comes from fetching the
    // body and reads HTTP 404.
    serve("/missing.sha256", sha256_hex(k_fake_kubectl));
    // A digest of 64 zeros never matches the served body, which drives the mismatch case.
    serve("/bad.sha256", std::string(64, '0'));
    serve("/bad", k_fake_kubectl);
    // This is a binary-mode line ('*' before the name) naming "star", the last segment of the URL,
    // not the tool name "kubectl".
    serve("/star.sha256", sha256_hex(k_fake_kubectl) + " *star\n");
    serve("/star", k_fake_kubectl);
    // Checksums are served for the redirecting and failing routes, so those cases get past the
    // checksum step and then succeed or fail on the body itself.
    serve("/redirect.sha256", sha256_hex(k_fake_kubectl));
    serve("/ftp.sha256", sha256_hex(k_fake_kubectl));
    serve("/short.sha256", sha256_hex(k_fake_kubectl));
    serve("/drip.sha256", sha256_hex(k_fake_kubectl));
    const std::string helm = archive_fixture("tools/helm-v4.0.0-linux-amd64.tar.gz");
    serve("/helm.tar.gz", helm);
    serve("/helm.tar.gz.sha256sum", sha256_hex(helm) + "  helm.tar.gz\n");
    serve("/error.tar.gz.sha256sum", sha256_hex(helm) + "  error.tar.gz\n");
    const std::string terraform = archive_fixture("tools/terraform_1.12.0_linux_amd64.zip");
    serve("/tf.TGZ", terraform);
    serve("/tf.TGZ.sha256", sha256_hex(terraform));
    serve("/releases/terraform_1.12.0_linux_amd64.zip", terraform);
    // The list holds only another platform's archive, so the lookup for the linux zip finds no
    // entry.
    serve("/releases/SHA256SUMS", std::string(64, 'a') + "  terraform_1.12.0_darwin_arm64.zip\n");
    s.Get("/error.tar.gz", [](const httplib::Request&, httplib::Response& res) {
      res.status = 500;
      res.set_content("server trouble", "text/plain");
    });
    s.Get("/redirect", [this](const httplib::Request&, httplib::Response& res) {
      res.set_redirect(m_server.url("/kubectl"), 302);
    });
    s.Get("/ftp", [](const httplib::Request&, httplib::Response& res) {
      res.set_redirect("ftp://127.0.0.1:1/x", 302);
    });
    s.Get("/short", [](const httplib::Request&, httplib::Response& res) {
      // The provider declares 1000 bytes but sends 10 and then closes, so the client reports 1000
      // - 10 = 990 bytes remaining.
      res.set_content_provider(1000, "application/octet-stream",
                               [](std::size_t, std::size_t, httplib::DataSink& sink) {
                                 sink.write("0123456789", 10);
                                 return false;  // the connection closes after 10 of 1000 bytes
                               });
    });
    s.Get("/drip", [this](const httplib::Request&, httplib::Response& res) {
      res.set_chunked_content_provider(
          "application/octet-stream", [this](std::size_t offset, httplib::DataSink& sink) {
            // The handler sleeps up to one second in 100 ms steps and checks stopping() between
            // steps, so TearDown's stop is not held up by a handler in the middle of a sleep.
            for (int i = 0; i < 10 && !m_server.stopping(); ++i) {
              std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
            // The stream ends on shutdown or once more than 60 bytes have gone out. Until then,
            // one byte is sent per call, far below a usable rate.
            if (m_server.stopping() || offset > 60) {
              return false;
            }
            sink.write("x", 1);
            return true;
          });
    });
    m_server.start();
  }
  void TearDown() override { m_server.stop(); }

  void serve(const std::string& path, const std::string& body) {
    // body is captured by value, so each handler keeps its own copy after serve returns.
    m_server.routes().Get(path, [body](const httplib::Request&, httplib::Response& res) {
      res.set_content(body, "application/octet-stream");
    });
  }
  // Builds a binary dependency whose checksum URL is the artifact path plus ".sha256", so each
  // route pairs with the checksum route registered in SetUp.
  ToolDependency binary(const std::string& path, const std::string& name = "kubectl") {
    return ToolDependency{BinaryUrl{m_server.url(path)},
                          name,
                          {"version", "--client"},
                          "1.32.0",
                          m_server.url(path + ".sha256")};
  }
  Result<void> install(const ToolDependency& tool) {
    return install_dependency(tool, m_settings, {});
  }
  // Lists the entries of the scratch directory. Tests compare this set with the expected one to
  // prove that no temporary or partial file remains.
  std::set<std::string> names() const {
    std::set<std::string> out;
    for (const auto& entry : std::filesystem::directory_iterator(m_dir.path())) {
      out.insert(entry.path().filename().string());
    }
    return out;
  }

  // Declared first among the members, so it is destroyed last: the working directory and the
  // variables are put back after the server and the scratch directory are gone.
  ProcessStateGuard m_guard{
      {"PATH", "NO_PROXY", "http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY"}};
  ScratchDir m_dir;
  LoopbackServer m_server;
  ToolInstallSettings m_settings;
  LogCapture m_log;
};

TEST_F(DownloadTest, SavesAVerifiedBinary) {
  // A stale 0600 file must be replaced, ending with the new content and mode 0755.
  write_file("kubectl", "old\n", 0600);
  ASSERT_TRUE(install(binary("/kubectl")));
  EXPECT_EQ(read_file("kubectl"), k_fake_kubectl);
  struct stat st {};
  ::stat("kubectl", &st);
  EXPECT_EQ(st.st_mode, S_IFREG | 0755);
  // Only the tool remains, so no temporary download file is left beside it.
  EXPECT_EQ(names(), std::set<std::string>{"kubectl"});
  std::vector<std::string> expected = {"INFO Downloading binary from: " + m_server.url("/kubectl"),
                                       "INFO ✓ SHA-256 checksum verified for 'kubectl'",
                                       "INFO ✓ Binary 'kubectl' saved to current directory"};
  EXPECT_EQ(m_log.lines(), expected);
}

TEST_F(DownloadTest, FollowsRedirectsAndNamesTheOriginalArtifact) {
  // /redirect answers 302 to /kubectl, yet the checksum still comes from /redirect.sha256, which
  // is built from the requested path.
  ASSERT_TRUE(install(binary("/redirect")));
  EXPECT_EQ(read_file("kubectl"), k_fake_kubectl);
  // The checksum line names "star", the last segment of the URL, so the entry is matched by the
  // artifact's file name, not by the tool name.
  ASSERT_TRUE(install(binary("/star")));
}

TEST_F(DownloadTest, ReplacesALinkWithoutWritingThroughIt) {
  write_file("victim", "keep\n", 0600);
  // kubectl starts as a link to victim. The install must replace the link itself and leave
  // victim's content alone.
  std::filesystem::create_symlink("victim", "kubectl");
  ASSERT_TRUE(install(binary("/kubectl")));
  EXPECT_FALSE(std::filesystem::is_symlink("kubectl"));
  EXPECT_EQ(read_file("kubectl"), k_fake_kubectl);
  EXPECT_EQ(read_file("victim"), "keep\n");
}

TEST_F(DownloadTest, ExtractsArchivesByTheirUrlEnding) {
  ToolDependency helm{ArchiveUrl{m_server.url("/helm.tar.gz")},
                      "helm",
                      {},
                      "4.0.0",
                      m_server.url("/helm.tar.gz.sha256sum")};
  ASSERT_TRUE(install(helm));
  EXPECT_EQ(read_file("helm"), "#!/bin/sh\necho v4.0.0+gabc\n");
  // ".TGZ" is not ".tgz": the body goes to the zip reader, which takes it.
  ToolDependency upper{ArchiveUrl{m_server.url("/tf.TGZ")},
                       "terraform",
                       {},
                       "1.12.0",
                       m_server.url("/tf.TGZ.sha256")};
  auto zip = install(upper);
  ASSERT_TRUE(zip) << zip.error().chain();
  EXPECT_EQ(read_file("terraform"), "#!/bin/sh\necho Terraform v1.12.0\n");
  // The log must show the zip reader used exactly once, for the .TGZ URL.
  EXPECT_EQ(m_log.count_exact(
                "INFO Extracting zip file to current directory (looking for 'terraform')..."),
            1u);
}

TEST_F(DownloadTest, FailsWithoutWritingAnything) {
  struct Case {
    ToolDependency tool;
    std::string error;
  };
  const std::string port_url = m_server.url("");
  // Each case pairs a dependency with the exact error chain it must produce. /nosum has neither a
  // body nor a checksum route, and its error names the checksum file, so the checksum is fetched
  // before the binary.
  std::vector<Case> cases = {
      {binary("/missing"), "Failed to download binary: HTTP 404 Not Found"},
      {binary("/bad"), "Checksum mismatch for 'bad': expected " + std::string(64, '0') + ", got " +
                           sha256_hex(k_fake_kubectl)},
      {binary("/nosum"), "Failed to download checksum file: HTTP 404 Not Found"},
      {ToolDependency{
           BinaryUrl{m_server.url("/kubectl")}, "kubectl", {}, std::nullopt, std::nullopt},
       "No checksum file known for 'kubectl'; refusing an unverified download"},
      {ToolDependency{ArchiveUrl{m_server.url("/error.tar.gz")},
                      "helm",
                      {},
                      std::nullopt,
                      m_server.url("/error.tar.gz.sha256sum")},
       "Failed to download file: HTTP 500 Internal Server Error"},
      {ToolDependency{ArchiveUrl{m_server.url("/releases/terraform_1.12.0_linux_amd64.zip")},
                      "terraform",
                      {},
                      std::nullopt,
                      m_server.url("/releases/SHA256SUMS")},
       "Checksum file " + m_server.url("/releases/SHA256SUMS") +
           " has no SHA-256 entry for 'terraform_1.12.0_linux_amd64.zip'"},
      {binary("/short"),
       "Failed to read response body: transfer closed with 990 bytes remaining to read"},
      {binary("/ftp"), "Failed to download binary from " + m_server.url("/ftp") +
                           ": Protocol \"ftp\" not supported or disabled in libcurl"},
  };
  // All cases share one directory, so each case must leave it empty for the next emptiness check
  // to mean anything.
  for (const Case& c : cases) {
    auto result = install(c.tool);
    ASSERT_FALSE(result) << c.error;
    EXPECT_EQ(result.error().chain(), c.error);
    EXPECT_TRUE(names().empty()) << c.error;
  }
  // No failing case may get as far as logging a zero-byte download.
  EXPECT_EQ(m_log.count_exact("INFO Downloaded 0 bytes"), 0u);
}

TEST_F(DownloadTest, GivesUpOnADrippingServer) {
  auto result = install(binary("/drip"));
  ASSERT_FALSE(result);
  // message() is the outermost context; the libcurl cause appears only further down the chain.
  EXPECT_EQ(result.error().message(), "Failed to read response body");
  EXPECT_NE(result.error().chain().find("Operation too slow"), std::string::npos)
      << result.error().chain();
  EXPECT_TRUE(names().empty());
}

TEST_F(DownloadTest, ReportsAWriteFailureByName) {
  // A directory in the way (permissions prove nothing when the tests run as root).
  std::filesystem::create_directories("kubectl/inside");
  auto result = install(binary("/kubectl"));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().chain(),
            "Failed to write binary 'kubectl': Is a directory (os error 21)");
  // The directory in the way is left where it was.
  EXPECT_EQ(names(), std::set<std::string>{"kubectl"});
}

TEST_F(DownloadTest, RefusesABodyOverTheCap) {
  // A 10-byte cap is smaller than the fake kubectl, so the fetch must stop with the size-limit
  // error before anything is written.
  m_settings.body_cap = 10;
  auto result = install(binary("/kubectl"));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().chain(),
            "Failed to read response body: body exceeds the size limit of 10 bytes");
  EXPECT_TRUE(names().empty());
}

}  // namespace
}  // namespace tessaly
