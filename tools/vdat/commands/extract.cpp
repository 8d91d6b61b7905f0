// vdat extract: writes each selected file's bytes (expanded when
// compressed; cli/selection.hpp) to DIR/0xXXXXXXXX.bin, in ascending id
// order.
//
// Whole files only. A file is read whole (a compressed stream that stops
// short of the size its prefix declares is a failure, as an unreadable
// block is), then written as every named file vdat writes is
// (output/whole_file.hpp): without a name, or under an unpredictable
// temporary one, and named once all its bytes are written. So a final name
// always holds a whole file, and whatever stood under that name before (a
// file, a hard link, a symbolic link) is replaced, never written through:
// nothing outside DIR changes. A name that stood in DIR when the run began
// is removed just before the new file is named. On a failure the run stops;
// the files named before it stay. With --keep-going the failure is reported
// and the run goes on with the next file, writing every file it can, and
// exits 1 at the end. SIGINT, SIGTERM and SIGHUP remove the file being
// written before the process ends as the signal would; a file-size limit
// fails the write with the usual "cannot write" message. A run killed
// outright can leave its temporary file behind; the next run into the same
// DIR removes it. Only names of exactly the temporary form, whose process
// is gone, count as leftovers: a user's ".vdat-partial-notes.txt" stays,
// and so do the temporary files of runs still going.
//
// Entries that share a chain are refused before anything is written, as
// verify reports them (vennick/dat/chain_overlap.hpp), unless
// --allow-overlap: each would be written in full, so a small archive could
// fill a disk with copies of one chain.
//
// With --sync, each file's data reaches the disk before it is named, and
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
#include "output/whole_file.hpp"
#include "vennick/dat/chain_overlap.hpp"
#include "vennick/dat/file_reader.hpp"

namespace vdat {

struct ExtractOptions {
  std::filesystem::path archive;
  std::filesystem::path directory;
  SelectionArgs selection;
  bool sync = false;           ///< fsync each file before its rename, and DIR at the end
  bool keep_going = false;     ///< report a file that fails and go on; exit 1 at the end
  bool allow_overlap = false;  ///< write every file even when the entries' chains add up past the archive
};

namespace {

constexpr std::string_view kExtractCommand = "extract";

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

/// Whether the process that made a temporary name is gone (so the name is
/// a leftover of an interrupted run, not a file being written).
bool run_is_gone(pid_t pid) { return pid != ::getpid() && ::kill(pid, 0) != 0 && errno == ESRCH; }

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
    const auto pid = temporary_name_pid(name);
    if (!pid || !run_is_gone(*pid)) continue;
    if (::unlinkat(dir, entry->d_name, 0) == 0) ++scan.leftovers_removed;
  }
  ::closedir(stream);
  std::sort(scan.existing.begin(), scan.existing.end());
  return scan;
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
  // archive could fill a disk. Sharing is found from the directory alone,
  // as verify finds it, before anything is written.
  if (const auto overlap = find_chain_overlap(*db); overlap.any() && !options.allow_overlap) {
    if (overlap.exceeds_archive()) {
      report(kExtractCommand,
             "the entries' block chains overlap: writing every file would read {} bytes of an archive of {}; "
             "nothing was written (--allow-overlap writes them all the same)",
             overlap.stored_bytes, overlap.archive_size);
    } else {
      const std::size_t more = overlap.shared_starts.size() - 1;
      report(kExtractCommand, "{}{}; nothing was written (--allow-overlap writes them all the same)",
             shared_chain(overlap.shared_starts.front()),
             more == 0 ? std::string() : fmt::format(", and {} more group(s) of entries share a chain", more));
    }
    return kExitFailure;
  }
  const auto picked = pick_files(Selection(options.selection), sorted_ids(*db), kExtractCommand, kExitFailure);
  if (!picked) return picked.error();
  const auto ids = ids_of(*picked);
  const std::string directory = shown_path(options.directory);

  const FileDescriptor dir(open_directory(options.directory));
  if (dir.get() < 0) return kExitFailure;
  const DirectoryScan scan = scan_directory(dir.get());
  if (scan.leftovers_removed != 0) {
    report(kExtractCommand, "removed {} unfinished file(s) that an interrupted run left in {}", scan.leftovers_removed,
           directory);
  }
  FileTarget target(dir.get(), options.sync);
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
    } else if (const auto failure = write_whole_file(target, final_name(id), bytes, scan.exists(id))) {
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
     "Write every file (or those selected) to DIR/0xXXXXXXXX.bin, whole files only; stops at the first that fails, "
     "unless --keep-going",
     40, [](CLI::App& cmd) -> CommandRun {
       auto options = std::make_shared<ExtractOptions>();
       auto archive = std::make_shared<std::string>();
       auto directory = std::make_shared<std::string>();
       add_archive(cmd, *archive);
       cmd.add_option("DIR", *directory, "Directory to write into (created when missing)")
           ->required()
           ->type_name("DIR");
       add_selection(cmd, options->selection);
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
           "Exit status: 0 every file written; 1 the archive or DIR cannot be used, it holds no file of an id named "
           "(nothing is written), or a file cannot be read "
           "whole or written (the run stops there, or with --keep-going after every other file); 2 a usage "
           "error.");
       return [options, archive, directory] {
         options->archive = *archive;
         options->directory = *directory;
         return run_extract(*options);
       };
     }});
}  // namespace

}  // namespace vdat
