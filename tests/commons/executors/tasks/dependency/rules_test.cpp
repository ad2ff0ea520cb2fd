// The pure rules of the tool check: names, checksum files, commands, status texts, progress.
#include <gtest/gtest.h>

#include "commons/executors/tasks/dependency/archive_extract.h"
#include "commons/executors/tasks/dependency/checksum_file.h"
#include "commons/executors/tasks/dependency/download_client.h"
#include "commons/executors/tasks/dependency/tool_install.h"
#include "commons/executors/tool_dependency.h"

namespace tessaly {
namespace {

TEST(ShouldExtractFile, TestsTheFinalName) {
  struct Case {
    std::string path;
    std::string tool;
    bool expected;
  };
  // The final path component is tested after dropping a trailing "/" or "/.". A longer name such
  // as helm-v4 still matches, but the match is case-sensitive, so Helm does not. "..", "." and
  // empty names never match, an empty tool matches any real name, and a name ending in a byte that
  // is not valid UTF-8 is rejected.
  const Case cases[] = {
      {"./bin/terraform", "terraform", true},
      {"linux-amd64/helm", "helm", true},
      {"bin/helm-v4", "helm", true},
      {"bin/Helm", "helm", false},
      {"helm/", "helm", true},
      {"a/helm/.", "helm", true},
      {"a/..", "a", false},
      {"", "", false},
      {"/", "", false},
      {".", "", false},
      {"x/LICENSE", "", true},
      {"bin/helm\xff", "helm", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(should_extract_file(c.path, c.tool), c.expected) << c.path << " / " << c.tool;
  }
}

TEST(ChecksumFile, FindsTheArtifactsDigest) {
  const std::string a(64, 'a');
  const std::string b = std::string(63, 'b') + "B";
  const std::string url = "https://example.test/sums";
  struct Case {
    std::string text;
    std::string artifact;
    std::string expected;  // digest, or the error text
  };
  // A bare digest applies whatever the artifact is. Otherwise the line naming the artifact wins,
  // with a '*' binary-mode marker and CRLF allowed. The upper-case B comes back lower-case. With
  // no matching line, or no digest at all, the error names the URL and the artifact.
  const Case cases[] = {
      {a + "\n", "kubectl", a},
      {a + "  helm-v4.0.0-linux-amd64.tar.gz\n", "helm-v4.0.0-linux-amd64.tar.gz", a},
      {a + "  terraform_1.12.0_darwin_arm64.zip\n" + b + "  terraform_1.12.0_linux_amd64.zip\n",
       "terraform_1.12.0_linux_amd64.zip", std::string(64, 'b')},
      {a + " *kubectl\r\n", "kubectl", a},
      {a + "  terraform_1.12.0_darwin_arm64.zip\n", "terraform_1.12.0_linux_amd64.zip",
       "Checksum file https://example.test/sums has no SHA-256 entry for "
       "'terraform_1.12.0_linux_amd64.zip'"},
      {"not a digest\n", "kubectl",
       "Checksum file https://example.test/sums has no SHA-256 entry for 'kubectl'"},
  };
  for (const Case& c : cases) {
    auto digest = find_checksum(c.text, url, c.artifact);
    EXPECT_EQ(digest ? *digest : digest.error().chain(), c.expected) << c.text;
  }
  // The query string and the directories are dropped from the URL's file name.
  EXPECT_EQ(url_file_name("https://h/a/b/kubectl?x=1"), "kubectl");
}

TEST(ChecksumFile, ComparesTheBodysDigest) {
  // This is the digest of the empty body: "" verifies against it, "x" does not, and the error
  // gives both digests.
  const std::string empty_sha = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
  EXPECT_TRUE(verify_checksum("", empty_sha, "kubectl"));
  auto wrong = verify_checksum("x", empty_sha, "kubectl");
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().chain(),
            "Checksum mismatch for 'kubectl': expected " + empty_sha +
                ", got 2d711642b726b04401627ca9fbac32f5c8530fb1903cc4db02258717921a4881");
}

TEST(SplitCommand, SplitsAtUnicodeWhiteSpace) {
  using Words = std::vector<std::string>;
  EXPECT_EQ(split_command("pipx install --include-deps ansible"),
            (Words{"pipx", "install", "--include-deps", "ansible"}));
  // Tabs, no-break spaces, the ideographic space and the paragraph separator all split words,
  // while the zero-width space stays inside a word.
  EXPECT_EQ(split_command("\t pipx\u00a0\u00a0install\u3000x\u2029 "),
            (Words{"pipx", "install", "x"}));
  EXPECT_EQ(split_command("a\u200bb"), (Words{"a\u200bb"}));  // zero-width space is no blank
  // Input made only of white space gives no words.
  EXPECT_EQ(split_command(" \u2003 "), Words{});
}

TEST(StatusText, UsesTheRegisteredPhrases) {
  // 599 has no registered phrase, so it falls back to the placeholder text.
  const std::pair<long, const char*> cases[] = {
      {404, "404 Not Found"},         {500, "500 Internal Server Error"},
      {413, "413 Payload Too Large"}, {418, "418 I'm a teapot"},
      {429, "429 Too Many Requests"}, {599, "599 <unknown status code>"}};
  for (const auto& [status, text] : cases) {
    EXPECT_EQ(status_text(status), text);
  }
}

TEST(Progress, FormatsKnownAndUnknownLengths) {
  const std::uint64_t mib = 1 << 20;
  struct Case {
    std::uint64_t received;
    std::uint64_t total;
    const char* line;
  };
  // Each line starts with a carriage return and an ANSI clear-line sequence. 12897484 of 17616076
  // bytes is about 0.732, shown as 73%. A total of 0 means the length is unknown, so only the 1536
  // received bytes appear, as 1.5 KiB.
  const Case cases[] = {
      {12 * mib + mib * 3 / 10, 16 * mib + mib * 8 / 10,
       "\r\x1b[2K  helm.tar.gz  12.3 MiB / 16.8 MiB (73%)"},
      {0, 16 * mib, "\r\x1b[2K  helm.tar.gz  0 B / 16.0 MiB (0%)"},
      {16 * mib, 16 * mib, "\r\x1b[2K  helm.tar.gz  16.0 MiB / 16.0 MiB (100%)"},
      {1536, 0, "\r\x1b[2K  helm.tar.gz  1.5 KiB"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(format_progress("helm.tar.gz", c.received, c.total), c.line);
  }
}

TEST(Descriptors, ExpandTheirTemplates) {
  // Every {version} is replaced, and {os} and {architecture} expand to linux and amd64 here.
  EXPECT_EQ(expand_template("{version}/{os}-{architecture}/{version}", "1.2.3"),
            "1.2.3/linux-amd64/1.2.3");
  // The four built-in descriptors must equal these field for field. Only the command-installed one
  // has no checksum URL, and one archive is checked against a shared sums file.
  const ToolDependency expected[] = {
      {ArchiveUrl{"https://get.helm.sh/helm-v4.0.0-linux-amd64.tar.gz"},
       "helm",
       {"version", "--short"},
       "4.0.0",
       "https://get.helm.sh/helm-v4.0.0-linux-amd64.tar.gz.sha256sum"},
      {BinaryUrl{"https://dl.k8s.io/release/v1.32.0/bin/linux/amd64/kubectl"},
       "kubectl",
       {"version", "--client"},
       "1.32.0",
       "https://dl.k8s.io/release/v1.32.0/bin/linux/amd64/kubectl.sha256"},
      {InstallCommand{"pipx install --include-deps ansible"},
       "ansible",
       {"--version"},
       "2.16.0",
       std::nullopt},
      {ArchiveUrl{"https://releases.hashicorp.com/terraform/1.12.0/"
                  "terraform_1.12.0_linux_amd64.zip"},
       "terraform",
       {"version"},
       "1.12.0",
       "https://releases.hashicorp.com/terraform/1.12.0/terraform_1.12.0_SHA256SUMS"},
  };
  EXPECT_EQ(helm_dependency(), expected[0]);
  EXPECT_EQ(kubectl_dependency(), expected[1]);
  EXPECT_EQ(ansible_dependency(), expected[2]);
  EXPECT_EQ(terraform_dependency(), expected[3]);
}

}  // namespace
}  // namespace tessaly
