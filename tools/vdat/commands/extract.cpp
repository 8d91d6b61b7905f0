// vdat extract: writes each file's bytes (expanded when compressed) to
// DIR/0xXXXXXXXX.bin, in ascending id order.
//
// Whole files only. A file is read whole (a compressed stream that stops
// short of the size its prefix declares is a failure, as an unreadable
// block is), then written to a file with no name in DIR (O_TMPFILE) and
// linked under its final name once all its bytes are written; where the
// system cannot do that, it is written under a temporary name
// (".vdat-partial-<pid>-0xXXXXXXXX.bin") and renamed to its final name once
// all its bytes are written and the file is closed without error. So a
// final name always holds a whole file, and whatever stood under that name
// before (a file, a hard link, a symbolic link) is replaced, never written
// through: nothing outside DIR changes. A name that stood in DIR when the
// run began is removed just before the new file is linked or renamed to it
// (so the name is absent for a moment, never partial): renaming over a file
// costs far more here than removing it first (ext4 flushes the new file's
// data when a rename replaces one). On a failure the temporary file is
// removed and the run stops; the files renamed before it stay. With
// --keep-going the failure is reported and the run goes on with the next
// file, writing every file it can, and exits 1 at the end. SIGINT,
// SIGTERM and SIGHUP remove the file being written before the process ends
// as the signal would end it; SIGXFSZ (a file-size limit) is ignored, so
// that the write fails with the usual "cannot write" message. A run killed
// outright leaves its temporary file behind; the next run into the same DIR
// removes it. Only names of exactly the temporary form, whose process is
// gone, count as leftovers: a user's ".vdat-partial-notes.txt" stays, and
// so do the temporary files of runs still going.
//
// With --sync, each file's data reaches the disk before its rename, and
// DIR's entries before the run reports success: a crash of the machine then
// leaves whole files or none, not empty ones under final names.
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

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "archive/archive_access.hpp"
#include "cli/command.hpp"
#include "cli/console.hpp"
#include "cli/progress_bar.hpp"
#include "vennick/dat/chain_overlap.hpp"
#include "vennick/dat/file_reader.hpp"

namespace vdat {

struct ExtractOptions {
  std::filesystem::path archive;
  std::filesystem::path directory;
  std::optional<IdPrefix> prefix;
  bool sync = false;           ///< fsync each file before its rename, and DIR at the end
  bool keep_going = false;     ///< report a file that fails and go on; exit 1 at the end
  bool allow_overlap = false;  ///< write every file even when the entries' chains add up past the archive
};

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

std::string partial_name(pid_t pid, std::uint32_t id) {
  return fmt::format("{}{}-{}", kPartialPrefix, pid, final_name(id));
}

/// The id in a name of exactly the form final_name() makes ("0xXXXXXXXX.bin",
/// upper-case hex); nothing for any other name.
std::optional<std::uint32_t> final_name_id(std::string_view name) {
  if (name.size() != 14 || !name.starts_with("0x") || !name.ends_with(".bin")) return std::nullopt;
  std::uint32_t id = 0;
  for (const char c : name.substr(2, 8)) {
    if (c >= '0' && c <= '9') {
      id = id * 16 + static_cast<std::uint32_t>(c - '0');
    } else if (c >= 'A' && c <= 'F') {
      id = id * 16 + static_cast<std::uint32_t>(c - 'A' + 10);
    } else {
      return std::nullopt;
    }
  }
  return id;
}

/// The process id in a name of exactly the form partial_name() makes
/// (".vdat-partial-<pid>-0xXXXXXXXX.bin", upper-case hex); nothing for any
/// other name, however alike.
std::optional<pid_t> partial_name_pid(std::string_view name) {
  if (!name.starts_with(kPartialPrefix)) return std::nullopt;
  name.remove_prefix(kPartialPrefix.size());
  pid_t pid = 0;
  const auto [end, error] = std::from_chars(name.data(), name.data() + name.size(), pid);
  if (error != std::errc() || pid <= 0 || name.front() == '0') return std::nullopt;
  const std::string_view rest(end, static_cast<std::size_t>(name.data() + name.size() - end));
  // "-0x" + 8 digits + ".bin"
  if (rest.size() != 15 || !rest.starts_with("-0x") || !rest.ends_with(".bin")) return std::nullopt;
  for (const char c : rest.substr(3, 8)) {
    if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) return std::nullopt;
  }
  return pid;
}

/// Whether the process that made a temporary name is gone (so the name is
/// a leftover of an interrupted run, not a file being written).
bool run_is_gone(pid_t pid) { return pid != ::getpid() && ::kill(pid, 0) != 0 && errno == ESRCH; }

/// The temporary file being written, for the signal handler: SIGINT,
/// SIGTERM and SIGHUP remove it, then end the process as the signal would.
/// The handler reads only these, and calls only async-signal-safe functions.
struct InterruptedWrite {
  static inline volatile sig_atomic_t active = 0;
  static inline int dir = -1;
  static inline char name[64] = {};

  static void begin(int directory, const std::string& partial) {
    active = 0;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    dir = directory;
    const std::size_t n = std::min(partial.size(), sizeof name - 1);
    std::memcpy(name, partial.data(), n);
    name[n] = '\0';
    std::atomic_signal_fence(std::memory_order_seq_cst);
    active = 1;
  }
  static void end() { active = 0; }

  static void on_signal(int signal_number) {
    if (active != 0) ::unlinkat(dir, name, 0);
    ::signal(signal_number, SIG_DFL);
    ::raise(signal_number);
  }

  /// Installs the handlers for the rest of the run.
  static void install() {
    struct sigaction action {};
    action.sa_handler = &on_signal;
    sigemptyset(&action.sa_mask);
    for (const int signal_number : {SIGINT, SIGTERM, SIGHUP}) ::sigaction(signal_number, &action, nullptr);
    ::signal(SIGXFSZ, SIG_IGN);
  }
};

/// What DIR held when the run began.
struct DirectoryScan {
  std::size_t leftovers_removed = 0;    ///< temporary files of interrupted runs, now removed
  std::vector<std::uint32_t> existing;  ///< ids whose final name stands in DIR, ascending

  bool exists(std::uint32_t id) const { return std::binary_search(existing.begin(), existing.end(), id); }
};

/// Reads DIR once: removes the temporary files that interrupted runs left,
/// and notes the final names already there (to be removed before their
/// rename). A name missed here (listing failed, or made later) is still
/// replaced by the rename, only more slowly.
DirectoryScan scan_directory(int dir) {
  DirectoryScan scan;
  const int listing = ::dup(dir);
  if (listing < 0) return scan;
  DIR* stream = ::fdopendir(listing);
  if (stream == nullptr) {
    ::close(listing);
    return scan;
  }
  ::rewinddir(stream);
  while (const dirent* entry = ::readdir(stream)) {
    const std::string_view name = entry->d_name;
    if (const auto id = final_name_id(name)) {
      scan.existing.push_back(*id);
      continue;
    }
    const auto pid = partial_name_pid(name);
    if (!pid || !run_is_gone(*pid)) continue;
    if (::unlinkat(dir, entry->d_name, 0) == 0) ++scan.leftovers_removed;
  }
  ::closedir(stream);
  std::sort(scan.existing.begin(), scan.existing.end());
  return scan;
}

/// What failed while writing one file.
struct WriteFailure {
  std::string_view step;
  int error;
};

/// How a written file gets its final name. A file made without a name
/// (O_TMPFILE) and linked under its final name once whole costs one change
/// of DIR's entries where a temporary name costs two (create, rename):
/// against the temporary name, extracting the 100,000-file benchmark archive
/// took 2.9-3.1 s rather than 4.0-4.2 s into a fresh directory and 3.2-3.9 s
/// rather than 4.2-4.6 s over existing files (3 alternating runs each, tar
/// 2.8-3.7 s and 3.0-4.0 s). Where the file system or the process cannot do
/// that, the run falls back to the temporary name for the rest of its files.
enum class Naming {
  LinkByDescriptor,  ///< linkat(fd, "", AT_EMPTY_PATH): needs CAP_DAC_READ_SEARCH on older kernels
  LinkByProcPath,    ///< linkat("/proc/self/fd/N", AT_SYMLINK_FOLLOW): needs /proc
  RenameTemporary,   ///< a ".vdat-partial-..." name, renamed into place
};

/// Where and how files are written: one per run.
struct Target {
  int dir = -1;
  pid_t pid = 0;  ///< this process's, for the temporary names (taken once: getpid is a system call)
  bool sync = false;
  Naming naming = Naming::LinkByDescriptor;  ///< moves down the list when a way is not available
};

/// Writes `bytes` under a temporary name in `target.dir`, then renames it
/// to the id's final name, removing that name first when `replacing` (see
/// the top of this file). On failure nothing is left under the temporary
/// name; what stood under the final name stays, unless the rename itself
/// failed after removing it.
std::optional<WriteFailure> write_renamed(const Target& target, std::uint32_t id, std::span<const std::uint8_t> bytes,
                                          bool replacing) {
  const int dir = target.dir;
  const std::string partial = partial_name(target.pid, id);
  InterruptedWrite::begin(dir, partial);
  const auto fail = [&](std::string_view step, int error) {
    ::unlinkat(dir, partial.c_str(), 0);
    InterruptedWrite::end();
    return WriteFailure{step, error};
  };
  FileDescriptor file(::openat(dir, partial.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
  if (file.get() < 0) {
    const int error = errno;
    InterruptedWrite::end();
    return WriteFailure{"cannot create a file", error};
  }
  if (const int error = write_all(file.get(), bytes); error != 0) return fail("cannot write", error);
  if (target.sync && ::fsync(file.get()) != 0) return fail("cannot write", errno);
  if (const int error = file.close(); error != 0) return fail("cannot write", error);
  const std::string name = final_name(id);
  // What this cannot remove (a directory, say), the rename reports.
  if (replacing) ::unlinkat(dir, name.c_str(), 0);
  if (::renameat(dir, partial.c_str(), dir, name.c_str()) != 0) {
    return fail("cannot put the file in place", errno);
  }
  InterruptedWrite::end();
  return std::nullopt;
}

/// Links the unnamed file `fd` under `name` in `dir` the way `naming` says;
/// 0 or the errno.
int link_unnamed(int fd, int dir, const char* name, Naming naming) {
  if (naming == Naming::LinkByDescriptor) return ::linkat(fd, "", dir, name, AT_EMPTY_PATH) == 0 ? 0 : errno;
  const std::string path = fmt::format("/proc/self/fd/{}", fd);
  return ::linkat(AT_FDCWD, path.c_str(), dir, name, AT_SYMLINK_FOLLOW) == 0 ? 0 : errno;
}

/// Writes `bytes` to a file with no name in `target.dir` and links it under
/// the id's final name once whole, removing that name first when
/// `replacing`. An interrupted or failed write leaves nothing: the kernel
/// frees a file that never got a name. Falls back to write_renamed (for
/// this file and the rest of the run) where no unnamed file can be made or linked.
std::optional<WriteFailure> write_whole_file(Target& target, std::uint32_t id, std::span<const std::uint8_t> bytes,
                                             bool replacing) {
  if (target.naming == Naming::RenameTemporary) return write_renamed(target, id, bytes, replacing);
  FileDescriptor file(::openat(target.dir, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0644));
  if (file.get() < 0) {
    // The errors that say the kernel or the file system has no unnamed files.
    if (errno == EOPNOTSUPP || errno == EISDIR || errno == ENOENT || errno == EINVAL) {
      target.naming = Naming::RenameTemporary;
      return write_renamed(target, id, bytes, replacing);
    }
    return WriteFailure{"cannot create a file", errno};
  }
  if (const int error = write_all(file.get(), bytes); error != 0) return WriteFailure{"cannot write", error};
  if (target.sync && ::fsync(file.get()) != 0) return WriteFailure{"cannot write", errno};
  const std::string name = final_name(id);
  // What this cannot remove (a directory, say), the link reports.
  if (replacing) ::unlinkat(target.dir, name.c_str(), 0);
  int error = link_unnamed(file.get(), target.dir, name.c_str(), target.naming);
  if (error == ENOENT && target.naming == Naming::LinkByDescriptor) {  // not allowed to this process
    target.naming = Naming::LinkByProcPath;
    error = link_unnamed(file.get(), target.dir, name.c_str(), target.naming);
  }
  if (error == EEXIST) {  // a name made since DIR was read
    ::unlinkat(target.dir, name.c_str(), 0);
    error = link_unnamed(file.get(), target.dir, name.c_str(), target.naming);
  }
  if (error == ENOENT) {  // no /proc
    target.naming = Naming::RenameTemporary;
    return write_renamed(target, id, bytes, replacing);
  }
  if (error != 0) return WriteFailure{"cannot put the file in place", error};
  // A late write error (none on the file systems that make unnamed files):
  // the name goes, so that it never stands for a file that may be partial.
  if (const int close_error = file.close(); close_error != 0) {
    ::unlinkat(target.dir, name.c_str(), 0);
    return WriteFailure{"cannot write", close_error};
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
  // Entries pointed at one chain would each be written in full: a small
  // archive could fill a disk. What every entry holds is bounded by the
  // archive's size unless the chains overlap, so that is checked first.
  if (const auto overlap = find_chain_overlap(*db); overlap.exceeds_archive() && !options.allow_overlap) {
    report(kExtractCommand,
           "the entries' block chains overlap: writing every file would read {} bytes of an archive of {}; nothing "
           "was written (--allow-overlap writes them all the same)",
           overlap.stored_bytes, overlap.archive_size);
    return kExitFailure;
  }
  const auto ids = sorted_ids(*db, options.prefix);
  const std::string directory = shown_path(options.directory);

  const FileDescriptor dir(open_directory(options.directory));
  if (dir.get() < 0) return kExitFailure;
  const DirectoryScan scan = scan_directory(dir.get());
  if (scan.leftovers_removed != 0) {
    report(kExtractCommand, "removed {} unfinished file(s) that an interrupted run left in {}", scan.leftovers_removed,
           directory);
  }
  Target target{.dir = dir.get(), .pid = ::getpid(), .sync = options.sync};
  // The fallbacks, for the tests on systems where the first way works.
  if (const char* naming = std::getenv("VDAT_EXTRACT_NAMING")) {
    if (std::string_view(naming) == "proc") target.naming = Naming::LinkByProcPath;
    if (std::string_view(naming) == "rename") target.naming = Naming::RenameTemporary;
  }

  InterruptedWrite::install();
  ProgressBar bar(ids.size());
  std::size_t written = 0;
  const auto stop = [&](const std::string& reason) {
    bar.finish();
    report(kExtractCommand, "{}; stopped after writing {} of {} file(s) to {} (each of them whole)", reason, written,
           ids.size(), directory);
    return kExitFailure;
  };
  std::size_t failed = 0;
  vennick::dat::FileReader reader(*db);  // reads ahead where ascending ids lie in storage order
  vennick::dat::Bytes bytes;             // one buffer for every file
  for (const std::uint32_t id : ids) {
    std::string problem;
    if (auto read = read_whole_file(reader, id, bytes); !read) {
      problem = std::move(read.error());
    } else if (const auto failure = write_whole_file(target, id, bytes, scan.exists(id))) {
      problem = fmt::format("{} {}: {}", failure->step, shown_path(options.directory / final_name(id)),
                            std::strerror(failure->error));
    } else {
      ++written;
      bar.update(written + failed);
      continue;
    }
    if (!options.keep_going) return stop(problem);
    bar.message(fmt::format("vdat {}: {}\n", kExtractCommand, problem));
    ++failed;
    bar.update(written + failed);
  }
  if (options.sync && ::fsync(dir.get()) != 0) {
    return stop(fmt::format("cannot write the entries of {}: {}", directory, std::strerror(errno)));
  }
  bar.finish();
  if (failed != 0) {
    report(kExtractCommand, "wrote {} of {} file(s) to {} (each of them whole); {} could not be read whole or written",
           written, ids.size(), directory, failed);
    return kExitFailure;
  }
  report(kExtractCommand, "wrote {} file(s) to {}", written, directory);
  return kExitOk;
}

namespace {
const bool extract_registered = register_command(
    {"extract",
     "Write every file to DIR/0xXXXXXXXX.bin, whole files only; stops at the first that fails, unless --keep-going", 40,
     [](CLI::App& cmd) -> CommandRun {
       auto options = std::make_shared<ExtractOptions>();
       auto archive = std::make_shared<std::string>();
       auto directory = std::make_shared<std::string>();
       auto prefix = std::make_shared<std::string>();
       add_archive(cmd, *archive);
       cmd.add_option("DIR", *directory, "Directory to write into (created when missing)")->required();
       add_prefix(cmd, *prefix);
       cmd.add_flag("--sync", options->sync,
                    "Make each file's data durable before it is renamed into place (slower: one fsync per file)");
       cmd.add_flag("--allow-overlap", options->allow_overlap,
                    "Write every file even when the entries' chains overlap past the archive's size (the output may "
                    "then be many times the archive)");
       cmd.add_flag("-k,--keep-going", options->keep_going,
                    "Report a file that cannot be read whole or written, and go on with the next; exit 1 at the end");
       cmd.footer(
           "Each file is written in DIR without a name (or under a temporary one) and put in place when "
           "whole; a name already in DIR is replaced, never written through. An interrupted run (SIGINT, "
           "SIGTERM, SIGHUP) removes the file it was writing.\n"
           "Exit status: 0 every file written; 1 the archive or DIR cannot be used, or a file cannot be read "
           "whole or written (the run stops there, or with --keep-going after every other file); 2 a usage "
           "error.");
       return [options, archive, directory, prefix] {
         options->archive = *archive;
         options->directory = *directory;
         options->prefix = prefix_from(*prefix);
         return run_extract(*options);
       };
     }});
}  // namespace

}  // namespace vdat
