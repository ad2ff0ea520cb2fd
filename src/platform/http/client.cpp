/*
 * Wraps a Transport and stamps the client's Options into each request before handing it over.
 * Bodies and header values sent through send() and perform_batch() are wiped after the transport
 * returns. A download to a file streams its chunks into a temporary PartFile beside the target.
 * That file replaces the target only on an ok response; otherwise it is deleted when the PartFile
 * goes out of scope.
 */
#include "platform/http/client.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "support/secret.h"

namespace tessaly::http {
namespace {

// The temporary file of a download: created beside its target, removed unless committed.
class PartFile {
 public:
  // The name is ".<filename>.XXXXXX" in the target's directory. mkostemp replaces the Xs with a
  // unique suffix and opens the file, and O_CLOEXEC keeps the descriptor out of child processes.
  // Staying in the same directory keeps the later rename on one file system.
  static Result<PartFile> create(const std::filesystem::path& target) {
    const std::filesystem::path dir =
        target.has_parent_path() ? target.parent_path() : std::filesystem::path(".");
    std::string name = (dir / ("." + target.filename().string() + ".XXXXXX")).string();
    const int fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) {
      return Error::from_errno("Failed to create a temporary file for", target.string(), errno);
    }
    return PartFile(std::move(name), fd);
  }
  // The moved-from object gets fd -1, so its destructor neither closes nor unlinks the file now
  // owned here.
  PartFile(PartFile&& other) noexcept
      : m_path(std::move(other.m_path)), m_fd(std::exchange(other.m_fd, -1)) {}
  PartFile(const PartFile&) = delete;
  PartFile& operator=(const PartFile&) = delete;
  PartFile& operator=(PartFile&&) = delete;
  // A PartFile that still holds its descriptor was never committed, so its file is removed.
  ~PartFile() {
    if (m_fd >= 0) {
      ::close(m_fd);
      ::unlink(m_path.c_str());
    }
  }

  Result<void> write(std::string_view data) {
    // write may store fewer bytes than asked, so the loop moves past what was written and retries
    // on EINTR.
    while (!data.empty()) {
      const ssize_t written = ::write(m_fd, data.data(), data.size());
      if (written < 0) {
        if (errno == EINTR) continue;
        return Error::from_errno("Failed to write", m_path, errno);
      }
      data.remove_prefix(static_cast<std::size_t>(written));
    }
    return ok();
  }

  // Gives the file its mode, flushes it and renames it over `target`.
  Result<void> commit(const std::filesystem::path& target, mode_t mode) {
    if (::fchmod(m_fd, mode) != 0) {
      return Error::from_errno("Failed to set the mode of", m_path, errno);
    }
    // The data is flushed before the rename so that it reaches the disk before the file takes the
    // target's name.
    if (::fsync(m_fd) != 0) {
      return Error::from_errno("Failed to flush", m_path, errno);
    }
    // The descriptor becomes -1 before close, so the destructor will not act again and each later
    // failure must unlink the file itself. errno is saved first because unlink may change it.
    if (::close(std::exchange(m_fd, -1)) != 0) {
      const int err = errno;
      ::unlink(m_path.c_str());
      return Error::from_errno("Failed to close", m_path, err);
    }
    if (::rename(m_path.c_str(), target.c_str()) != 0) {
      const int err = errno;
      ::unlink(m_path.c_str());
      return Error::from_errno("Failed to rename into", target.string(), err);
    }
    return ok();
  }

 private:
  PartFile(std::string path, int fd) : m_path(std::move(path)), m_fd(fd) {}
  std::string m_path;
  int m_fd;
};

// Bodies and header values may carry secrets (a Secret's data, a bearer token).
void wipe(Request& request) {
  secure_wipe(request.body);
  for (Header& header : request.headers) secure_wipe(header.value);
}

}  // namespace

Transport& default_transport() {
  // A function-local static is built on first use, and C++ makes that initialisation thread-safe.
  static CurlTransport transport;
  return transport;
}

Result<Response> Client::perform(Request request, const Receiver& receiver,
                                 std::stop_token stop) const {
  // The client's Options replace whatever options the caller's request held.
  request.options = m_options;
  return m_transport->perform(request, receiver, std::move(stop));
}

Result<Response> Client::get(std::string_view url, std::vector<Header> headers,
                             std::stop_token stop) const {
  return perform(Request{.url = std::string(url), .headers = std::move(headers)}, Receiver{},
                 std::move(stop));
}

Result<Response> Client::post_json(std::string_view url, const nlohmann::json& body,
                                   std::vector<Header> headers, std::stop_token stop) const {
  return send(Method::Post, url, body.dump(), "application/json", std::move(headers),
              std::move(stop));
}

Result<Response> Client::send(Method method, std::string_view url, std::string body,
                              std::string_view content_type, std::vector<Header> headers,
                              std::stop_token stop) const {
  // Content-Type is appended after the caller's headers.
  if (!content_type.empty()) headers.push_back(Header{"Content-Type", std::string(content_type)});
  Request request{.method = method,
                  .url = std::string(url),
                  .headers = std::move(headers),
                  .body = std::move(body),
                  .options = m_options};
  Result<Response> response = m_transport->perform(request, Receiver{}, std::move(stop));
  // The request is wiped whether or not the exchange succeeded, once the transport is done with
  // it.
  wipe(request);
  return response;
}

Result<void> Client::perform_batch(std::vector<Request> requests, const BatchCallback& on_each,
                                   std::stop_token stop) const {
  // Every request in the batch gets the same client Options, and all of them are wiped after the
  // whole batch returns.
  for (Request& request : requests) request.options = m_options;
  Result<void> done = m_transport->perform_batch(requests, on_each, std::move(stop));
  for (Request& request : requests) wipe(request);
  return done;
}

Result<Response> Client::download(std::string_view url, BodySink sink, ProgressCallback progress,
                                  std::stop_token stop) const {
  return perform(Request{.url = std::string(url)},
                 Receiver{.sink = std::move(sink), .progress = std::move(progress)},
                 std::move(stop));
}

Result<Response> Client::download_to_file(std::string_view url, const std::filesystem::path& target,
                                          mode_t mode, ProgressCallback progress,
                                          std::stop_token stop) const {
  // The sink lambda holds part by reference. part lives until this function returns, which is
  // after download() has returned.
  TRY_ASSIGN(PartFile part, PartFile::create(target));
  TRY_ASSIGN(Response response,
             download(
                 url, [&part](std::string_view chunk) { return part.write(chunk); },
                 std::move(progress), std::move(stop)));
  // A response that is not ok is returned without a commit, so part's destructor deletes the
  // temporary file. If commit fails, it has either unlinked the file already or left it to that
  // destructor.
  if (response.ok()) {
    TRY(part.commit(target, mode), "Failed to save the download from '{}'", url);
  }
  return response;
}

}  // namespace tessaly::http
