// SshManager without a network: the key cell, key errors, the agent slot.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <thread>

#include "commons/ssh/ssh_manager.h"
#include "test_keys.h"
#include "testing/hostile_files.h"
#include "testing/sshd_fixture.h"

namespace tessaly::ssh {
namespace {

namespace fs = std::filesystem;

config::SshConfig identity_for(const std::string& path, const char* passphrase = nullptr) {
  config::SshConfig identity{"user", {path + ".pub"}, {path}, std::nullopt};
  if (passphrase != nullptr) identity.private_key_password.emplace(passphrase);
  return identity;
}

// A key reader that counts its calls and is slow enough for callers to overlap.
struct CountingReader {
  std::shared_ptr<std::atomic<int>> calls = std::make_shared<std::atomic<int>>(0);
  SshManager::KeyReader reader() const {
    return [calls = calls](const fs::path& path) {
      ++*calls;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      return read_key_file(path);
    };
  }
};

TEST(ManagerKeyTest, TwoFirstCallersShareOneRead) {
  CountingReader counter;
  SshManager::Settings settings;
  settings.key_reader = counter.reader();
  SshManager manager(identity_for(test_keys::key_path("ed25519")), "kh", settings);
  const LoadedKey* seen[2] = {nullptr, nullptr};
  {
    std::jthread a([&] { seen[0] = *manager.load_key(); });
    std::jthread b([&] { seen[1] = *manager.load_key(); });
  }
  EXPECT_EQ(*counter.calls, 1);
  EXPECT_EQ(seen[0], seen[1]);
  EXPECT_EQ(*manager.load_key(), seen[0]);
  EXPECT_EQ(*counter.calls, 1);
}

TEST(ManagerKeyTest, FailuresAreNotCached) {
  tessaly::testing::TempTree tree;
  const fs::path path = tree.path() / "id";
  SshManager manager(identity_for(path.string()), "kh");
  auto missing = manager.load_key();
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), SshError::key_not_found(path));
  tessaly::testing::write_text(path, test_keys::key_text("ecdsa256"));
  auto loaded = manager.load_key();
  ASSERT_TRUE(loaded);
  EXPECT_EQ((*loaded)->key().fingerprint(), test_keys::fingerprint("ecdsa256"));
}

TEST(ManagerKeyTest, BadKeyFilesGiveClearErrors) {
  tessaly::testing::TempTree tree;
  tessaly::testing::write_text(tree.path() / "latin1", "\xe9t\xe9\n");
  tessaly::testing::write_text(tree.path() / "big", std::string(k_max_key_file_size + 1, 'k'));
  const fs::path fifo = tree.path() / "fifo";
  tessaly::testing::make_fifo(fifo);
  struct Case {
    std::string path;
    SshError expected;
  };
  const Case cases[] = {
      {"", SshError::key_not_found("")},
      {tree.path().string(), SshError::key_format("Is a directory (os error 21)")},
      {(tree.path() / "latin1").string(),
       SshError::key_format("stream did not contain valid UTF-8")},
      {(tree.path() / "big").string(), SshError::key_format("key file too large")},
      {fifo.string(), SshError::key_format("not a regular file (a FIFO)")},
      {"/dev/zero", SshError::key_format("not a regular file (a character device)")},
  };
  for (const auto& c : cases) {
    SshManager manager(identity_for(c.path), "kh");
    auto key = tessaly::testing::with_fifo_deadline(fifo, [&] { return manager.load_key(); });
    ASSERT_FALSE(key) << c.path;
    EXPECT_EQ(key.error(), c.expected) << c.path;
  }
}

TEST(ManagerKeyTest, WithoutIdentityNothingIsTouched) {
  CountingReader counter;
  SshManager::Settings settings;
  settings.key_reader = counter.reader();
  SshManager manager(std::nullopt, "kh", settings);
  const SshError expected = SshError::connect("SshManager has no SSH identity configured");
  EXPECT_EQ(manager.load_key().error(), expected);
  EXPECT_EQ(manager.start_agent().error(), expected);
  auto output = manager.run_command("127.0.0.1", 22, "true");
  ASSERT_FALSE(output);
  EXPECT_EQ(std::get<SshError>(output.error()), expected);
  EXPECT_EQ(*counter.calls, 0);
}

TEST(ManagerKeyTest, ClassifiesDecoderMessagesBySubstring) {
  for (const auto& [text, kind] : {std::pair{"Bad MAC", SshError::Kind::KeyDecrypt},
                                   {"machine readable", SshError::Kind::KeyDecrypt},
                                   {"PASSPHRASE missing", SshError::Kind::KeyDecrypt},
                                   {"libcrypto failure", SshError::Kind::KeyDecrypt},
                                   {"Could not read key", SshError::Kind::KeyFormat}}) {
    const SshError error = classify_key_error(text);
    EXPECT_EQ(error.kind(), kind) << text;
    EXPECT_EQ(error.text(), text);
  }
}

TEST(ManagerAgentTest, StartsOnceStopsAndCleansUp) {
  tessaly::testing::TempTree base;
  CountingReader counter;
  SshManager::Settings settings;
  settings.key_reader = counter.reader();
  settings.agent_base_dir = base.path();
  auto manager =
      std::make_unique<SshManager>(identity_for(test_keys::key_path("rsa")), "kh", settings);
  auto first = manager->start_agent();
  ASSERT_TRUE(first) << first.error().display();
  auto second = manager->start_agent();
  ASSERT_TRUE(second);
  EXPECT_EQ(*first, *second);
  EXPECT_EQ(*counter.calls, 1);
  struct stat info {};
  ASSERT_EQ(::stat(first->c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  manager->stop_agent();
  EXPECT_FALSE(fs::exists(first->parent_path()));
  manager->stop_agent();  // nothing running: nothing happens

  auto third = manager->start_agent();
  ASSERT_TRUE(third);
  EXPECT_NE(*third, *first);
  manager.reset();
  EXPECT_TRUE(fs::is_empty(base.path()));
}

// The start's errors, and the check that predicts them (run first, it starts nothing) gives the
// same error and tells a PuTTY file apart.
TEST(ManagerAgentTest, AgentKeyErrors) {
  tessaly::testing::TempTree base;
  struct Case {
    std::string key;
    const char* passphrase;
    std::optional<SshError::Kind> expected;  // nullopt: starts
    const char* text;
    bool putty = false;
  };
  const Case cases[] = {
      {"ed25519_enc", nullptr, SshError::Kind::KeyDecrypt, "encrypted key requires a passphrase"},
      {"ed25519_enc", "wrong", SshError::Kind::KeyFormat, nullptr},
      {"ed25519_enc", "test-pass", std::nullopt, nullptr},
      {"ed25519", "unused", std::nullopt, nullptr},
      {"rsa_pkcs8", nullptr, SshError::Kind::KeyFormat, "Could not read key"},
      {"ed25519_ppk", nullptr, SshError::Kind::KeyFormat, "Could not read key", true},
      {"missing", nullptr, SshError::Kind::KeyNotFound, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    SshManager::Settings settings;
    settings.agent_base_dir = base.path();
    SshManager manager(identity_for(test_keys::key_path(c.key), c.passphrase), "kh", settings);
    const std::optional<AgentKeyRefusal> refused = manager.check_agent_key();
    EXPECT_TRUE(fs::is_empty(base.path()));
    auto started = manager.start_agent();
    if (!c.expected) {
      EXPECT_TRUE(started);
      EXPECT_FALSE(refused.has_value());
      continue;
    }
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error().kind(), *c.expected);
    if (c.text != nullptr) {
      EXPECT_EQ(started.error().text(), c.text);
    }
    ASSERT_TRUE(refused.has_value());
    EXPECT_EQ(refused->error, started.error());
    EXPECT_EQ(refused->putty_file, c.putty);
    EXPECT_TRUE(fs::is_empty(base.path()));
  }
  EXPECT_FALSE(SshManager(std::nullopt, "kh").check_agent_key().has_value());
}

}  // namespace
}  // namespace tessaly::ssh
