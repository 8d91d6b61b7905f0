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
  const std::filesystem::path directory = final_path.has_parent_path() ? final_path.parent_path() : ".";
  std::random_device random;
  int error = 0;
  constexpr int kTries = 16;
  for (int tries = 0; tries < kTries; ++tries) {
    const std::uint64_t bits = (std::uint64_t{random()} << 32) | random();
    auto temporary = directory / fmt::format(".vdat-partial-{}-{:016x}", ::getpid(), bits);
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd >= 0) {
      ::close(fd);
      return PartialFile(std::move(temporary), final_path);
    }
    error = errno;
    if (error != EEXIST) break;
  }
  return std::unexpected(fmt::format("cannot create a file in {}: {}", shown_path(directory), std::strerror(error)));
}

PartialFile::PartialFile(PartialFile&& other) noexcept
    : temporary_(std::exchange(other.temporary_, {})), final_(std::move(other.final_)) {}

PartialFile::~PartialFile() {
  if (!temporary_.empty()) ::unlink(temporary_.c_str());
}

std::expected<void, std::string> PartialFile::commit() {
  if (::rename(temporary_.c_str(), final_.c_str()) != 0) {
    const int error = errno;
    return std::unexpected(fmt::format("cannot put the file in place: {}", std::strerror(error)));
  }
  temporary_.clear();
  return {};
}

}  // namespace vdat::exporting
