// PuTTY key files made by puttygen at test time (skipped where it is not installed): every key
// kind in both file versions, plain and encrypted, decoded and compared with puttygen's own
// OpenSSH export of the same key, used to log in to a real sshd, and refused when wrong.

#include <gtest/gtest.h>

#include <fmt/ranges.h>

#include <openssl/evp.h>

#include "commons/ssh/ssh_manager.h"
#include "platform/process/path_lookup.h"
#include "test_keys.h"
#include "testing/child_process.h"
#include "testing/sshd_suite.h"

namespace tessaly::ssh {
namespace {

namespace fs = std::filesystem;
using Reason = KeyDecodeError::Reason;

constexpr const char* k_pass = "ppk pass";

struct KeyKind {
  const char* name;
  std::vector<std::string> puttygen_type;
  KeyAlgorithm algorithm;
};

const KeyKind k_kinds[] = {
    {"ed25519", {"-t", "ed25519"}, KeyAlgorithm::Ed25519},
    {"ecdsa256", {"-t", "ecdsa", "-b", "256"}, KeyAlgorithm::EcdsaP256},
    {"ecdsa384", {"-t", "ecdsa", "-b", "384"}, KeyAlgorithm::EcdsaP384},
    {"ecdsa521", {"-t", "ecdsa", "-b", "521"}, KeyAlgorithm::EcdsaP521},
    {"rsa", {"-t", "rsa", "-b", "2048"}, KeyAlgorithm::Rsa},
};

// How one key is written: the file version, encrypted or not, and any further --ppk-param.
struct Variant {
  const char* suffix;
  int version;
  bool encrypted;
  const char* extra;  // more "key=value" pairs for --ppk-param, or ""
};

// The Argon2 passes are set low so the table stays quick; "v3_aes_default" keeps puttygen's own
// choice (8 MiB, passes for about 100 ms).
const Variant k_variants[] = {
    {"v2_none", 2, false, ""},
    {"v2_aes", 2, true, ""},
    {"v3_none", 3, false, ""},
    {"v3_aes", 3, true, ",passes=2"},
};
const Variant k_argon2_variants[] = {
    {"v3_aes_default", 3, true, ""},
    {"v3_aes_argon2i", 3, true, ",kdf=argon2i,passes=2"},
    {"v3_aes_argon2d", 3, true, ",kdf=argon2d,passes=2"},
    {"v3_aes_lanes", 3, true, ",parallelism=4,memory=1024,passes=3"},
};

using tessaly::testing::read_text;
using tessaly::testing::write_text;

// Every kind, written by puttygen in every variant, with puttygen's OpenSSH export of each key.
class PuttyKeys {
 public:
  // Made once per test program; `error()` says why not (puttygen missing or failing).
  static const PuttyKeys& get() {
    static const PuttyKeys keys;
    return keys;
  }

  const std::string& error() const { return m_error; }
  fs::path ppk(const std::string& kind, const std::string& suffix) const {
    return m_tree.path() / (kind + "_" + suffix + ".ppk");
  }
  fs::path openssh(const std::string& kind) const { return m_tree.path() / (kind + ".openssh"); }
  std::vector<std::string> public_lines() const {
    std::vector<std::string> lines;
    for (const auto& kind : k_kinds) {
      lines.push_back(read_text(m_tree.path() / (std::string(kind.name) + ".pub")));
    }
    return lines;
  }

 private:
  PuttyKeys() {
    if (!process::find_executable("puttygen")) {
      m_error = "puttygen is not installed (Debian package putty-tools)";
      return;
    }
    const fs::path none = m_tree.path() / "no-passphrase";
    const fs::path pass = m_tree.path() / "passphrase";
    write_text(none, "");
    write_text(pass, k_pass);
    for (const auto& kind : k_kinds) {
      const std::string base = (m_tree.path() / kind.name).string();
      std::vector<std::string> generate = {"puttygen"};
      generate.insert(generate.end(), kind.puttygen_type.begin(), kind.puttygen_type.end());
      // Made in OpenSSH's format first: puttygen refuses to rewrite a PPK file as an unencrypted
      // PPK file ("no useful action"), but converts from that format to every variant.
      generate.insert(generate.end(),
                      {"-O", "private-openssh", "-o", base + ".openssh", "--new-passphrase",
                       none.string(), "-C", std::string(kind.name) + " key"});
      if (!puttygen(generate) ||
          !puttygen({"puttygen", base + ".openssh", "-O", "public-openssh", "-o", base + ".pub"})) {
        return;
      }
      const auto write = [&](const Variant& variant) {
        return puttygen({"puttygen", base + ".openssh", "-O", "private", "-o",
                         ppk(kind.name, variant.suffix).string(), "--new-passphrase",
                         (variant.encrypted ? pass : none).string(), "--ppk-param",
                         fmt::format("version={}{}", variant.version, variant.extra)});
      };
      for (const auto& variant : k_variants) {
        if (!write(variant)) return;
      }
      if (std::string_view(kind.name) == "ed25519") {
        for (const auto& variant : k_argon2_variants) {
          if (!write(variant)) return;
        }
      }
    }
  }

  bool puttygen(const std::vector<std::string>& argv) {
    const auto result = tessaly::testing::run(argv);
    if (result.exit_code != 0) {
      m_error = fmt::format("{} failed: {}", fmt::join(argv, " "), result.err);
    }
    return result.exit_code == 0;
  }

  tessaly::testing::TempTree m_tree{"putty-keys"};
  std::string m_error;
};

class PuttyKeyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!keys().error().empty()) GTEST_SKIP() << keys().error();
  }
  static const PuttyKeys& keys() { return PuttyKeys::get(); }
};

KeyResult<std::shared_ptr<const PrivateKey>> decode_file(const fs::path& path,
                                                         const char* passphrase) {
  std::optional<std::string_view> pass;
  if (passphrase != nullptr) pass = passphrase;
  return PrivateKey::decode_any(read_text(path), pass);
}

// The same key as puttygen's OpenSSH export: the same public key, and a signature made with the
// PuTTY key's private half verifies with the exported key.
void expect_same_key(const PrivateKey& key, const PrivateKey& exported, const std::string& what) {
  EXPECT_EQ(key.public_blob(), exported.public_blob()) << what;
  EXPECT_EQ(key.fingerprint(), exported.fingerprint()) << what;
  EXPECT_EQ(key.algorithm(), exported.algorithm()) << what;
  const std::string data = "data to sign";
  auto signature = key.sign(data, 0);
  ASSERT_TRUE(signature) << what;
  const std::string expected =
      key.algorithm() == KeyAlgorithm::Rsa ? "rsa-sha2-512" : std::string(key.type_name());
  EXPECT_EQ(test_keys::verified_algorithm(exported.evp(), data, *signature), expected) << what;
}

TEST_F(PuttyKeyTest, DecodesEveryKindAndVersionAsTheOpenSshExport) {
  for (const auto& kind : k_kinds) {
    // puttygen exports ECDSA keys as SEC1 PEM, the others in the OpenSSH format.
    auto exported = PrivateKey::decode_any(read_text(keys().openssh(kind.name)), std::nullopt);
    ASSERT_TRUE(exported) << kind.name << ": " << exported.error().message;
    EXPECT_EQ((*exported)->algorithm(), kind.algorithm);
    std::vector<Variant> variants(std::begin(k_variants), std::end(k_variants));
    if (std::string_view(kind.name) == "ed25519") {
      variants.insert(variants.end(), std::begin(k_argon2_variants), std::end(k_argon2_variants));
    }
    for (const auto& variant : variants) {
      const std::string what = fmt::format("{}_{}", kind.name, variant.suffix);
      // A passphrase given for a plain file is not used.
      auto key =
          decode_file(keys().ppk(kind.name, variant.suffix), variant.encrypted ? k_pass : "unused");
      ASSERT_TRUE(key) << what << ": " << key.error().message;
      expect_same_key(**key, **exported, what);
    }
  }
}

// Replaces the first line starting with `prefix` by `line`.
std::string with_line(std::string text, std::string_view prefix, const std::string& line) {
  const std::size_t at = text.find(prefix);
  EXPECT_NE(at, std::string::npos) << prefix;
  if (at == std::string::npos) return text;
  return text.replace(at, text.find('\n', at) - at, line);
}

// Changes one Base64 character of the first line after the line starting with `prefix`.
std::string with_changed_base64(std::string text, std::string_view prefix) {
  const std::size_t at = text.find('\n', text.find(prefix)) + 5;
  text[at] = text[at] == 'A' ? 'B' : 'A';
  return text;
}

TEST_F(PuttyKeyTest, WrongPassphrasesAndChangedFilesAreRefused) {
  const std::string v2_aes = read_text(keys().ppk("ed25519", "v2_aes"));
  const std::string v3_aes = read_text(keys().ppk("ed25519", "v3_aes"));
  const std::string v2_none = read_text(keys().ppk("ed25519", "v2_none"));
  const std::string v3_none = read_text(keys().ppk("rsa", "v3_none"));
  // The RSA file with the public half of another key put in.
  const std::string ecdsa = read_text(keys().ppk("ecdsa256", "v3_none"));
  const std::size_t ecdsa_public = ecdsa.find("Public-Lines");
  const std::string other_public =
      v3_none.substr(0, v3_none.find("Public-Lines")) +
      ecdsa.substr(ecdsa_public, ecdsa.find("Private-Lines") - ecdsa_public) +
      v3_none.substr(v3_none.find("Private-Lines"));
  struct Case {
    const char* what;
    std::string text;
    const char* passphrase;
    Reason reason;
    const char* message;  // nullptr: any text
  };
  const Case cases[] = {
      {"v2 wrong passphrase", v2_aes, "wrong", Reason::BadPassphrase,
       "wrong passphrase, or the PuTTY key file was changed"},
      {"v3 wrong passphrase", v3_aes, "wrong", Reason::BadPassphrase,
       "wrong passphrase, or the PuTTY key file was changed"},
      {"v2 no passphrase", v2_aes, nullptr, Reason::NeedsPassphrase,
       "encrypted key requires a passphrase"},
      {"v3 no passphrase", v3_aes, nullptr, Reason::NeedsPassphrase,
       "encrypted key requires a passphrase"},
      {"v3 encrypted, comment changed", with_line(v3_aes, "Comment: ", "Comment: other"), k_pass,
       Reason::BadPassphrase, nullptr},
      {"v2 encrypted, private blob changed", with_changed_base64(v2_aes, "Private-Lines"), k_pass,
       Reason::BadPassphrase, nullptr},
      {"v3 encrypted, salt changed",
       with_line(v3_aes, "Argon2-Salt: ", "Argon2-Salt: 00112233445566778899aabbccddeeff"), k_pass,
       Reason::BadPassphrase, nullptr},
      {"v2 plain, comment changed", with_line(v2_none, "Comment: ", "Comment: other"), nullptr,
       Reason::Malformed, "the PuTTY key file was changed: its MAC does not match"},
      {"v3 plain, private blob changed", with_changed_base64(v3_none, "Private-Lines"), nullptr,
       Reason::Malformed, "the PuTTY key file was changed: its MAC does not match"},
      {"v3 plain, another key's public half", other_public, nullptr, Reason::Malformed,
       "the PuTTY key file was changed: its MAC does not match"},
      {"v3 plain, MAC changed",
       with_line(v3_none, "Private-MAC: ", "Private-MAC: " + std::string(64, '0')), nullptr,
       Reason::Malformed, "the PuTTY key file was changed: its MAC does not match"},
      {"v2 MAC of v3 length",
       with_line(v2_none, "Private-MAC: ", "Private-MAC: " + std::string(64, '0')), nullptr,
       Reason::Malformed, "the PuTTY key file's MAC is not 40 hexadecimal digits"},
      {"another cipher", with_line(v3_aes, "Encryption: ", "Encryption: aes128-cbc"), k_pass,
       Reason::Unsupported, "unsupported PuTTY key cipher \"aes128-cbc\""},
      {"another key derivation", with_line(v3_aes, "Key-Derivation: ", "Key-Derivation: scrypt"),
       k_pass, Reason::Unsupported, "unsupported PuTTY key derivation \"scrypt\""},
      {"version 1",
       with_line(v2_none, "PuTTY-User-Key-File-2", "PuTTY-User-Key-File-1: ssh-ed25519"), nullptr,
       Reason::Unsupported, "unsupported PuTTY key file version \"1\""},
      {"version 4", with_line(v3_none, "PuTTY-User-Key-File-3", "PuTTY-User-Key-File-4: ssh-rsa"),
       nullptr, Reason::Unsupported, "unsupported PuTTY key file version \"4\""},
      {"DSA", with_line(v2_none, "PuTTY-User-Key-File-2", "PuTTY-User-Key-File-2: ssh-dss"),
       nullptr, Reason::Unsupported, "unsupported PuTTY key type \"ssh-dss\""},
      {"header names another type than the key",
       with_line(v3_none, "PuTTY-User-Key-File-3", "PuTTY-User-Key-File-3: ssh-ed25519"), nullptr,
       Reason::Malformed, nullptr},
      {"a salt that is not hexadecimal", with_line(v3_aes, "Argon2-Salt: ", "Argon2-Salt: xyz0"),
       k_pass, Reason::Malformed, "the PuTTY key file's Argon2 salt is not hexadecimal"},
      {"lines out of order", with_line(v3_none, "Encryption: ", "Comment: x"), nullptr,
       Reason::Malformed, "the PuTTY key file lacks its \"Encryption\" line"},
      {"more public lines than there are",
       with_line(v3_none, "Public-Lines: ", "Public-Lines: 4000000000"), nullptr, Reason::Malformed,
       "the PuTTY key file's Public lines are cut short"},
  };
  for (const auto& c : cases) {
    std::optional<std::string_view> pass;
    if (c.passphrase != nullptr) pass = c.passphrase;
    auto key = PrivateKey::decode_any(c.text, pass);
    ASSERT_FALSE(key) << c.what;
    EXPECT_EQ(key.error().reason, c.reason) << c.what << ": " << key.error().message;
    if (c.message != nullptr) {
      EXPECT_EQ(key.error().message, c.message) << c.what;
    }
  }
}

// The Argon2 cost comes from the file; a file asking for more than the bounds is refused before
// any memory is taken, whatever the passphrase.
TEST_F(PuttyKeyTest, Argon2CostOutOfBoundsIsRefused) {
  const std::string v3_aes = read_text(keys().ppk("ed25519", "v3_aes"));
  struct Case {
    const char* memory;
    const char* passes;
    const char* parallelism;
    bool accepted;  // within the bounds: derived, then refused by the MAC (wrong passphrase)
  };
  // Within the bounds only cheap costs are tried: memory times passes at its bound takes seconds.
  const Case cases[] = {
      {"262144", "1", "1", true},
      {"8", "1", "1", true},
      {"32", "1", "4", true},
      {"262145", "1", "1", false},
      {"4194304", "1", "1", false},
      {"8192", "2049", "1", false},
      {"262144", "65", "1", false},
      {"8192", "0", "1", false},
      {"8192", "1", "0", false},
      {"8192", "1", "65", false},
      {"16", "1", "3", false},
      {"18446744073709551615", "2", "1", false},
      {"8192", "18446744073709551615", "1", false},
      {"8192", "2251799813685249", "1", false},
  };
  for (const auto& c : cases) {
    std::string text =
        with_line(v3_aes, "Argon2-Memory: ", fmt::format("Argon2-Memory: {}", c.memory));
    text = with_line(text, "Argon2-Passes: ", fmt::format("Argon2-Passes: {}", c.passes));
    text = with_line(text,
                     "Argon2-Parallelism: ", fmt::format("Argon2-Parallelism: {}", c.parallelism));
    const std::string what =
        fmt::format("{} KiB, {} passes, {} lanes", c.memory, c.passes, c.parallelism);
    auto key = PrivateKey::decode_any(text, std::string_view("wrong"));
    ASSERT_FALSE(key) << what;
    EXPECT_EQ(key.error().reason, c.accepted ? Reason::BadPassphrase : Reason::Unsupported)
        << what << ": " << key.error().message;
  }
}

// Every truncation of each file fails cleanly, never with a key (the sanitizer build checks that
// nothing is read out of bounds).
TEST_F(PuttyKeyTest, TruncatedFilesFailCleanly) {
  for (const char* suffix : {"v2_aes", "v3_aes", "v3_none"}) {
    const std::string text = read_text(keys().ppk("rsa", suffix));
    // Only the final line break may go.
    for (std::size_t cut = 0; cut + 1 < text.size(); ++cut) {
      EXPECT_FALSE(PrivateKey::decode_any(text.substr(0, cut), std::string_view(k_pass)))
          << suffix << " cut at " << cut;
    }
  }
}

class PuttyLoginTest : public tessaly::testing::SshdSuite<PuttyLoginTest> {
 public:
  static tessaly::testing::Sshd::Options sshd_options() {
    tessaly::testing::Sshd::Options options;
    if (PuttyKeys::get().error().empty()) options.authorized_keys = PuttyKeys::get().public_lines();
    return options;
  }

 protected:
  void SetUp() override {
    if (!PuttyKeys::get().error().empty()) GTEST_SKIP() << PuttyKeys::get().error();
    SshdSuite::SetUp();
  }

  std::unique_ptr<SshManager> manager(const fs::path& key, const char* passphrase) {
    config::SshConfig identity{
        s_sshd->user(), {key.string() + ".pub"}, {key.string()}, std::nullopt};
    if (passphrase != nullptr) identity.private_key_password.emplace(passphrase);
    return std::make_unique<SshManager>(std::move(identity), m_tree.path() / "known_hosts");
  }

  tessaly::testing::TempTree m_tree{"putty-login"};
};

TEST_F(PuttyLoginTest, LogsInWithEveryKindAndVersion) {
  for (const auto& kind : k_kinds) {
    for (const auto& variant : k_variants) {
      const std::string what = fmt::format("{}_{}", kind.name, variant.suffix);
      auto m = manager(PuttyKeys::get().ppk(kind.name, variant.suffix),
                       variant.encrypted ? k_pass : nullptr);
      auto output = m->run_command("127.0.0.1", s_sshd->port(), "echo ok");
      ASSERT_TRUE(output) << what << ": "
                          << (std::holds_alternative<SshError>(output.error())
                                  ? std::get<SshError>(output.error()).display()
                                  : "interrupted");
      EXPECT_EQ(output->stdout_bytes, "ok\n") << what;
    }
  }
}

TEST_F(PuttyLoginTest, KeyErrorsReachTheOperatorBeforeAnyNetworkUse) {
  const fs::path v3_aes = PuttyKeys::get().ppk("ed25519", "v3_aes");
  const fs::path changed = m_tree.path() / "changed.ppk";
  write_text(changed, with_line(read_text(PuttyKeys::get().ppk("ed25519", "v2_none")),
                                "Comment: ", "Comment: other"));
  const fs::path cipher = m_tree.path() / "cipher.ppk";
  write_text(cipher, with_line(read_text(v3_aes), "Encryption: ", "Encryption: aes128-cbc"));
  struct Case {
    fs::path key;
    const char* passphrase;
    SshError expected;
  };
  const Case cases[] = {
      {v3_aes, nullptr, SshError::key_decrypt("The key is encrypted")},
      {v3_aes, "wrong",
       SshError::key_decrypt("failed to decrypt private key (check the passphrase)")},
      {changed, nullptr, SshError::key_format("Could not read key")},
      {cipher, k_pass, SshError::key_format("unsupported PuTTY key cipher \"aes128-cbc\"")},
  };
  for (const auto& c : cases) {
    auto output = manager(c.key, c.passphrase)->run_command("127.0.0.1", 1, "true");
    ASSERT_FALSE(output) << c.key;
    ASSERT_TRUE(std::holds_alternative<SshError>(output.error())) << c.key;
    EXPECT_EQ(std::get<SshError>(output.error()), c.expected) << c.key;
  }
}

// The agent serves OpenSSH-format keys only: a PuTTY key works for the installer's own logins
// but not for Ansible.
TEST_F(PuttyLoginTest, TheAgentTakesOnlyOpenSshKeys) {
  auto m = manager(PuttyKeys::get().ppk("ed25519", "v3_none"), nullptr);
  ASSERT_TRUE(m->run_command("127.0.0.1", s_sshd->port(), "true"));
  auto started = m->start_agent();
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error(), SshError::key_format("Could not read key"));
}

}  // namespace
}  // namespace tessaly::ssh
