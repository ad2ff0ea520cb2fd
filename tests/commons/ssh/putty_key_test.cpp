// PuTTY key files made by puttygen at test time (skipped where it is not installed): every key
// kind in both file versions, plain and encrypted, decoded and compared with puttygen's own
// OpenSSH export of the same key, used to log in to a real sshd, and refused when wrong or
// changed.

#include <gtest/gtest.h>

#include <algorithm>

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

// The Argon2 passes are set low so the tables stay quick; "v3_aes_default" keeps puttygen's own
// choice (8 MiB, the passes that take it about 100 ms).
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

// The keys puttygen makes, each on first use (every test case runs in a process of its own): one
// key per kind in OpenSSH's format, and that key written as a PuTTY file in each variant.
class PuttyKeys {
 public:
  static PuttyKeys& get() {
    static PuttyKeys keys;
    return keys;
  }

  // Why the keys cannot be made here; empty when puttygen is installed.
  const std::string& unavailable() const { return m_unavailable; }

  // puttygen's OpenSSH export of the kind's key (SEC1 PEM for ECDSA, the OpenSSH format for the
  // others).
  fs::path openssh(const KeyKind& kind) {
    const fs::path path = m_tree.path() / (std::string(kind.name) + ".openssh");
    if (!fs::exists(path)) {
      std::vector<std::string> argv = {"puttygen"};
      argv.insert(argv.end(), kind.puttygen_type.begin(), kind.puttygen_type.end());
      argv.insert(argv.end(),
                  {"-O", "private-openssh", "-o", path.string(), "--new-passphrase",
                   passphrase_file(false).string(), "-C", std::string(kind.name) + " key"});
      puttygen(argv);
    }
    return path;
  }

  std::string public_line(const KeyKind& kind) {
    const fs::path path = m_tree.path() / (std::string(kind.name) + ".pub");
    if (!fs::exists(path)) {
      puttygen({"puttygen", openssh(kind).string(), "-O", "public-openssh", "-o", path.string()});
    }
    return read_text(path);
  }

  // Converted from the OpenSSH export: puttygen refuses to rewrite a PuTTY file as an unencrypted
  // PuTTY file ("no useful action").
  fs::path ppk(const KeyKind& kind, const Variant& variant) {
    const fs::path path = m_tree.path() / fmt::format("{}_{}.ppk", kind.name, variant.suffix);
    if (!fs::exists(path)) {
      puttygen({"puttygen", openssh(kind).string(), "-O", "private", "-o", path.string(),
                "--new-passphrase", passphrase_file(variant.encrypted).string(), "--ppk-param",
                fmt::format("version={}{}", variant.version, variant.extra)});
    }
    return path;
  }

  // The text of a kind's file in one of `k_variants`.
  std::string ppk_text(std::string_view kind, std::string_view suffix) {
    const auto* found_kind = std::find_if(std::begin(k_kinds), std::end(k_kinds),
                                          [&](const KeyKind& k) { return k.name == kind; });
    const auto* found_variant = std::find_if(std::begin(k_variants), std::end(k_variants),
                                             [&](const Variant& v) { return v.suffix == suffix; });
    EXPECT_TRUE(found_kind != std::end(k_kinds) && found_variant != std::end(k_variants));
    return read_text(ppk(*found_kind, *found_variant));
  }

 private:
  PuttyKeys() {
    if (!process::find_executable("puttygen")) {
      m_unavailable = "puttygen is not installed (Debian package putty-tools)";
    }
  }

  fs::path passphrase_file(bool encrypted) {
    const fs::path path = m_tree.path() / (encrypted ? "passphrase" : "no-passphrase");
    if (!fs::exists(path)) write_text(path, encrypted ? k_pass : "");
    return path;
  }

  void puttygen(const std::vector<std::string>& argv) {
    const auto result = tessaly::testing::run(argv);
    ASSERT_EQ(result.exit_code, 0) << fmt::format("{}", fmt::join(argv, " ")) << ": " << result.err;
  }

  tessaly::testing::TempTree m_tree{"putty-keys"};
  std::string m_unavailable;
};

class PuttyKeyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!keys().unavailable().empty()) GTEST_SKIP() << keys().unavailable();
  }
  static PuttyKeys& keys() { return PuttyKeys::get(); }
};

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
    auto exported = PrivateKey::decode_any(read_text(keys().openssh(kind)), std::nullopt);
    ASSERT_TRUE(exported) << kind.name << ": " << exported.error().message;
    EXPECT_EQ((*exported)->algorithm(), kind.algorithm);
    std::vector<Variant> variants(std::begin(k_variants), std::end(k_variants));
    if (kind.algorithm == KeyAlgorithm::Ed25519) {
      variants.insert(variants.end(), std::begin(k_argon2_variants), std::end(k_argon2_variants));
    }
    for (const auto& variant : variants) {
      const std::string what = fmt::format("{}_{}", kind.name, variant.suffix);
      // A passphrase given for a plain file is not used.
      auto key = PrivateKey::decode_any(read_text(keys().ppk(kind, variant)),
                                        std::string_view(variant.encrypted ? k_pass : "unused"));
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
  const std::string v2_aes = keys().ppk_text("ed25519", "v2_aes");
  const std::string v3_aes = keys().ppk_text("ed25519", "v3_aes");
  const std::string v2_none = keys().ppk_text("ed25519", "v2_none");
  const std::string v3_none = keys().ppk_text("ecdsa384", "v3_none");
  // The ECDSA file with the public half of another key put in.
  const std::string other = keys().ppk_text("ecdsa256", "v3_none");
  const std::size_t other_public = other.find("Public-Lines");
  const std::string other_public_half =
      v3_none.substr(0, v3_none.find("Public-Lines")) +
      other.substr(other_public, other.find("Private-Lines") - other_public) +
      v3_none.substr(v3_none.find("Private-Lines"));
  constexpr const char* k_changed = "the PuTTY key file was changed: its MAC does not match";
  constexpr const char* k_wrong = "wrong passphrase, or the PuTTY key file was changed";
  struct Case {
    const char* what;
    std::string text;
    const char* passphrase;
    Reason reason;
    const char* message;
  };
  const Case cases[] = {
      {"v2 wrong passphrase", v2_aes, "wrong", Reason::BadPassphrase, k_wrong},
      {"v3 wrong passphrase", v3_aes, "wrong", Reason::BadPassphrase, k_wrong},
      {"v2 no passphrase", v2_aes, nullptr, Reason::NeedsPassphrase,
       "encrypted key requires a passphrase"},
      {"v3 no passphrase", v3_aes, nullptr, Reason::NeedsPassphrase,
       "encrypted key requires a passphrase"},
      {"v3 encrypted, comment changed", with_line(v3_aes, "Comment: ", "Comment: other"), k_pass,
       Reason::BadPassphrase, k_wrong},
      {"v2 encrypted, private blob changed", with_changed_base64(v2_aes, "Private-Lines"), k_pass,
       Reason::BadPassphrase, k_wrong},
      {"v3 encrypted, salt changed",
       with_line(v3_aes, "Argon2-Salt: ", "Argon2-Salt: 00112233445566778899aabbccddeeff"), k_pass,
       Reason::BadPassphrase, k_wrong},
      {"v2 plain, comment changed", with_line(v2_none, "Comment: ", "Comment: other"), nullptr,
       Reason::Malformed, k_changed},
      {"v3 plain, private blob changed", with_changed_base64(v3_none, "Private-Lines"), nullptr,
       Reason::Malformed, k_changed},
      {"v3 plain, another key's public half", other_public_half, nullptr, Reason::Malformed,
       k_changed},
      {"v3 plain, MAC changed",
       with_line(v3_none, "Private-MAC: ", "Private-MAC: " + std::string(64, '0')), nullptr,
       Reason::Malformed, k_changed},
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
      {"version 4",
       with_line(v3_none, "PuTTY-User-Key-File-3", "PuTTY-User-Key-File-4: ecdsa-sha2-nistp384"),
       nullptr, Reason::Unsupported, "unsupported PuTTY key file version \"4\""},
      {"DSA", with_line(v2_none, "PuTTY-User-Key-File-2", "PuTTY-User-Key-File-2: ssh-dss"),
       nullptr, Reason::Unsupported, "unsupported PuTTY key type \"ssh-dss\""},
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
    EXPECT_EQ(key.error().message, c.message) << c.what;
  }
}

// The Argon2 cost comes from the file; a file asking for more than the bounds is refused before
// anything is allocated, whatever the passphrase.
TEST_F(PuttyKeyTest, Argon2CostOutOfBoundsIsRefused) {
  const std::string v3_aes = keys().ppk_text("ed25519", "v3_aes");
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
    const std::string text = keys().ppk_text("ecdsa256", suffix);
    // Only the final line break may go.
    for (std::size_t cut = 0; cut + 1 < text.size(); ++cut) {
      EXPECT_FALSE(PrivateKey::decode_any(text.substr(0, cut), std::string_view(k_pass)))
          << suffix << " cut at " << cut;
    }
  }
}

// What the operator is told, before any network use.
TEST_F(PuttyKeyTest, KeyErrorsReachTheOperator) {
  tessaly::testing::TempTree tree("putty-errors");
  const auto file = [&](const char* name, const std::string& text) {
    write_text(tree.path() / name, text);
    return tree.path() / name;
  };
  const std::string v3_aes = keys().ppk_text("ed25519", "v3_aes");
  const fs::path encrypted = file("encrypted.ppk", v3_aes);
  const fs::path changed = file("changed.ppk", with_line(keys().ppk_text("ed25519", "v2_none"),
                                                         "Comment: ", "Comment: other"));
  const fs::path cipher =
      file("cipher.ppk", with_line(v3_aes, "Encryption: ", "Encryption: aes128-cbc"));
  struct Case {
    fs::path key;
    const char* passphrase;
    SshError expected;
  };
  const Case cases[] = {
      {encrypted, nullptr, SshError::key_decrypt("The key is encrypted")},
      {encrypted, "wrong",
       SshError::key_decrypt("failed to decrypt private key (check the passphrase)")},
      {changed, nullptr, SshError::key_format("Could not read key")},
      {cipher, k_pass, SshError::key_format("unsupported PuTTY key cipher \"aes128-cbc\"")},
  };
  for (const auto& c : cases) {
    config::SshConfig identity{"user", {c.key.string() + ".pub"}, {c.key.string()}, std::nullopt};
    if (c.passphrase != nullptr) identity.private_key_password.emplace(c.passphrase);
    SshManager manager(std::move(identity), tree.path() / "known_hosts");
    auto loaded = manager.load_key();
    ASSERT_FALSE(loaded) << c.key;
    EXPECT_EQ(loaded.error(), c.expected) << c.key;
  }
}

// The agent serves keys in OpenSSH's format only: a PuTTY key serves the installer's own logins
// but not Ansible.
TEST_F(PuttyKeyTest, TheAgentTakesOnlyOpenSshKeys) {
  tessaly::testing::TempTree tree("putty-agent");
  const std::string key = keys().ppk(k_kinds[0], k_variants[2]).string();  // ed25519_v3_none
  SshManager::Settings settings;
  settings.agent_base_dir = tree.path();
  SshManager manager(config::SshConfig{"user", {key + ".pub"}, {key}, std::nullopt},
                     tree.path() / "known_hosts", settings);
  ASSERT_TRUE(manager.load_key());
  auto started = manager.start_agent();
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error(), SshError::key_format("Could not read key"));
}

class PuttyLoginTest : public tessaly::testing::SshdSuite<PuttyLoginTest> {
 public:
  static tessaly::testing::Sshd::Options sshd_options() {
    tessaly::testing::Sshd::Options options;
    if (PuttyKeys::get().unavailable().empty()) {
      for (const auto& kind : k_kinds) {
        options.authorized_keys.push_back(PuttyKeys::get().public_line(kind));
      }
    }
    return options;
  }

 protected:
  void SetUp() override {
    if (!PuttyKeys::get().unavailable().empty()) GTEST_SKIP() << PuttyKeys::get().unavailable();
    SshdSuite::SetUp();
  }

  tessaly::testing::TempTree m_tree{"putty-login"};
};

TEST_F(PuttyLoginTest, LogsInWithEveryKindAndVersion) {
  for (const auto& kind : k_kinds) {
    for (const auto& variant : k_variants) {
      const std::string what = fmt::format("{}_{}", kind.name, variant.suffix);
      const std::string key = PuttyKeys::get().ppk(kind, variant).string();
      config::SshConfig identity{s_sshd->user(), {key + ".pub"}, {key}, std::nullopt};
      if (variant.encrypted) identity.private_key_password.emplace(k_pass);
      SshManager manager(std::move(identity), m_tree.path() / "known_hosts");
      auto output = manager.run_command("127.0.0.1", s_sshd->port(), "echo ok");
      ASSERT_TRUE(output) << what << ": "
                          << (std::holds_alternative<SshError>(output.error())
                                  ? std::get<SshError>(output.error()).display()
                                  : "interrupted");
      EXPECT_EQ(output->stdout_bytes, "ok\n") << what;
    }
  }
}

}  // namespace
}  // namespace tessaly::ssh
