/*
 * Makes a temporary file, then either renames it into place or unlinks it, naming it relative to
 * an open descriptor of its directory. create() hands the new file to a PartialFile, whose
 * destructor removes it unless commit() succeeded. A non-empty temporary_ marks the object that
 * still has a file to remove. Signals are held while the file and its registration for removal
 * change together.
 */
#include "export/partial_file.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <random>
#include <utility>

#include "cli/console.hpp"

namespace vdat::exporting {

std::expected<PartialFile, std::string> PartialFile::create(const std::filesystem::path& final_path) {
  // A bare name such as out.db has an empty parent path, so the current directory stands in.
  const std::filesystem::path directory = final_path.has_parent_path() ? final_path.parent_path() : ".";
  const auto cannot_create = [&](int error) {
    return std::unexpected(fmt::format("cannot create a file in {}: {}", shown_path(directory), std::strerror(error)));
  };
  const int dir = ::open(directory.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return cannot_create(errno);
  std::random_device random;
  int error = 0;
  constexpr int kTries = 16;
  for (int tries = 0; tries < kTries; ++tries) {
    const std::uint64_t bits = (std::uint64_t{random()} << 32) | random();
    std::string name = fmt::format(".vdat-partial-{}-{:016x}", ::getpid(), bits);
    const SignalsHeld held;  // made and registered as one step
    const int fd = ::openat(dir, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd >= 0) {
      ::close(fd);
      auto temporary = directory / name;
      return PartialFile(dir, std::move(name), std::move(temporary), final_path);
    }
    error = errno;
    // A taken name is the one error that another random name cures, so any other ends the loop at
    // once.
    if (error != EEXIST) break;
  }
  ::close(dir);
  return cannot_create(error);
}

// removal_ is built from the members, as the name parameter is already moved from; this relies on
// dir_ and name_ being declared before it.
PartialFile::PartialFile(int dir, std::string name, std::filesystem::path temporary, std::filesystem::path final_path)
    : dir_(dir),
      name_(std::move(name)),
      temporary_(std::move(temporary)),
      final_(std::move(final_path)),
      removal_(dir_, name_, RemovalOnSignal::Kind::file) {}

// The source is left with dir_ at -1 and an explicitly emptied temporary_, so its destructor
// neither unlinks the file nor closes the descriptor.
PartialFile::PartialFile(PartialFile&& other) noexcept
    : dir_(std::exchange(other.dir_, -1)),
      name_(std::move(other.name_)),
      temporary_(std::exchange(other.temporary_, {})),
      final_(std::move(other.final_)),
      removal_(std::move(other.removal_)) {}

PartialFile::~PartialFile() {
  if (!temporary_.empty()) {
    const SignalsHeld held;
    ::unlinkat(dir_, name_.c_str(), 0);
    removal_.release();
  }
  if (dir_ >= 0) ::close(dir_);
}

std::expected<void, std::string> PartialFile::commit() {
  const SignalsHeld held;  // the name the handler would remove is renamed meanwhile
  if (::renameat(dir_, name_.c_str(), AT_FDCWD, final_.c_str()) != 0) {
    const int error = errno;
    return std::unexpected(fmt::format("cannot put the file in place: {}", std::strerror(error)));
  }
  removal_.release();
  // Tells the destructor that nothing is left to unlink; a failed rename returns earlier and
  // leaves it set.
  temporary_.clear();
  return {};
}

}  // namespace vdat::exporting
