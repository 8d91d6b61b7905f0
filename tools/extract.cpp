// vdat extract: writes each file's bytes (expanded when compressed) to
// DIR/0xXXXXXXXX.bin, in ascending id order.
//
// Names are built from the id alone, and files are created relative to the
// directory opened once, with O_NOFOLLOW: a symbolic link planted under a
// file's name is refused rather than followed, so nothing is written outside
// DIR. The first file that cannot be read or written stops the run; what was
// written before it stays.

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>
#include <system_error>

#include "archive_access.hpp"
#include "commands.hpp"
#include "console.hpp"
#include "progress_bar.hpp"

namespace vdat {

namespace {

constexpr std::string_view kCommand = "extract";

class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  /// Closes now and returns 0 or the errno of close (a late write error).
  int close() {
    const int result = ::close(fd_);
    fd_ = -1;
    return result == 0 ? 0 : errno;
  }

 private:
  int fd_;
};

std::string describe(int error) {
  if (error == ELOOP) return "it is a symbolic link, which is not followed";
  return std::strerror(error);
}

/// Creates or replaces `name` in the directory `dir` with `bytes`. Returns 0 or an errno.
int write_file(int dir, const std::string& name, std::span<const std::uint8_t> bytes) {
  FileDescriptor file(::openat(dir, name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644));
  if (file.get() < 0) return errno;
  if (const int error = write_all(file.get(), bytes); error != 0) return error;
  return file.close();
}

}  // namespace

int run_extract(const ExtractOptions& options) {
  const auto db = open_archive(kCommand, options.archive);
  if (!db) return kExitFailure;
  const auto ids = sorted_ids(*db, options.prefix);
  const std::string directory = options.directory.string();

  std::error_code ec;
  std::filesystem::create_directories(options.directory, ec);
  if (ec) {
    report(kCommand, "cannot create directory {}: {}", directory, ec.message());
    return kExitFailure;
  }
  const FileDescriptor dir(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() < 0) {
    report(kCommand, "cannot open directory {}: {}", directory, std::strerror(errno));
    return kExitFailure;
  }

  ProgressBar bar(ids.size());
  std::size_t written = 0;
  const auto stop = [&](const std::string& reason) {
    bar.finish();
    report(kCommand, "{}; stopped after {} of {} file(s), the files written to {} are kept", reason, written,
           ids.size(), directory);
    return kExitFailure;
  };
  for (const std::uint32_t id : ids) {
    auto bytes = db->get_file(id);
    if (!bytes) return stop(fetch_failure(id, bytes.error()));
    const std::string name = fmt::format("0x{:08X}.bin", id);
    if (const int error = write_file(dir.get(), name, *bytes); error != 0) {
      return stop(fmt::format("cannot write {}: {}", (options.directory / name).string(), describe(error)));
    }
    ++written;
    bar.update(written);
  }
  bar.finish();
  report(kCommand, "wrote {} file(s) to {}", written, directory);
  return kExitOk;
}

}  // namespace vdat
