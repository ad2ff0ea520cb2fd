/*
 * Exercises the field validators against real files and plain strings. A fixture fills a temporary
 * directory with a file, a symlink to it, a dangling symlink and a directory, so key-path and
 * certificate checks can be compared on each. Further tests cover "~/" expansion through HOME or
 * the password database, the nested error layout of SshConfig::validate, and table-driven syntax
 * checks for IP addresses, hostnames, registry hosts, DNS-1123 labels, platform domains, emails
 * and admin users. The last test covers how FieldErrors::merge treats empty input.
 */
#include "commons/config/field_checks.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <fstream>

#include "commons/config/platform_core.h"
#include "commons/config/settings.h"
#include "commons/config/test_support.h"

namespace tessaly::config {
namespace {

using testing::ScopedEnv;
using testing::ScopedTempDir;

class FieldChecksOnFiles : public ::testing::Test {
 protected:
  // Each test starts from these four entries: a regular file, a link to it, a link to a name that
  // does not exist, and a directory.
  void SetUp() override {
    std::ofstream(dir() / "file") << "x";
    std::filesystem::create_symlink(dir() / "file", dir() / "link");
    std::filesystem::create_symlink(dir() / "missing", dir() / "dangling");
    std::filesystem::create_directory(dir() / "dir");
  }
  const std::filesystem::path& dir() const { return m_dir.path(); }

 private:
  ScopedTempDir m_dir;
};

// Only the regular file passes, whether reached directly or through the link; the dangling link,
// the directory, the missing name and a child of the file all fail. The key check reports under
// "path" with a value param. The certificate error takes its message prefix from the first
// argument and carries no params.
TEST_F(FieldChecksOnFiles, KeyAndCertificatePaths) {
  struct Case {
    std::string name;
    bool passes;
  };
  for (const Case& c : {Case{"file", true}, Case{"link", true}, Case{"dangling", false},
                        Case{"dir", false}, Case{"missing", false}, Case{"file/child", false}}) {
    std::filesystem::path path = dir() / c.name;
    FieldErrors errors = validate_key_path(PublicKeyConfig{path});
    EXPECT_EQ(errors.empty(), c.passes) << c.name;
    auto cert = check_cert_file("Certificate file", path);
    EXPECT_EQ(!cert.has_value(), c.passes) << c.name;
    if (!c.passes) {
      const auto* list = errors.field_errors("path");
      ASSERT_NE(list, nullptr);
      ASSERT_EQ(list->size(), 1U);
      EXPECT_EQ(list->front(), (FieldError{"path_does_not_exist",
                                           "Key file not found: " + path.string(),
                                           {{"value", path.string()}}}));
      EXPECT_EQ(
          *cert,
          (FieldError{"cert_file_missing", "Certificate file not found: " + path.string(), {}}));
    }
  }
  // An empty path is not checked at all and gives no errors.
  EXPECT_TRUE(validate_key_path(PublicKeyConfig{""}).empty());
}

// The message shows the expanded path, while the value param keeps the text as typed.
TEST_F(FieldChecksOnFiles, KeyPathTildeExpansion) {
  ScopedEnv home("HOME", dir().string());
  EXPECT_TRUE(validate_key_path(PublicKeyConfig{"~/file"}).empty());
  FieldErrors errors = validate_key_path(PublicKeyConfig{"~/absent"});
  ASSERT_NE(errors.field_errors("path"), nullptr);
  const FieldError& error = errors.field_errors("path")->front();
  EXPECT_EQ(error.message, "Key file not found: " + (dir() / "absent").string());
  EXPECT_EQ(std::get<std::string>(error.params.at("value")), "~/absent");
  // "~user" is not expanded.
  EXPECT_FALSE(validate_key_path(PublicKeyConfig{"~file"}).empty());
}

// An empty HOME counts as unset, so expansion uses the account's home directory from getpwuid. The
// test first makes sure such an entry exists.
TEST(FieldChecks, EmptyHomeFallsBackToThePasswordDatabase) {
  const passwd* entry = ::getpwuid(::getuid());
  ASSERT_NE(entry, nullptr);
  ScopedEnv home("HOME", "");
  FieldErrors errors = validate_key_path(PublicKeyConfig{"~/no-such-key-file"});
  ASSERT_NE(errors.field_errors("path"), nullptr);
  EXPECT_EQ(errors.field_errors("path")->front().message,
            "Key file not found: " + std::string(entry->pw_dir) + "/no-such-key-file");
}

// good has a non-ASCII user name with both keys present. only_private yields one entry, nested
// under private_key, holding one path error. all_bad yields three entries: the empty user gets a
// length error with min 1, the given value and no message.
TEST_F(FieldChecksOnFiles, SshConfigValidate) {
  std::filesystem::path file = dir() / "file";
  std::filesystem::path absent = dir() / "absent";
  SshConfig good{"\xc3\xa9", {file}, {file}, std::nullopt};
  EXPECT_TRUE(good.validate().empty());

  SshConfig only_private{"u", {file}, {absent}, std::nullopt};
  FieldErrors errors = only_private.validate();
  ASSERT_EQ(errors.size(), 1U);
  ASSERT_NE(errors.nested("private_key"), nullptr);
  EXPECT_EQ(errors.nested("private_key")->field_errors("path")->size(), 1U);

  SshConfig all_bad{"", {absent}, {absent}, std::nullopt};
  errors = all_bad.validate();
  EXPECT_EQ(errors.size(), 3U);
  ASSERT_NE(errors.field_errors("user"), nullptr);
  EXPECT_EQ(errors.field_errors("user")->front(),
            (FieldError{"length", std::nullopt, {{"min", std::int64_t{1}}, {"value", ""}}}));
}

// Dotted quads need exactly four parts, no leading zeros and no part over 255. IPv6 may end in ::
// or embed IPv4 after ::, but eight units are the limit, so seven groups plus IPv4 fail. Brackets,
// zone ids, prefix lengths, whitespace and an embedded NUL are all rejected, so the whole string
// length is checked.
TEST(FieldChecks, IpAddresses) {
  struct Case {
    std::string text;
    bool valid;
  };
  const Case cases[] = {
      {"10.0.0.1", true},
      {"::1", true},
      {"::", true},
      {"::1.2.3.4", true},
      {"1:2:3:4:5:6:7::", true},
      {"fe80::1", true},
      {"255.255.255.255", true},
      {"010.0.0.1", false},
      {"1.2.3.04", false},
      {"256.1.1.1", false},
      {"1.2.3.4.5", false},
      {"1.2.3", false},
      {"[::1]", false},
      {"fe80::1%eth0", false},
      {"::1/128", false},
      {"1:2:3:4:5:6:7:1.2.3.4", false},
      {"", false},
      {" 1.2.3.4", false},
      {std::string("1.2.3.4\0x", 9), false},
  };
  for (const Case& c : cases) {
    auto error = validate_ip_address(c.text);
    EXPECT_EQ(!error, c.valid) << c.text;
    if (error) {
      EXPECT_EQ(error->code, "Invalid IP address");
    }
  }
}

TEST(FieldChecks, HostnameSyntax) {
  const std::string label63(63, 'a');
  // Three 63-character labels, three dots and 61 more characters make 253; one more character
  // makes 254 and fails.
  const std::string name253 = label63 + "." + label63 + "." + label63 + "." + std::string(61, 'b');
  struct Case {
    std::string text;
    bool valid;
  };
  // Labels may start with a digit. Hyphens at either end, empty labels, a trailing dot,
  // underscores, spaces and non-ASCII bytes are rejected.
  const Case cases[] = {
      {"my-host.example.com", true},
      {"0a.123", true},
      {label63 + ".com", true},
      {name253, true},
      {name253 + "c", false},
      {label63 + "a.com", false},
      {"-a.com", false},
      {"a-.com", false},
      {"a..com", false},
      {".a.com", false},
      {"a.com.", false},
      {"a_b.com", false},
      {"", false},
      {"h\xc3\xa9.com", false},
      {"a b", false},
  };
  ASSERT_EQ(name253.size(), 253U);
  for (const Case& c : cases) {
    auto error = validate_hostname_syntax(c.text);
    EXPECT_EQ(!error, c.valid) << c.text;
    if (error) {
      EXPECT_EQ(error->code, "Invalid hostname");
    }
  }
}

// Accepts a hostname of any case, IPv4, or bracketed IPv6, each with an optional port from 1 to
// 65535 written without leading zeros. Schemes, userinfo, paths, queries, bare or unclosed IPv6,
// bracketed IPv4, zone ids, labels over 63 characters and a leading hyphen are rejected, the last
// of which keeps option-like text such as "--registry-config=/x" out.
TEST(FieldChecks, RegistryHostIsAHostOrAnAddressWithAnOptionalPort) {
  struct Case {
    std::string text;
    bool valid;
  };
  const Case cases[] = {
      {"harbor.tessaly.io", true},
      {"registry", true},
      {"Registry.Example.COM", true},
      {"registry.example:5000", true},
      {"10.0.0.5", true},
      {"10.0.0.5:443", true},
      {"[::1]", true},
      {"[fd00::5]:5000", true},
      {"r.example:65535", true},
      {"", false},
      {"--registry-config=/x", false},
      {"-r.example", false},
      {"r.example:", false},
      {"r.example:0", false},
      {"r.example:05000", false},
      {"r.example:65536", false},
      {"r.example:50x", false},
      {"r.example:1:2", false},
      {"reg example", false},
      {"r.example/charts", false},
      {"r.example?x=1", false},
      {"https://r.example", false},
      {"user@r.example", false},
      {"r..example", false},
      {"::1", false},
      {"[10.0.0.5]", false},
      {"[::1", false},
      {"[::1]x", false},
      {"[fe80::1%eth0]", false},
      {std::string(64, 'a') + ".example", false},
  };
  for (const Case& c : cases) {
    auto error = validate_registry_host(c.text);
    EXPECT_EQ(!error, c.valid) << c.text;
    if (error) {
      EXPECT_EQ(error->code, "Invalid registry host");
    }
  }
}

// Allows only lowercase letters, digits and inner hyphens, up to 63 characters by default; the
// second argument lowers the limit, so 53 characters pass and 54 fail when it is 53.
TEST(FieldChecks, Dns1123Labels) {
  EXPECT_TRUE(is_dns1123_label("a"));
  EXPECT_TRUE(is_dns1123_label("cert-manager"));
  EXPECT_TRUE(is_dns1123_label("0ab9"));
  EXPECT_TRUE(is_dns1123_label(std::string(63, 'a')));
  EXPECT_TRUE(is_dns1123_label(std::string(53, 'a'), 53));
  for (const std::string& text :
       {std::string(), std::string(64, 'a'), std::string("-a"), std::string("a-"), std::string("A"),
        std::string("a.b"), std::string("a_b"), std::string("a b"),
        std::string("--post-renderer=/bin/true"), std::string("\xc3\xa9")}) {
    EXPECT_FALSE(is_dns1123_label(text)) << text;
  }
  EXPECT_FALSE(is_dns1123_label(std::string(54, 'a'), 53));
}

TEST(FieldChecks, PlatformDomainRules) {
  struct Case {
    std::string domain;
    std::optional<std::string> code;
  };
  const Case cases[] = {
      {"platform.example.com", std::nullopt},
      {"ab.cd", std::nullopt},
      {"", "domain_empty"},
      {"https://a.com", "domain_scheme"},
      {"a.com/p", "domain_path"},
      {"*.a.com", "domain_wildcard"},
      {"a.com:443", "domain_port"},
      {"a .com", "domain_whitespace"},
      {"a\xe3\x80\x80.com", "domain_whitespace"},
      {"h\xc3\xa9.com", "domain_non_ascii"},
      {"10.1.2.3", "domain_ip_address"},
      {std::string(64, 'a') + ".com", "Invalid hostname"},
      {"a@10.1.2.3", "Invalid hostname"},
      {"localhost", "domain_single_label"},
      {"a.c", "domain_tld"},
      {"a.c0m", "domain_tld"},
      {"~", "Invalid hostname"},
  };
  for (const Case& c : cases) {
    auto error = check_platform_domain(c.domain);
    EXPECT_EQ(error ? std::optional(error->code) : std::nullopt, c.code) << c.domain;
  }
}

// Exactly one @, a local part of at most 64 bytes, with no leading dot, no double dot and no
// space. Multi-byte UTF-8 is accepted in both parts, as are a one-label domain and a bracketed IP
// literal whose IPv4 is as strict as in validate_ip_address. A trailing dot, underscores, a
// leading hyphen and the invalid byte \xff are rejected.
TEST(FieldChecks, EmailAddresses) {
  struct Case {
    std::string address;
    bool valid;
  };
  const Case cases[] = {
      {"admin@example.com", true},
      {"first.last+tag@sub.example.org", true},
      {"a@b@example.com", false},
      {"\xc3\xa9l\xc3\xa8ve@example.com", true},
      {"admin@b\xc3\xbc"
       "cher.de",
       true},
      {"Admin@Example.COM", true},
      {"admin@localhost", true},
      {"admin@example.com.", false},
      {"admin@[10.0.0.1]", true},
      {"admin@[::1]", true},
      {"admin@[010.0.0.1]", false},
      {std::string(64, 'a') + "@example.com", true},
      {std::string(65, 'a') + "@example.com", false},
      {"@example.com", false},
      {"admin@", false},
      {"admin", false},
      {".admin@example.com", false},
      {"ad..min@example.com", false},
      {"ad min@example.com", false},
      {"admin@exa_mple.com", false},
      {"admin@-example.com", false},
      {"", false},
      {"admin@ex\xff.com", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(is_valid_email(c.address), c.valid) << c.address;
  }
}

TEST(FieldChecks, AdminUser) {
  // The second value "A" passes, so only the empty username, the empty last name and the bad email
  // are reported: three entries.
  EXPECT_TRUE(validate_admin_user({"admin", "A", "B", "admin@example.com"}).empty());
  FieldErrors errors = validate_admin_user({"", "A", "", "not-an-address"});
  EXPECT_EQ(errors.size(), 3U);
  EXPECT_TRUE(errors.contains("username") && errors.contains("last_name") &&
              errors.contains("email"));
}

TEST(FieldChecks, MergeOfAnEmptyResultDoesNothing) {
  FieldErrors errors;
  // Merging an empty set adds no key.
  errors.merge("public_key", FieldErrors{});
  EXPECT_TRUE(errors.empty());
  FieldErrors nested;
  nested.add("path", domain_validation_error("c", "m"));
  errors.merge("public_key", std::move(nested));
  // Merged errors are found through nested(), not through field_errors().
  ASSERT_NE(errors.nested("public_key"), nullptr);
  EXPECT_EQ(errors.field_errors("public_key"), nullptr);
  // domain_validation_error builds a FieldError with an empty params map.
  EXPECT_EQ(domain_validation_error("c", "m"), (FieldError{"c", "m", {}}));
}

}  // namespace
}  // namespace tessaly::config
