/*
 * These tests cover the built-in secret providers. They check the exact bytes of the Docker config
 * JSON built from Harbor credentials, how the manual TLS provider reads "~/" files under HOME, and
 * which cert-manager provider answers for each kind of config section. They also check the SMTP
 * data and how a mapping applies to it, and which ids the factory accepts. provide() builds a
 * provider from an id and an optional mapping, then runs provide_and_map against a context made
 * from the given config. outcome() flattens the answer into one string that can be compared.
 * HomeScope points HOME at a temporary tree for the tilde paths.
 */
#include "commons/executors/tasks/product/secret_provider/builtin.h"

#include <cstdlib>

#include <gtest/gtest.h>

#include "commons/context/install_context.h"
#include "support/files.h"
#include "testing/temp_tree.h"

namespace tessaly {
namespace {

using config::CertManagerInput;

// No credentials and an empty password both give empty "auths". Otherwise there is one entry keyed
// by the registry, port included, with its fields in key order. The quote in "u\"1" is escaped in
// the output.
TEST(DockerConfigJson, ExactBytes) {
  struct Case {
    std::optional<config::HarborCredentials> credentials;
    std::string text;
  };
  const std::vector<Case> cases = {
      {std::nullopt, R"({"auths":{}})"},
      {config::HarborCredentials{"reg.example", "", SecretString("")}, R"({"auths":{}})"},
      {config::HarborCredentials{"reg.example", "", SecretString("pw")},
       R"({"auths":{"reg.example":{"auth":"OnB3","password":"pw","username":""}}})"},
      {config::HarborCredentials{"reg.example:5000", "u\"1", SecretString("p")},
       R"({"auths":{"reg.example:5000":{"auth":"dSIxOnA=","password":"p","username":"u\"1"}}})"},
  };
  for (const Case& c : cases) EXPECT_EQ(docker_config_json(c.credentials), c.text);
}

// Sets HOME for one test and puts the old value back.
class HomeScope {
 public:
  explicit HomeScope(const std::filesystem::path& home) {
    // Records whether HOME was set, so the destructor either restores the old value or unsets the
    // variable.
    if (const char* old = std::getenv("HOME")) m_old = old;
    ::setenv("HOME", home.c_str(), 1);
  }
  ~HomeScope() {
    if (m_old) {
      ::setenv("HOME", m_old->c_str(), 1);
    } else {
      ::unsetenv("HOME");
    }
  }
  // Copying is deleted so that exactly one object restores HOME.
  HomeScope(const HomeScope&) = delete;
  HomeScope& operator=(const HomeScope&) = delete;

 private:
  std::optional<std::string> m_old;
};

Result<std::optional<SecretData>> provide(std::string_view id, config::Config config,
                                          std::optional<catalogue::TextMap> mapping = {}) {
  // Only the mapping is set. The id alone picks the provider, and the cast to
  // BuiltinSecretProvider throws std::bad_cast if the factory returns another type.
  catalogue::SecretProviderConfig provider_config;
  provider_config.secret.mapping = std::move(mapping);
  auto provider = make_builtin_secret_provider(id, provider_config);
  const InstallContext ctx(std::move(config), StateDir(std::string()));
  return dynamic_cast<const BuiltinSecretProvider&>(*provider).provide_and_map(ctx);
}

// A comparable form of a provider's answer: "error: …", "none" or "k=v;" per key.
std::string outcome(const Result<std::optional<SecretData>>& answer) {
  if (!answer) return "error: " + answer.error().chain();
  if (!*answer) return "none";
  std::string text;
  // Keys come out in SecretData's iteration order. The expected strings show byte order, for
  // example "Zone" before "api-token".
  for (const auto& [key, value] : **answer) text += key + "=" + value + ";";
  return text;
}

config::Config with_cert_manager(CertManagerInput::Manual manual) {
  config::Config config;
  config.cert_manager = CertManagerInput{std::move(manual)};
  return config;
}

TEST(ManualTlsSecretProvider, ReadsBelowHomeAsStrictUtf8) {
  testing::TempTree home;
  HomeScope scope(home.path());
  // "bad.crt" holds bytes that are not valid UTF-8, so reading it must fail even though the file
  // exists.
  ASSERT_TRUE(write_file_atomic(home.path() / "tls.crt", "CERT\n"));
  ASSERT_TRUE(write_file_atomic(home.path() / "tls.key", "KEY\n"));
  ASSERT_TRUE(write_file_atomic(home.path() / "bad.crt", "\xFF\xFE"));

  EXPECT_EQ(
      outcome(provide("cluster-issuer-manual-tls", with_cert_manager({"~/tls.crt", "~/tls.key"}))),
      "tls.crt=CERT\n;tls.key=KEY\n;");

  auto missing = provide("cluster-issuer-manual-tls", with_cert_manager({"~/tls.crt", "~/no.key"}));
  ASSERT_FALSE(missing);
  // The message names the expanded path under HOME, not "~/no.key", and the failure keeps a cause.
  EXPECT_EQ(missing.error().message(), "failed to read manual TLS private key from '" +
                                           (home.path() / "no.key").string() + "'");
  EXPECT_FALSE(missing.error().causes().empty());

  auto invalid =
      provide("cluster-issuer-manual-tls", with_cert_manager({"~/bad.crt", "~/tls.key"}));
  ASSERT_FALSE(invalid);
  EXPECT_EQ(invalid.error().message(), "failed to read manual TLS certificate from '" +
                                           (home.path() / "bad.crt").string() + "'");
  EXPECT_NE(invalid.error().chain().find("UTF-8"), std::string::npos);
}

// The cert-manager providers by section type: the data, nothing, or the error.
TEST(CertManagerSecretProviders, FollowTheSectionType) {
  // Each id answers only for its own section type. A section of another type gives "none". No
  // section at all is an error, and so is a dns01 section with no credentials.
  CertManagerInput::Dns01 dns01;
  dns01.credentials = {{"api-token", "t"}, {"Zone", "z"}};
  CertManagerInput::Dns01 empty_dns01;
  struct Case {
    std::string id;
    std::optional<CertManagerInput> section;
    std::string expected;
  };
  const std::string no_section = "error: config.cert_manager is required but was not provided";
  const std::vector<Case> cases = {
      {"cluster-issuer-manual-tls", std::nullopt, no_section},
      {"cluster-issuer-dns01", std::nullopt, no_section},
      {"cluster-issuer-manual-tls", CertManagerInput{CertManagerInput::Http01{"a@b.c"}}, "none"},
      {"cluster-issuer-dns01", CertManagerInput{CertManagerInput::Http01{"a@b.c"}}, "none"},
      {"cluster-issuer-manual-tls", CertManagerInput{dns01}, "none"},
      {"cluster-issuer-dns01", CertManagerInput{CertManagerInput::Manual{"c", "k"}}, "none"},
      {"cluster-issuer-dns01", CertManagerInput{dns01}, "Zone=z;api-token=t;"},
      {"cluster-issuer-dns01", CertManagerInput{empty_dns01},
       "error: config.cert_manager dns01.credentials is empty"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    config::Config config;
    config.cert_manager = c.section;
    EXPECT_EQ(outcome(provide(c.id, std::move(config))), c.expected);
  }
}

// Without platform_core there is an error. With it, port 587 and useSsl false appear although they
// were never set, and existing_secret does not appear among the six keys.
TEST(SmtpSecretProvider, GivesTheSixValues) {
  config::Config config;
  EXPECT_EQ(outcome(provide("platform-core-smtp", config)),
            "error: config.platform_core.smtpClient is not configured but is required");
  config::SmtpClientValues smtp;
  smtp.existing_secret = "ignored";
  smtp.host = "smtp.example";
  smtp.from = "noreply@example";
  smtp.username = "mailer";
  smtp.password = SecretString("pw");
  config.platform_core = config::PlatformCoreApplicationValues{smtp, std::nullopt};
  EXPECT_EQ(outcome(provide("platform-core-smtp", config)),
            "from=noreply@example;host=smtp.example;password=pw;port=587;useSsl=false;"
            "username=mailer;");
  // A mapping runs over the provider's data.
  EXPECT_EQ(provide("platform-core-smtp", config, catalogue::TextMap{{"port", "data.host"}})
                .value()
                ->at("port"),
            "smtp.example");
}

TEST(MakeBuiltinSecretProvider, KnowsOnlyTheFourIds) {
  // Matching is exact: case, a trailing space, the empty id and a bare prefix are all rejected.
  for (std::string_view id : {"Harbor-pull-secret", "harbor-pull-secret ", "", "platform-core"}) {
    EXPECT_EQ(make_builtin_secret_provider(id, {}), nullptr) << id;
  }
}

}  // namespace
}  // namespace tessaly
