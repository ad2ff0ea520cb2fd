// FileStore on real files in a private temporary directory per test.

#include "commons/context/store/file_store.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <vector>

#include "commons/context/fixtures.h"
#include "commons/context/install_context.h"
#include "support/files.h"
#include "support/log.h"
#include "support/uuid.h"
#include "testing/hostile_files.h"

namespace tessaly {
namespace {

namespace fs = std::filesystem;
using testing::instant;

// A configuration codec that keeps only the configuration's name: enough to see which
// configuration a load returns. A name "unwritable" fails to serialize.
ConfigCodec name_codec() {
  return ConfigCodec{
      [](const config::Config& config) -> Result<std::string> {
        if (config.settings.name == "unwritable") return Error("cannot write this one");
        return "name: " + config.settings.name + "\n";
      },
      [](std::string_view text) -> Result<config::Config> {
        if (!text.starts_with("name: ")) return Error("not a configuration");
        config::Config config;
        // The text after "name: ", minus its last character, becomes the name, so "name: prod\n"
        // gives "prod": 6 skips the prefix and 7 also drops the newline.
        config.settings.name = std::string(text.substr(6, text.size() - 7));
        return config;
      },
  };
}

config::Config named(std::string name) {
  config::Config config;
  config.settings.name = std::move(name);
  return config;
}

// Returns an empty string after a non-fatal failure when the file cannot be read.
std::string read_text(const fs::path& path) {
  auto text = read_file(path);
  EXPECT_TRUE(text) << text.error().chain();
  return text ? *text : std::string();
}

// An ASSERT in a void helper only returns from the helper; the calling test goes on after
// recording the failure.
void write_text(const fs::path& path, std::string_view text) {
  ASSERT_TRUE(write_file_atomic(path, text));
}

// The mask 07777 keeps the permission, setuid, setgid and sticky bits and drops the file type.
mode_t mode_of(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

// Each test works in its own temporary directory. The state directory is "state" inside it and
// does not exist until a store creates it.
class FileStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto temp = TempDir::create("file-store-");
    ASSERT_TRUE(temp);
    m_temp.emplace(std::move(*temp));
    // Log lines go to m_log so tests can count warnings. The sink captures this, so TearDown
    // resets it.
    log::set_sink([this](std::string_view line) { m_log.emplace_back(line); });
  }
  void TearDown() override { log::reset_for_tests(); }

  fs::path dir() const { return m_temp->path() / "state"; }
  // Every store gets a fixed clock, so modified_at is always the known instant, and uses the name
  // codec for config.yaml.
  FileStore store() const {
    return FileStore(
        dir(), [] { return instant(); }, name_codec());
  }
  InstallContext context(std::string name = "prod") const {
    return InstallContext(named(std::move(name)), dir());
  }
  std::string at(std::string_view name) const { return (dir() / name).string(); }

  std::optional<TempDir> m_temp;
  std::vector<std::string> m_log;
};

// Constructing a store normalises the path, dropping "." but keeping the trailing slash, and
// creates nothing on disk.
TEST_F(FileStoreTest, DebugFormAndDirectoryAreNormalised) {
  const FileStore relative("a/./b/");
  EXPECT_EQ(relative.state_dir(), fs::current_path() / "a/b/");
  EXPECT_EQ(store().debug_string(), "FileStore { state_dir: \"" + dir().string() + "\" }");
  EXPECT_FALSE(fs::exists(dir()));
}

// save writes config.yaml and meta.yaml with the status in progress, and load returns both.
// mark_completed rewrites the status and the current step hashes. After clear, load reports no
// state. Nothing in this sequence logs.
TEST_F(FileStoreTest, LifecycleFromSaveToClear) {
  FileStore s = store();
  InstallContext ctx = context();
  ctx.state = testing::full_meta().data;
  ctx.completed_steps_hashes = {{"vm", std::string(64, 'a')}};
  ASSERT_TRUE(s.save(ctx));
  EXPECT_EQ(read_text(dir() / "config.yaml"), "name: prod\n");

  auto loaded = s.load();
  ASSERT_TRUE(loaded && *loaded) << loaded.error().chain();
  EXPECT_EQ((*loaded)->status, RunStatus::InProgress);
  EXPECT_EQ((*loaded)->modified_at, instant());
  EXPECT_EQ((*loaded)->data, ctx.state);
  EXPECT_EQ((*loaded)->completed_steps_hashes, ctx.completed_steps_hashes);
  EXPECT_EQ((*loaded)->config, ctx.config);

  ctx.completed_steps_hashes.clear();
  ASSERT_TRUE(s.mark_completed(ctx));
  const std::string meta = read_text(dir() / "meta.yaml");
  EXPECT_TRUE(meta.starts_with("status: completed\n")) << meta;
  // Once the step hashes are emptied, the key is left out of the written text entirely.
  EXPECT_EQ(meta.find("completed_steps_hashes"), std::string::npos);

  ASSERT_TRUE(s.clear());
  loaded = s.load();
  ASSERT_TRUE(loaded);
  // load succeeds with an empty optional once the state is cleared; absence is not an error.
  EXPECT_FALSE(*loaded);
  EXPECT_TRUE(m_log.empty());
}

// A umask of 022 alone would give 0755 and 0644. Seeing 0700 and 0600 shows that the store sets
// these modes itself.
TEST_F(FileStoreTest, WritesPrivateModesAndLeavesNoTemporaryFiles) {
  const mode_t old_umask = ::umask(022);
  FileStore s(
      m_temp->path() / "a" / "b", [] { return instant(); }, name_codec());
  InstallContext ctx(named("prod"), s.state_dir());
  // The results are kept in locals so the umask is restored before any ASSERT can return early.
  const bool saved = s.save(ctx).has_value();
  const auto id = s.deployment_id();
  ::umask(old_umask);
  ASSERT_TRUE(saved && id);
  // Both the missing parent "a" and the state directory are created with mode 0700.
  EXPECT_EQ(mode_of(m_temp->path() / "a"), 0700u);
  EXPECT_EQ(mode_of(s.state_dir()), 0700u);
  for (const char* name : {"config.yaml", "meta.yaml", "deployment-id"}) {
    EXPECT_EQ(mode_of(s.state_dir() / name), 0600u) << name;
  }
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(s.state_dir())) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  // Only the three state files remain, so the writes leave no temporary file behind.
  EXPECT_EQ(names, (std::vector<std::string>{"config.yaml", "deployment-id", "meta.yaml"}));
}

// A directory that already exists keeps its mode; the store does not tighten it.
TEST_F(FileStoreTest, ExistingDirectoryKeepsItsMode) {
  fs::create_directories(dir());
  fs::permissions(dir(), fs::perms(0755));
  ASSERT_TRUE(store().save(context()));
  EXPECT_EQ(mode_of(dir()), 0755u);
}

// With no directory there is no state. meta.yaml alone loads without a config. An unparsable
// config.yaml still loads, without a config, and logs one warning. A config.yaml that cannot be
// read at all fails the load.
TEST_F(FileStoreTest, LoadOutcomes) {
  FileStore s = store();
  auto none = s.load();
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
  EXPECT_FALSE(*s.has_state());

  fs::create_directories(dir());
  const std::string minimal = "status: failed\nmodified_at: 2026-12-13T10:00:00Z\ndata: {}\n";
  write_text(dir() / "meta.yaml", minimal);
  auto without_config = s.load();
  ASSERT_TRUE(without_config && *without_config);
  EXPECT_EQ((*without_config)->status, RunStatus::Failed);
  EXPECT_FALSE((*without_config)->config);

  write_text(dir() / "config.yaml", "garbage");
  auto unparsable = s.load();
  ASSERT_TRUE(unparsable && *unparsable);
  EXPECT_FALSE((*unparsable)->config);
  ASSERT_EQ(m_log.size(), 1u);
  EXPECT_NE(m_log[0].find("WARN"), std::string::npos) << m_log[0];
  EXPECT_NE(
      m_log[0].find("Failed to parse config file '" + at("config.yaml") + "': not a configuration"),
      std::string::npos)
      << m_log[0];

  fs::remove(dir() / "config.yaml");
  fs::create_directory(dir() / "config.yaml");
  auto config_dir = s.load();
  ASSERT_FALSE(config_dir);
  EXPECT_EQ(config_dir.error().message(), "Failed to read config file '" + at("config.yaml") + "'");
  // The read failure is kept as a cause beneath this message, not folded into it.
  EXPECT_FALSE(config_dir.error().causes().empty());
}

// has_state reports true when meta.yaml exists, even as a directory, so it checks presence rather
// than whether the file can be read.
TEST_F(FileStoreTest, MetaFileFailures) {
  FileStore s = store();
  fs::create_directories(dir() / "meta.yaml");
  EXPECT_TRUE(*s.has_state());
  auto is_dir = s.load();
  ASSERT_FALSE(is_dir);
  EXPECT_EQ(is_dir.error().chain(),
            "Failed to read meta file '" + at("meta.yaml") + "': Is a directory (os error 21)");
  // The OS error text is part of the message itself, so no separate cause is attached.
  EXPECT_TRUE(is_dir.error().causes().empty());
  auto cleared = s.clear();
  ASSERT_FALSE(cleared);
  EXPECT_TRUE(cleared.error().message().starts_with("Failed to remove '" + at("meta.yaml") + "': "))
      << cleared.error().chain();
  // A failed clear leaves the directory in place.
  EXPECT_TRUE(fs::is_directory(dir() / "meta.yaml"));
  fs::remove(dir() / "meta.yaml");

  // An empty file fails as a parse error, and a byte that is not UTF-8 fails as a read error.
  const std::pair<std::string, std::string> cases[] = {
      {"", "Failed to parse meta file '" + at("meta.yaml") + "': EOF while parsing a value"},
      {"status: \xff\n",
       "Failed to read meta file '" + at("meta.yaml") + "': stream did not contain valid UTF-8"},
  };
  for (const auto& [content, error] : cases) {
    write_text(dir() / "meta.yaml", content);
    EXPECT_TRUE(*s.has_state());
    auto loaded = s.load();
    ASSERT_FALSE(loaded);
    EXPECT_EQ(loaded.error().chain(), error);
  }
}

// A save that fails leaves meta.yaml with its earlier bytes, whether the meta cannot be
// serialized, the config cannot be serialized, or config.yaml cannot be written.
TEST_F(FileStoreTest, FailedWritesKeepThePreviousFiles) {
  FileStore s = store();
  InstallContext ctx = context();
  ASSERT_TRUE(s.save(ctx));
  const std::string meta_before = read_text(dir() / "meta.yaml");

  ctx.state.credentials = ClusterCredentials{{{"h", 22, "u", Password{SecretString("pw")}}}, {}};
  auto password = s.save(ctx);
  ASSERT_FALSE(password);
  EXPECT_EQ(password.error().chain(),
            "Failed to serialize meta.yaml: the enum variant NodeAuthentication::Password cannot "
            "be serialized");
  EXPECT_EQ(read_text(dir() / "meta.yaml"), meta_before);

  ctx.state.credentials.reset();
  ctx.state.kube_api_address = "changed";
  ctx.config = named("unwritable");
  auto unwritable = s.save(ctx);
  ASSERT_FALSE(unwritable);
  // The state changed too, yet meta.yaml is unchanged, so a config serialization failure stops the
  // save before meta.yaml is replaced.
  EXPECT_EQ(unwritable.error().chain(),
            "Failed to serialize config to YAML: cannot write this one");
  EXPECT_EQ(read_text(dir() / "meta.yaml"), meta_before);

  ctx.config = named("prod");
  fs::remove(dir() / "config.yaml");
  fs::create_directory(dir() / "config.yaml");
  auto config_dir = s.save(ctx);
  ASSERT_FALSE(config_dir);
  EXPECT_EQ(config_dir.error().message(),
            "Failed to write config file '" + at("config.yaml") + "'");
  EXPECT_EQ(read_text(dir() / "meta.yaml"), meta_before);
}

// A regular file at the state path makes save fail without touching that file, and deployment_id
// fails when it tries to read through it.
TEST_F(FileStoreTest, StatePathThatIsAFile) {
  write_text(dir(), "not a directory");
  FileStore s = store();
  auto saved = s.save(context());
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().message(), "Failed to create state directory '" + dir().string() + "'");
  auto id = s.deployment_id();
  ASSERT_FALSE(id);
  EXPECT_TRUE(id.error().chain().starts_with("Failed to read deployment id file '"))
      << id.error().chain();
  EXPECT_EQ(read_text(dir()), "not a directory");
}

// Marking needs an existing meta.yaml. Without one, a mark succeeds and writes nothing. clear
// removes only meta.yaml, keeps config.yaml and deployment-id, and succeeds a second time.
TEST_F(FileStoreTest, MarkingWithoutStateWritesNothing) {
  FileStore s = store();
  ASSERT_TRUE(s.mark_failed(context()));
  ASSERT_TRUE(s.mark_completed(context()));
  EXPECT_FALSE(fs::exists(dir()));

  ASSERT_TRUE(s.save(context()));
  ASSERT_TRUE(s.deployment_id());
  ASSERT_TRUE(s.clear());
  ASSERT_TRUE(s.clear());
  ASSERT_TRUE(s.mark_failed(context()));
  EXPECT_FALSE(fs::exists(dir() / "meta.yaml"));
  EXPECT_TRUE(fs::exists(dir() / "config.yaml"));
  EXPECT_TRUE(fs::exists(dir() / "deployment-id"));
}

// Marking changes only the status in meta.yaml. config.yaml keeps the configuration from the
// earlier save, not the one passed to mark_failed.
TEST_F(FileStoreTest, MarkingRewritesOnlyTheStatus) {
  FileStore s = store();
  ASSERT_TRUE(s.save(context("first")));
  ASSERT_TRUE(s.mark_failed(context("second")));
  EXPECT_EQ(read_text(dir() / "config.yaml"), "name: first\n");
  EXPECT_TRUE(read_text(dir() / "meta.yaml").starts_with("status: failed\n"));
}

// The first call creates a 36-character UUID and stores it, and a later call returns the same
// text.
TEST_F(FileStoreTest, DeploymentId) {
  FileStore s = store();
  const fs::path file = dir() / "deployment-id";

  auto created = s.deployment_id();
  ASSERT_TRUE(created) << created.error().chain();
  EXPECT_EQ(created->size(), 36u);
  auto parsed = Uuid::parse(*created);
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->to_string(), *created);
  // The version nibble is 4 and the top two bits of byte 8 are binary 10, which is the layout of a
  // random UUID.
  EXPECT_EQ(parsed->bytes()[6] >> 4, 4);
  EXPECT_EQ(parsed->bytes()[8] >> 6, 2);
  EXPECT_EQ(read_text(file), *created);
  EXPECT_EQ(*s.deployment_id(), *created);

  // Existing content is trimmed of surrounding white space and used as is, even when it is not a
  // UUID, and the file is not rewritten.
  const std::pair<std::string, std::string> kept[] = {{"  id \n", "id"},
                                                      {"not-a-uuid", "not-a-uuid"}};
  for (const auto& [content, id] : kept) {
    write_text(file, content);
    EXPECT_EQ(*s.deployment_id(), id);
    EXPECT_EQ(read_text(file), content);
  }

  // Content made only of white space, including a non-ASCII space, counts as empty and is replaced
  // by a new UUID that is written to the file.
  write_text(file, " \n\t\u3000");
  auto replaced = s.deployment_id();
  ASSERT_TRUE(replaced);
  EXPECT_TRUE(Uuid::parse(*replaced));
  EXPECT_EQ(read_text(file), *replaced);

  // Bytes that are not UTF-8 fail the call and leave the file as it was.
  write_text(file, "\xff\xfe");
  auto not_utf8 = s.deployment_id();
  ASSERT_FALSE(not_utf8);
  EXPECT_EQ(not_utf8.error().chain(), "Failed to read deployment id file '" + file.string() +
                                          "': stream did not contain valid UTF-8");
  EXPECT_EQ(read_text(file), "\xff\xfe");
}

// After trimming, 256 bytes is the longest id that is kept. 257 bytes is replaced, and so is a
// file over 4 KiB even when trimming would leave it short. Each replacement logs one warning
// naming the file.
TEST_F(FileStoreTest, OverlongDeploymentIdIsReplaced) {
  FileStore s = store();
  const fs::path file = dir() / "deployment-id";
  fs::create_directories(dir());
  const std::string longest(256, 'a');
  const std::string warning =
      "WARN  installer_commons::context::store::file_store] The deployment "
      "id in '" +
      file.string() + "' is longer than 256 bytes; a new one replaces it";
  struct Case {
    std::string content;
    bool kept;
  };
  const Case cases[] = {
      {" " + longest + "\n", true},
      {longest + "b", false},
      {std::string(5000, ' ') + "id", false},  // a file over 4 KiB
  };
  for (const auto& c : cases) {
    write_text(file, c.content);
    m_log.clear();
    auto id = s.deployment_id();
    ASSERT_TRUE(id) << id.error().chain();
    if (c.kept) {
      EXPECT_EQ(*id, longest);
      EXPECT_EQ(read_text(file), c.content);
      EXPECT_TRUE(m_log.empty());
      continue;
    }
    EXPECT_TRUE(Uuid::parse(*id)) << id->size();
    EXPECT_EQ(read_text(file), *id);
    ASSERT_EQ(m_log.size(), 1u);
    EXPECT_NE(m_log[0].find(warning), std::string::npos) << m_log[0];
  }

  // Fifty megabytes of NUL bytes are valid UTF-8 and no white space.
  fs::remove(file);
  // 50 << 20 is 52,428,800 bytes. Such a file is replaced like other overlong content and gives a
  // fresh 36-character id.
  testing::make_sparse_file(file, 50 << 20);
  auto id = s.deployment_id();
  ASSERT_TRUE(id) << id.error().chain();
  EXPECT_EQ(id->size(), 36u);
}

// load deletes hour-old ".tmp" leftovers of config.yaml, meta.yaml and deployment-id. It keeps a
// fresh one and the leftovers of other files, such as known_hosts.
TEST_F(FileStoreTest, LoadRemovesStaleTemporariesOfTheStateFiles) {
  fs::create_directories(dir());
  const auto hour_ago = fs::file_time_type::clock::now() - std::chrono::hours(1);
  for (const char* name :
       {"config.yaml.tmpAb3dE9", "meta.yaml.tmpqwerty", "deployment-id.tmp123456",
        "known_hosts.tmpAb3dE9", "config.yaml.tmpYoung1"}) {
    write_text(dir() / name, "x");
    if (std::string_view(name).find("Young") == std::string_view::npos) {
      fs::last_write_time(dir() / name, hour_ago);
    }
  }
  auto loaded = store().load();
  ASSERT_TRUE(loaded && !*loaded);
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir())) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"config.yaml.tmpYoung1", "known_hosts.tmpAb3dE9"}));
}

// A writer killed at an arbitrary point leaves either the previous meta.yaml or the next one.
TEST_F(FileStoreTest, KilledWriterLeavesAWholeFile) {
  ASSERT_TRUE(store().save(context()));
  // Each round forks a child that saves in a loop with kube_api_address sizes of 0 to 300,000
  // bytes in steps of 50,000. The child is killed after 1 ms plus 0.7 ms per round, and the parent
  // must then still load whole state.
  for (int round = 0; round < 20; ++round) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      FileStore s = store();
      InstallContext ctx = context();
      for (int i = 0;; ++i) {
        ctx.state.kube_api_address = std::string(static_cast<std::size_t>(i % 7) * 50'000, 'x');
        // _exit ends the child without running exit handlers, so the parent's test framework state
        // is not torn down from the child.
        if (!s.save(ctx)) ::_exit(1);
      }
    }
    ::usleep(static_cast<useconds_t>(1000 + round * 700));
    ::kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // The child can only end by the signal; a normal exit would mean that a save failed.
    ASSERT_TRUE(WIFSIGNALED(status));
    auto loaded = store().load();
    ASSERT_TRUE(loaded && *loaded) << (loaded ? "no state" : loaded.error().chain());
  }
}

}  // namespace
}  // namespace tessaly
