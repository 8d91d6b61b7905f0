#pragma once
/// A file that another library writes by its name (the SQLite database),
/// made under a temporary name beside its final one and renamed there once
/// whole: the final name never holds a partial file.
///
/// The temporary name has the form of output/whole_file.hpp's
/// (".vdat-partial-<pid>-<16 random hex digits>", so temporary_name_pid
/// recognises it) and is created empty with O_EXCL and O_NOFOLLOW: a name
/// planted there, a symbolic link above all, is never opened; another
/// random name is tried. Destroyed before commit(), it removes what it
/// made; so do SIGINT, SIGTERM and SIGHUP meanwhile, where the program
/// installed their handler (output/signal_cleanup.hpp).

#include <expected>
#include <filesystem>
#include <string>

#include "output/signal_cleanup.hpp"

namespace vdat::exporting {

class PartialFile {
 public:
  /// Creates the temporary file in the directory of `final_path`; fails
  /// with "cannot create a file in DIR: <reason>".
  static std::expected<PartialFile, std::string> create(const std::filesystem::path& final_path);

  PartialFile(PartialFile&& other) noexcept;
  PartialFile& operator=(PartialFile&&) = delete;
  PartialFile(const PartialFile&) = delete;
  PartialFile& operator=(const PartialFile&) = delete;
  ~PartialFile();

  /// The temporary path, for the library that writes it.
  const std::filesystem::path& path() const { return temporary_; }

  /// Renames the file to its final name, replacing what stood there; fails
  /// with "cannot put the file in place: <reason>" (and removes it).
  std::expected<void, std::string> commit();

 private:
  PartialFile(int dir, std::string name, std::filesystem::path temporary, std::filesystem::path final_path);

  int dir_ = -1;                     ///< the directory, open: the handler removes the name in it
  std::string name_;                 ///< the temporary name in dir_
  std::filesystem::path temporary_;  ///< empty once committed or moved from
  std::filesystem::path final_;
  RemovalOnSignal removal_;
};

}  // namespace vdat::exporting
