// Download + extract of a ~50 MB tar.gz and zip from a loopback server: our install path
// (checksum file, download, SHA-256, extraction, temp + rename) against curl + tar / unzip in
// the same run. Prints the median of each and `ratio: <ours / curl+tar>` over both archives.

#include <archive.h>
#include <archive_entry.h>
#include <httplib.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <random>
#include <thread>

#include "common/timing.h"
#include "commons/executors/tasks/dependency/tool_install.h"
#include "platform/process/run.h"
#include "support/crypto.h"
#include "support/log.h"

namespace {

using namespace tessaly;
using bench::median;
using bench::time_ms;
// Five timed runs per archive kind and per side; the medians of these five are what get printed.
constexpr int k_runs = 5;

// About half-compressible content, so that the archives are near 50 MB.
std::string make_tool(std::size_t size) {
  // A fixed seed gives the same tool bytes on every run, so the archives and their checksums are
  // also the same each time.
  std::mt19937_64 rng(42);
  std::string out;
  out.reserve(size);
  while (out.size() < size) {
    std::uint64_t word = rng();
    // This caps the last chunk at the bytes still needed: for size 10, the first word adds 8 bytes
    // and the second adds min(8, 2) = 2.
    std::size_t n = std::min<std::size_t>(8, size - out.size());
    // When the low two bits are zero (about one word in four), the word is stored as n copies of
    // its top byte, which compresses well; otherwise its raw bytes are stored, which barely
    // compress.
    if ((word & 3) == 0) {
      out.append(n, static_cast<char>(word >> 56));
    } else {
      out.append(reinterpret_cast<const char*>(&word), n);
    }
  }
  return out;
}

std::string make_archive(const std::string& tool, bool zip) {
  struct archive* a = archive_write_new();
  if (zip) {
    archive_write_set_format_zip(a);
  } else {
    archive_write_add_filter_gzip(a);
    archive_write_set_format_pax_restricted(a);
  }
  // The output buffer is fixed in size, so it gets 16 MiB of headroom over the tool for headers
  // and for data that gzip or zip cannot shrink; libarchive reports the bytes written in `used`.
  std::string out(tool.size() + (16 << 20), '\0');
  std::size_t used = 0;
  archive_write_open_memory(a, out.data(), out.size(), &used);
  struct archive_entry* entry = archive_entry_new();
  // The curl side extracts to this same path, so its linux-amd64 directory is removed after each
  // run.
  archive_entry_set_pathname(entry, "linux-amd64/tool");
  archive_entry_set_filetype(entry, AE_IFREG);
  archive_entry_set_perm(entry, 0755);
  archive_entry_set_size(entry, static_cast<la_int64_t>(tool.size()));
  archive_write_header(a, entry);
  archive_write_data(a, tool.data(), tool.size());
  archive_entry_free(entry);
  archive_write_close(a);
  archive_write_free(a);
  // Trims the buffer down to the bytes the archive actually took.
  out.resize(used);
  return out;
}

void run_or_die(const std::string& program, const std::vector<std::string>& args) {
  process::Command command;
  command.program = program;
  command.args = args;
  // Each child may run for up to five minutes; a failure or a nonzero exit ends the whole bench
  // with code 1, so no ratio is ever printed from a broken baseline.
  command.time_limit = std::chrono::minutes(5);
  auto outcome = process::run(command);
  if (!outcome || !outcome->success()) {
    fmt::print(stderr, "{} failed\n", program);
    std::exit(1);
  }
}

}  // namespace

int main() {
  // Logging is off so that stdout carries only the result lines.
  log::set_filter("off");
  ::setenv("NO_PROXY", "127.0.0.1", 1);
  // 57 << 20 is 59,768,832 bytes of tool content.
  const std::string tool = make_tool(57 << 20);
  const std::string tar_gz = make_archive(tool, false);
  const std::string zip = make_archive(tool, true);
  fmt::print("tar_gz_size: {:.1f} MB\nzip_size: {:.1f} MB\n", tar_gz.size() / 1e6,
             zip.size() / 1e6);

  httplib::Server server;
  for (const auto& [path, body] :
       {std::pair<std::string, const std::string*>{"/tool.tar.gz", &tar_gz}, {"/tool.zip", &zip}}) {
    // The handler keeps a pointer, so the archive strings in main must outlive the server, which
    // is stopped before main ends.
    const std::string* content = body;
    server.Get(path, [content](const httplib::Request&, httplib::Response& res) {
      res.set_content(*content, "application/octet-stream");
    });
    std::string sum = sha256_hex(*body) + "  " + path.substr(1) + "\n";
    server.Get(path + ".sha256sum", [sum](const httplib::Request&, httplib::Response& res) {
      res.set_content(sum, "text/plain");
    });
  }
  // Binding before listening gives the port, and so the URL, before the listener thread starts.
  int port = server.bind_to_any_port("127.0.0.1");
  // The jthread joins when main returns, after server.stop() has ended listen_after_bind.
  std::jthread listener([&server] { server.listen_after_bind(); });
  const std::string base = "http://127.0.0.1:" + std::to_string(port);

  // The pid in the name keeps concurrent runs apart; both sides then work in this directory as the
  // current one.
  std::filesystem::path work =
      std::filesystem::temp_directory_path() / ("bench-extract-" + std::to_string(::getpid()));
  std::filesystem::create_directories(work);
  std::filesystem::current_path(work);
  ToolInstallSettings settings;
  // The server speaks plain HTTP only.
  settings.protocols = "http";

  double ours_total = 0;
  double theirs_total = 0;
  for (const char* kind : {"tar_gz", "zip"}) {
    bool is_tar = std::string_view(kind) == "tar_gz";
    std::string url = base + (is_tar ? "/tool.tar.gz" : "/tool.zip");
    // The last field is the checksum URL, so each of our runs also fetches the .sha256sum file and
    // checks the archive against it.
    ToolDependency dependency{ArchiveUrl{url}, "tool", {}, std::nullopt, url + ".sha256sum"};
    std::vector<double> ours;
    std::vector<double> theirs;
    for (int i = 0; i < k_runs; ++i) {
      ours.push_back(time_ms([&] {
        if (auto installed = install_dependency(dependency, settings, {}); !installed) {
          fmt::print(stderr, "install failed: {}\n", installed.error().chain());
          std::exit(1);
        }
      }));
      // Removes the tool we installed so that every install run writes it anew.
      std::filesystem::remove(work / "tool");
      theirs.push_back(time_ms([&] {
        run_or_die("curl", {"-sS", "-o", "download", url});
        if (is_tar) {
          run_or_die("tar", {"xzf", "download"});
        } else {
          run_or_die("unzip", {"-q", "-o", "download"});
        }
      }));
      // Clears what tar or unzip extracted, along with the downloaded file, before the next round.
      std::filesystem::remove_all(work / "linux-amd64");
      std::filesystem::remove(work / "download");
    }
    double ours_ms = median(ours);
    double theirs_ms = median(theirs);
    // The ratio uses the sums of the medians of both kinds: for example, ours 400 + 600 against
    // 500 + 500 gives 1.000.
    ours_total += ours_ms;
    theirs_total += theirs_ms;
    fmt::print("ours_{}: {:.1f} ms\ncurl_{}: {:.1f} ms\n", kind, ours_ms, is_tar ? "tar" : "unzip",
               theirs_ms);
  }
  server.stop();
  // Leaves the work directory before deleting it.
  std::filesystem::current_path("/");
  std::filesystem::remove_all(work);
  fmt::print("ratio: {:.3f}\n", ours_total / theirs_total);
  return 0;
}
