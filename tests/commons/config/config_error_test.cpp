/*
 * Checks the ConfigError variants and the helpers that build them. For each variant, a table fixes
 * its position in the variant, its snake_case code and its text form, and fmt output must match
 * to_string. Separate cases check how text payloads are quoted, the bracketed list form, and how
 * FieldErrors from general and SSH validation map to lists of ConfigError. The last test checks
 * how CEL map problems become InvalidProviderTransform errors.
 */
#include "commons/config/config_error.h"

#include <gtest/gtest.h>

namespace tessaly::config {
namespace {

using E = ConfigError;

// Dereferences the parse result without a check, so every text passed here must parse. Both the
// hyphenated form and the 32-digit form are accepted, and both print lowercase and hyphenated.
Uuid uuid(std::string_view text) { return *Uuid::parse(text); }

// Row i must hold variant i. Adding a variant means adding a row at its position, or both the
// count assertion and the index checks fail.
TEST(ConfigError, CodesAndTextFormsOfEveryVariant) {
  const Uuid id = uuid("6F9619FF-8B86-D011-B42D-00CF4FC964FF");
  struct Case {
    ConfigError error;
    std::string_view code;
    std::string text;
  };
  // Variants without a payload print their bare name, and a single payload goes in parentheses.
  // Variants with several fields print as "Name { field: value, ... }", with strings quoted and a
  // missing optional shown as None.
  const std::vector<Case> cases = {
      {E::MissedCloudConfig{}, "missed_cloud_config", "MissedCloudConfig"},
      {E::MissedCloudPassword{}, "missed_cloud_password", "MissedCloudPassword"},
      {E::MissedVmProvisioningConfig{}, "missed_vm_provisioning_config",
       "MissedVmProvisioningConfig"},
      {E::MissedSshConfig{}, "missed_ssh_config", "MissedSshConfig"},
      {E::MissedSshPrivateKey{}, "missed_ssh_private_key", "MissedSshPrivateKey"},
      {E::SshPrivateKeyNotFound{"~/.ssh/id"}, "ssh_private_key_not_found",
       "SshPrivateKeyNotFound(\"~/.ssh/id\")"},
      {E::MissedClusterCredentials{}, "missed_cluster_credentials", "MissedClusterCredentials"},
      {E::InvalidConfiguration{}, "invalid_configuration", "InvalidConfiguration"},
      {E::MissedHarborConfig{}, "missed_harbor_config", "MissedHarborConfig"},
      {E::UnknownBundle{id}, "unknown_bundle",
       "UnknownBundle(6f9619ff-8b86-d011-b42d-00cf4fc964ff)"},
      {E::CircularBundleDependency{id}, "circular_bundle_dependency",
       "CircularBundleDependency(6f9619ff-8b86-d011-b42d-00cf4fc964ff)"},
      {E::CertManagerFileMissing{"cert_path", "/x"}, "cert_manager_file_missing",
       "CertManagerFileMissing { field: \"cert_path\", path: \"/x\" }"},
      {E::CertManagerMissedHttp01Email{}, "cert_manager_missed_http01_email",
       "CertManagerMissedHttp01Email"},
      {E::CertManagerInvalidHttp01Email{"a@"}, "cert_manager_invalid_http01_email",
       "CertManagerInvalidHttp01Email(\"a@\")"},
      {E::CertManagerMissedDns01Values{}, "cert_manager_missed_dns01_values",
       "CertManagerMissedDns01Values"},
      {E::HostnameIsRequired{}, "hostname_is_required", "HostnameIsRequired"},
      {E::SmtpInvalidEmail{}, "smtp_invalid_email", "SmtpInvalidEmail"},
      {E::PathDoesNotExist{}, "path_does_not_exist", "PathDoesNotExist"},
      {E::UnknownSecretProvider{"x"}, "unknown_secret_provider", "UnknownSecretProvider(\"x\")"},
      {E::MissedSecretProviderConfig{"harbor-pull-secret"}, "missed_secret_provider_config",
       "MissedSecretProviderConfig(\"harbor-pull-secret\")"},
      {E::UnknownValueProvider{""}, "unknown_value_provider", "UnknownValueProvider(\"\")"},
      {E::MissingInstallStep{InstallStep::K8s}, "missing_install_step", "MissingInstallStep(K8s)"},
      {E::InvalidProviderTransform{"value-provider.platform-core", std::nullopt,
                                   "must not be an empty map"},
       "invalid_provider_transform",
       "InvalidProviderTransform { scope: \"value-provider.platform-core\", target: None, "
       "message: \"must not be an empty map\" }"},
      {E::InvalidHarborHost{"INSTALLER_HARBOR_HOST", "--registry-config=/x"}, "invalid_harbor_host",
       "InvalidHarborHost { source: \"INSTALLER_HARBOR_HOST\", value: \"--registry-config=/x\" "
       "}"},
      {E::InvalidCatalogueValue{"chart.web", "namespace", "Apps"}, "invalid_catalogue_value",
       "InvalidCatalogueValue { scope: \"chart.web\", field: \"namespace\", value: \"Apps\" }"},
      {E::SshPrivateKeyUnusableByAgent{"~/.ssh/id.ppk"}, "ssh_private_key_unusable_by_agent",
       "SshPrivateKeyUnusableByAgent(\"~/.ssh/id.ppk\")"},
  };
  // Checked first, so a missing row stops the test before the index comparisons report misleading
  // positions.
  ASSERT_EQ(cases.size(), k_config_error_variant_count);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(cases[i].error.index(), i) << cases[i].text;
    EXPECT_EQ(cases[i].error.code(), cases[i].code) << cases[i].text;
    EXPECT_EQ(cases[i].error.to_string(), cases[i].text);
    // The fmt formatter must give the same text as to_string.
    EXPECT_EQ(fmt::format("{}", cases[i].error), cases[i].text);
  }
  // A present target prints as Some("x"), in contrast to the None of the table row.
  EXPECT_EQ((E{E::InvalidProviderTransform{"s", "x", "m"}}.to_string()),
            "InvalidProviderTransform { scope: \"s\", target: Some(\"x\"), message: \"m\" }");
  // The code depends only on the variant, not on its payload.
  EXPECT_EQ(E{E::MissingInstallStep{InstallStep::Bundle}}.code(), "missing_install_step");
}

TEST(ConfigError, TextPayloadsAreDebugQuoted) {
  struct Case {
    std::string payload;
    std::string quoted;
  };
  // The length argument keeps the NUL, which a plain literal would end at.
  for (const Case& c : {Case{"a\"b", R"("a\"b")"}, Case{"a\\b", R"("a\\b")"},
                        Case{std::string("a\0b", 3), R"("a\0b")"}, Case{"\t\r\n", R"("\t\r\n")"},
                        Case{"\x7f", R"("\u{7f}")"}, Case{"e\xcc\x81", R"("e\u{301}")"},
                        Case{"\xc3\xa9", "\"\xc3\xa9\""}}) {
    EXPECT_EQ(E{E::UnknownSecretProvider{c.payload}}.to_string(),
              "UnknownSecretProvider(" + c.quoted + ")");
  }
  // A path that is not UTF-8 prints with U+FFFD.
  EXPECT_EQ(E{E::SshPrivateKeyNotFound{"/k\xff"}}.to_string(),
            "SshPrivateKeyNotFound(\"/k\xef\xbf\xbd\")");
}

TEST(ConfigError, ListForm) {
  std::vector<ConfigError> errors = {E::MissedSshConfig{},
                                     E::UnknownBundle{uuid("00000000000000000000000000000001")}};
  // Items are joined with ", " inside brackets, and an empty list prints as "[]".
  EXPECT_EQ(fmt_config_error_list(errors),
            "[MissedSshConfig, UnknownBundle(00000000-0000-0000-0000-000000000001)]");
  EXPECT_EQ(fmt_config_error_list({}), "[]");
}

// Gives each named field one error with the same code and message, so only the field names can
// steer the mapping under test.
FieldErrors field_level(std::initializer_list<std::string> fields) {
  FieldErrors errors;
  for (const std::string& field : fields) {
    errors.add(field, FieldError{"code", "message", {}});
  }
  return errors;
}

// Adds a nested set holding a "path" error under `field`, the shape that key configs produce.
FieldErrors with_nested(FieldErrors errors, const std::string& field) {
  errors.merge(field, field_level({"path"}));
  return errors;
}

// hostname maps to HostnameIsRequired, and from and email each map to their own SmtpInvalidEmail
// without merging. Other fields map to InvalidConfiguration, one per field. A field with only
// nested errors gives InvalidConfiguration, but nested entries are dropped when field-level errors
// exist, as the "nested skipped" case shows.
TEST(ConfigError, FromValidation) {
  struct Case {
    const char* name;
    FieldErrors errors;
    std::vector<ConfigError> expected;
  };
  Case cases[] = {
      {"hostname", field_level({"hostname"}), {E::HostnameIsRequired{}}},
      {"from and email",
       field_level({"from", "email"}),
       {E::SmtpInvalidEmail{}, E::SmtpInvalidEmail{}}},
      {"two cert files",
       field_level({"cert_path", "key_path"}),
       {E::InvalidConfiguration{}, E::InvalidConfiguration{}}},
      {"nested only", with_nested({}, "admin_user"), {E::InvalidConfiguration{}}},
      {"nested skipped",
       with_nested(field_level({"hostname"}), "admin_user"),
       {E::HostnameIsRequired{}}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(config_errors_from_validation(c.errors), c.expected) << c.name;
  }
}

// user and unknown fields map to MissedSshConfig, and public_key maps to PathDoesNotExist.
// private_key maps to SshPrivateKeyNotFound whether its errors are nested or at field level. The
// results follow the order user, public key, private key.
TEST(ConfigError, FromSshValidation) {
  // The key path is passed through as given, "~" included, and is not taken from the errors.
  const std::filesystem::path key = "~/.ssh/id";
  struct Case {
    const char* name;
    FieldErrors errors;
    std::vector<ConfigError> expected;
  };
  Case cases[] = {
      {"user", field_level({"user"}), {E::MissedSshConfig{}}},
      {"public key", with_nested({}, "public_key"), {E::PathDoesNotExist{}}},
      {"private key", with_nested({}, "private_key"), {E::SshPrivateKeyNotFound{key}}},
      {"everything",
       with_nested(with_nested(field_level({"user"}), "public_key"), "private_key"),
       {E::MissedSshConfig{}, E::PathDoesNotExist{}, E::SshPrivateKeyNotFound{key}}},
      {"unknown field", field_level({"other"}), {E::MissedSshConfig{}}},
      {"private key given at field level",
       field_level({"private_key"}),
       {E::SshPrivateKeyNotFound{key}}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ssh_validation_errors_to_config_errors(c.errors, key), c.expected) << c.name;
  }
}

// An absent list and an empty list both give no errors. Each problem becomes one
// InvalidProviderTransform in input order, and the problem's second member becomes the target.
TEST(ConfigError, ProviderTransformErrors) {
  EXPECT_TRUE(provider_transform_errors("s", std::nullopt).empty());
  EXPECT_TRUE(provider_transform_errors("s", std::vector<CelMapProblem>{}).empty());
  auto errors = provider_transform_errors(
      "value-provider.cluster-issuer",
      std::vector<CelMapProblem>{{"must not be an empty map", std::nullopt}, {"bad", "k"}});
  EXPECT_EQ(fmt_config_error_list(errors),
            "[InvalidProviderTransform { scope: \"value-provider.cluster-issuer\", target: None, "
            "message: \"must not be an empty map\" }, InvalidProviderTransform { scope: "
            "\"value-provider.cluster-issuer\", target: Some(\"k\"), message: \"bad\" }]");
}

}  // namespace
}  // namespace tessaly::config
