#pragma once
/// Files written whole or not at all, under a name in a directory: how
/// every vdat command that writes a named file writes it.
///
/// A file is made in the directory without a name (O_TMPFILE) and linked
/// under its final name once all its bytes are written. Where the file
/// system or the process cannot do that, it is made under a temporary name
/// (".vdat-partial-<pid>-<16 random hex digits>", created with O_EXCL and
/// O_NOFOLLOW, so a name planted there, a symbolic link above all, is never
/// opened: another random name is tried) and renamed to its final name once
/// whole. So a final name always holds a whole file, and whatever stood
/// under it before (a file, a hard link, a symbolic link) is replaced,
/// never written through. A failed or abandoned file leaves nothing; so do
/// SIGINT, SIGTERM and SIGHUP while files are written (output/signal_cleanup.hpp
/// removes their temporary names, then ends the process as the signal
/// would). A process killed outright leaves its temporary names behind;
/// temporary_name_pid() recognises them.

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "output/signal_cleanup.hpp"

namespace vdat {

/// What failed while writing a file: the step, in the words vdat reports
/// ("cannot create a file", "cannot write", "cannot put the file in place"),
/// and the errno.
struct WriteFailure {
  std::string_view step;
  int error;
};

/// How a written file gets its final name. A file made without a name
/// and linked under its final name once whole costs one change of the
/// directory's entries where a temporary name costs two (create, rename):
/// against the temporary name, extracting the 100,000-file benchmark archive
/// took 2.9-3.1 s rather than 4.0-4.2 s into a fresh directory and 3.2-3.9 s
/// rather than 4.2-4.6 s over existing files (3 alternating runs each, tar
/// 2.8-3.7 s and 3.0-4.0 s). Where a way is not available, the target moves
/// down the list for the rest of its files.
enum class Naming {
  LinkByDescriptor,  ///< linkat(fd, "", AT_EMPTY_PATH): needs CAP_DAC_READ_SEARCH on older kernels
  LinkByProcPath,    ///< linkat("/proc/self/fd/N", AT_SYMLINK_FOLLOW): needs /proc
  RenameTemporary,   ///< a temporary name, renamed into place
};

/// A directory that whole files are written into. The environment variable
/// VDAT_WRITE_NAMING ("proc" or "rename") starts lower on the Naming list,
/// so that tests reach the fallbacks on systems where the first way works.
class FileTarget {
 public:
  /// `dir` is an open directory, kept open by the caller; `sync` makes each
  /// file's data durable before it is named.
  FileTarget(int dir, bool sync);

  int dir() const { return dir_; }

 private:
  friend class WholeFile;
  int dir_;
  bool sync_;
  pid_t pid_;  ///< this process's, for the temporary names (getpid is a system call)
  Naming naming_ = Naming::LinkByDescriptor;
};

/// One file being written into a FileTarget: written piece by piece, then
/// named; destroyed before commit(), it leaves nothing.
class WholeFile {
 public:
  explicit WholeFile(FileTarget& target);
  WholeFile(const WholeFile&) = delete;
  WholeFile& operator=(const WholeFile&) = delete;
  ~WholeFile();

  /// Appends bytes. After a failure (reported by commit()) the rest is dropped.
  void write(std::span<const std::uint8_t> bytes);
  void write(std::string_view text) {
    write(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
  }

  /// Names the file `name` in the target's directory, removing that name
  /// first when `replacing` (so the name is absent for a moment, never
  /// partial: renaming over a file costs far more than removing it first,
  /// as ext4 flushes the new file's data when a rename replaces one); a
  /// name made meanwhile is replaced too. On failure nothing is left under
  /// the temporary name; what stood under `name` stays, unless the naming
  /// itself failed after removing it.
  std::optional<WriteFailure> commit(const std::string& name, bool replacing);

 private:
  void open();
  void abandon();

  FileTarget& target_;
  int fd_ = -1;
  std::string temporary_;    ///< empty for a file without a name
  RemovalOnSignal removal_;  ///< of the temporary name
  std::optional<WriteFailure> failure_;
};

/// Writes `bytes` to `name` in `target` as a WholeFile.
std::optional<WriteFailure> write_whole_file(FileTarget& target, const std::string& name,
                                             std::span<const std::uint8_t> bytes, bool replacing);

/// The process id in a name of exactly the temporary form; nothing for any
/// other name, however alike (".vdat-partial-notes.txt").
std::optional<pid_t> temporary_name_pid(std::string_view name);

}  // namespace vdat
