// vdat extract: writes each file's bytes (expanded when compressed) to
// DIR/0xXXXXXXXX.bin, in ascending id order.
//
// Whole files only. Each file is written under a temporary name in DIR
// (".vdat-partial-<pid>-0xXXXXXXXX.bin") and renamed to its final name once
// all its bytes are written and the file is closed without error. So a
// final name always holds a whole file, and whatever stood under that name
// before (a file, a hard link, a symbolic link) is replaced, never written
// through: nothing outside DIR changes. On a failure the temporary file is
// removed and the run stops; the files renamed before it stay. A run that
// was killed leaves its temporary file behind; the next run into the same
// DIR removes it (temporary files of runs still going are left alone).
//
// DIR is created when missing, with its parents. A DIR that is a symbolic
// link to a directory is used; one whose target does not exist, or a DIR
// that exists and is not a directory, is refused with a message.

#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "vennick/dat/file_reader.hpp"

#include "archive_access.hpp"
#include "commands.hpp"
#include "console.hpp"
#include "progress_bar.hpp"

namespace vdat {

namespace {

constexpr std::string_view kExtractCommand = "extract";
constexpr std::string_view kPartialPrefix = ".vdat-partial-";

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

std::string final_name(std::uint32_t id) { return fmt::format("0x{:08X}.bin", id); }

std::string partial_name(std::uint32_t id) {
  return fmt::format("{}{}-{}", kPartialPrefix, ::getpid(), final_name(id));
}

/// Whether a temporary name belongs to a run that is still going (its
/// process exists and is not this one).
bool belongs_to_live_run(std::string_view name) {
  name.remove_prefix(kPartialPrefix.size());
  pid_t pid = 0;
  const auto [end, error] = std::from_chars(name.data(), name.data() + name.size(), pid);
  if (error != std::errc() || end == name.data() + name.size() || *end != '-' || pid <= 0) return false;
  if (pid == ::getpid()) return false;
  return ::kill(pid, 0) == 0 || errno == EPERM;
}

/// Removes the temporary files that interrupted runs left in the directory.
/// Returns how many were removed.
std::size_t remove_leftovers(int dir) {
  const int listing = ::dup(dir);
  if (listing < 0) return 0;
  DIR* stream = ::fdopendir(listing);
  if (stream == nullptr) {
    ::close(listing);
    return 0;
  }
  ::rewinddir(stream);
  std::size_t removed = 0;
  while (const dirent* entry = ::readdir(stream)) {
    const std::string_view name = entry->d_name;
    if (!name.starts_with(kPartialPrefix) || belongs_to_live_run(name)) continue;
    if (::unlinkat(dir, entry->d_name, 0) == 0) ++removed;
  }
  ::closedir(stream);
  return removed;
}

/// What failed while writing one file.
struct WriteFailure {
  std::string_view step;
  int error;
};

/// Writes `bytes` under a temporary name in `dir`, then renames it to
/// `name`. On failure nothing is left under either name (what stood under
/// `name` before stays as it was).
std::optional<WriteFailure> write_whole_file(int dir, std::uint32_t id, std::span<const std::uint8_t> bytes) {
  const std::string partial = partial_name(id);
  const auto fail = [&](std::string_view step, int error) {
    ::unlinkat(dir, partial.c_str(), 0);
    return WriteFailure{step, error};
  };
  FileDescriptor file(
      ::openat(dir, partial.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
  if (file.get() < 0) return WriteFailure{"cannot create a file", errno};
  if (const int error = write_all(file.get(), bytes); error != 0) return fail("cannot write", error);
  if (const int error = file.close(); error != 0) return fail("cannot write", error);
  if (::renameat(dir, partial.c_str(), dir, final_name(id).c_str()) != 0) {
    return fail("cannot put the file in place", errno);
  }
  return std::nullopt;
}

/// Makes sure DIR is a directory (creating it when missing) and opens it.
/// Reports and returns -1 when it cannot.
int open_directory(const std::filesystem::path& directory) {
  struct stat link {};
  const bool exists = ::lstat(directory.c_str(), &link) == 0;
  if (exists && S_ISLNK(link.st_mode)) {
    std::error_code ec;
    const auto target = std::filesystem::read_symlink(directory, ec);
    struct stat followed {};
    if (::stat(directory.c_str(), &followed) != 0) {
      report(kExtractCommand,
             "{} is a symbolic link to {}, which does not exist; create that directory first, or give another DIR",
             shown_path(directory), shown_path(target));
      return -1;
    }
    if (!S_ISDIR(followed.st_mode)) {
      report(kExtractCommand, "{} is a symbolic link to {}, which is not a directory; give a directory as DIR",
             shown_path(directory), shown_path(target));
      return -1;
    }
  } else if (exists) {
    if (!S_ISDIR(link.st_mode)) {
      report(kExtractCommand, "{} exists and is not a directory; give a directory, or a name that does not exist yet",
             shown_path(directory));
      return -1;
    }
  } else {
    std::error_code ec;
    std::filesystem::create_directories(directory, ec);
    if (ec) {
      report(kExtractCommand, "cannot create directory {}: {}", shown_path(directory), ec.message());
      return -1;
    }
  }
  const int dir = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) report(kExtractCommand, "cannot open directory {}: {}", shown_path(directory), std::strerror(errno));
  return dir;
}

}  // namespace

int run_extract(const ExtractOptions& options) {
  const auto db = open_archive(kExtractCommand, options.archive);
  if (!db) return kExitFailure;
  const auto ids = sorted_ids(*db, options.prefix);
  const std::string directory = shown_path(options.directory);

  const FileDescriptor dir(open_directory(options.directory));
  if (dir.get() < 0) return kExitFailure;
  if (const std::size_t removed = remove_leftovers(dir.get()); removed != 0) {
    report(kExtractCommand, "removed {} unfinished file(s) that an interrupted run left in {}", removed, directory);
  }

  ProgressBar bar(ids.size());
  std::size_t written = 0;
  const auto stop = [&](const std::string& reason) {
    bar.finish();
    report(kExtractCommand, "{}; stopped after writing {} of {} file(s) to {} (each of them whole)", reason, written,
           ids.size(), directory);
    return kExitFailure;
  };
  vennick::dat::Bytes bytes;  // one buffer for every file
  vennick::dat::FileReader reader(*db);  // reads ahead where the files lie one after another
  for (const std::uint32_t id : ids) {
    if (auto read = reader.get_file_into(id, bytes); !read) return stop(fetch_failure(id, read.error()));
    if (const auto failure = write_whole_file(dir.get(), id, bytes)) {
      return stop(fmt::format("{} {}: {}", failure->step, shown_path(options.directory / final_name(id)),
                              std::strerror(failure->error)));
    }
    ++written;
    bar.update(written);
  }
  bar.finish();
  report(kExtractCommand, "wrote {} file(s) to {}", written, directory);
  return kExitOk;
}

}  // namespace vdat
