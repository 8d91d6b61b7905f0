#include "output/whole_file.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/random.h>
#include <sys/sendfile.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <cstring>

#include "cli/console.hpp"

namespace vdat {
namespace {

constexpr std::string_view kTemporaryPrefix = ".vdat-partial-";
constexpr std::size_t kRandomDigits = 16;

/// 64 bits no other process can guess: a planted name then only costs a retry.
std::uint64_t random_bits() {
  std::uint64_t bits = 0;
  if (::getrandom(&bits, sizeof bits, GRND_NONBLOCK) == sizeof bits) return bits;
  // Without getrandom the name is guessable, never followed (O_EXCL, O_NOFOLLOW).
  static std::atomic<std::uint64_t> counter{0};
  return static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
         (counter++ * 0x9E3779B97F4A7C15u);
}

std::string temporary_name(pid_t pid) {
  return fmt::format("{}{}-{:0{}x}", kTemporaryPrefix, pid, random_bits(), kRandomDigits);
}

/// Links the unnamed file `fd` under `name` in `dir` the way `naming` says;
/// 0 or the errno.
int link_unnamed(int fd, int dir, const char* name, Naming naming) {
  if (naming == Naming::LinkByDescriptor) return ::linkat(fd, "", dir, name, AT_EMPTY_PATH) == 0 ? 0 : errno;
  const std::string path = fmt::format("/proc/self/fd/{}", fd);
  return ::linkat(AT_FDCWD, path.c_str(), dir, name, AT_SYMLINK_FOLLOW) == 0 ? 0 : errno;
}

/// Copies what `from` holds (from its start) to `to`; 0 or the errno.
int copy_file(int from, int to) {
  off_t offset = 0;
  for (;;) {
    const ssize_t copied = ::sendfile(to, from, &offset, std::size_t{1} << 30);
    if (copied == 0) return 0;
    if (copied < 0 && errno != EINTR) return errno;
  }
}

}  // namespace

FileTarget::FileTarget(int dir, bool sync) : dir_(dir), sync_(sync), pid_(::getpid()) {
  if (const char* naming = std::getenv("VDAT_WRITE_NAMING")) {
    if (std::string_view(naming) == "proc") naming_ = Naming::LinkByProcPath;
    if (std::string_view(naming) == "rename") naming_ = Naming::RenameTemporary;
  }
}

WholeFile::WholeFile(FileTarget& target) : target_(target) { open(); }

WholeFile::~WholeFile() { abandon(); }

void WholeFile::open() {
  if (target_.naming_ != Naming::RenameTemporary) {
    // Read and write: should the file turn out unlinkable, it is copied.
    fd_ = ::openat(target_.dir_, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0644);
    if (fd_ >= 0) return;
    // The errors that say the kernel or the file system has no unnamed files.
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != ENOENT && errno != EINVAL) {
      failure_ = WriteFailure{"cannot create a file", errno};
      return;
    }
    target_.naming_ = Naming::RenameTemporary;
  }
  // A name taken (planted there, or left by a run killed outright) is
  // never opened: another is tried.
  constexpr int kTries = 16;
  for (int tries = 0; tries < kTries; ++tries) {
    const SignalsHeld held;
    std::string name = temporary_name(target_.pid_);
    fd_ = ::openat(target_.dir_, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd_ >= 0) {
      temporary_ = std::move(name);
      removal_ = RemovalOnSignal(target_.dir_, temporary_, RemovalOnSignal::Kind::file);
      return;
    }
    if (errno != EEXIST) break;
  }
  failure_ = WriteFailure{"cannot create a file", errno};
}

void WholeFile::abandon() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  if (!temporary_.empty()) {
    const SignalsHeld held;
    ::unlinkat(target_.dir_, temporary_.c_str(), 0);
    removal_.release();
    temporary_.clear();
  }
}

void WholeFile::write(std::span<const std::uint8_t> bytes) {
  if (failure_) return;
  if (const int error = write_all(fd_, bytes); error != 0) failure_ = WriteFailure{"cannot write", error};
}

std::optional<WriteFailure> WholeFile::commit(const std::string& name, bool replacing) {
  const int dir = target_.dir_;
  const auto fail = [&](WriteFailure failure) {
    abandon();
    return failure;
  };
  if (failure_) return fail(*failure_);
  if (target_.sync_ && ::fsync(fd_) != 0) return fail({"cannot write", errno});

  if (temporary_.empty()) {
    // What this cannot remove (a directory, say), the link reports.
    if (replacing) ::unlinkat(dir, name.c_str(), 0);
    int error = link_unnamed(fd_, dir, name.c_str(), target_.naming_);
    if (error == ENOENT && target_.naming_ == Naming::LinkByDescriptor) {  // not allowed to this process
      target_.naming_ = Naming::LinkByProcPath;
      error = link_unnamed(fd_, dir, name.c_str(), target_.naming_);
    }
    if (error == EEXIST) {  // a name made meanwhile
      ::unlinkat(dir, name.c_str(), 0);
      error = link_unnamed(fd_, dir, name.c_str(), target_.naming_);
    }
    if (error == ENOENT) {  // no /proc: the bytes go to a temporary name, then as below
      target_.naming_ = Naming::RenameTemporary;
      const int unnamed = fd_;
      fd_ = -1;
      open();
      if (!failure_) {
        if (const int copy_error = copy_file(unnamed, fd_); copy_error != 0)
          failure_ = WriteFailure{"cannot write", copy_error};
      }
      ::close(unnamed);
      return commit(name, replacing);
    }
    if (error != 0) return fail({"cannot put the file in place", error});
    // A late write error (none on the file systems that make unnamed files):
    // the name goes, so that it never stands for a file that may be partial.
    const int closed = ::close(fd_);
    fd_ = -1;
    if (closed != 0) {
      const int close_error = errno;
      ::unlinkat(dir, name.c_str(), 0);
      return WriteFailure{"cannot write", close_error};
    }
    return std::nullopt;
  }

  const int closed = ::close(fd_);
  fd_ = -1;
  if (closed != 0) return fail({"cannot write", errno});
  // What this cannot remove (a directory, say), the rename reports.
  if (replacing) ::unlinkat(dir, name.c_str(), 0);
  const SignalsHeld held;  // the name the handler would remove is renamed meanwhile
  if (::renameat(dir, temporary_.c_str(), dir, name.c_str()) != 0) {
    return fail({"cannot put the file in place", errno});
  }
  removal_.release();
  temporary_.clear();
  return std::nullopt;
}

std::optional<WriteFailure> write_whole_file(FileTarget& target, const std::string& name,
                                             std::span<const std::uint8_t> bytes, bool replacing) {
  WholeFile file(target);
  file.write(bytes);
  return file.commit(name, replacing);
}

std::optional<pid_t> temporary_name_pid(std::string_view name) {
  if (!name.starts_with(kTemporaryPrefix)) return std::nullopt;
  name.remove_prefix(kTemporaryPrefix.size());
  pid_t pid = 0;
  const auto [end, error] = std::from_chars(name.data(), name.data() + name.size(), pid);
  if (error != std::errc() || pid <= 0 || name.front() == '0') return std::nullopt;
  const std::string_view rest(end, static_cast<std::size_t>(name.data() + name.size() - end));
  if (rest.size() != 1 + kRandomDigits || rest.front() != '-') return std::nullopt;
  for (const char c : rest.substr(1)) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return std::nullopt;
  }
  return pid;
}

}  // namespace vdat
