#pragma once
/// Runs the real vdat binary as a user would and collects what it did.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace vennick::dat::testing {

struct VdatRun {
  int status = -1;  ///< exit status, or -1 when the process did not exit normally
  int signal = 0;   ///< the signal that ended the process, if one did
  std::string out;  ///< standard output
  std::string err;  ///< standard error
};

struct VdatStreams {
  /// Connect the stream to a pseudo-terminal instead of a file, so that the
  /// tool sees a terminal (isatty). What it writes there is still collected;
  /// the terminal turns each "\n" into "\r\n". It is read after the tool
  /// exits, so it must stay within the terminal's buffer (a few KiB).
  bool stdout_terminal = false;
  bool stderr_terminal = false;
  /// When set, standard error is this file (e.g. "/dev/full", where every
  /// write fails) and VdatRun::err stays empty.
  const char* stderr_file = nullptr;
  /// When set, standard input is this file (else /dev/null).
  const char* stdin_file = nullptr;
  /// Connect the stream to a pipe whose reader has already gone, as `head`
  /// leaves it once it has read enough: every write to it fails.
  bool stdout_reader_gone = false;
  bool stderr_reader_gone = false;
};

/// Runs vdat with `args` (without the program name) and waits for it, with
/// this process's environment and the "NAME=value" settings of
/// `environment` in place of any of the same name. Throws
/// std::runtime_error when it cannot be started.
VdatRun run_vdat(const std::vector<std::string>& args, VdatStreams streams = {},
                 const std::vector<std::string>& environment = {});

/// Runs vdat with `args` as run_vdat does, but with its address space
/// capped at `cap_mib` MiB (RLIMIT_AS, set in the child before it starts
/// vdat) and its standard output thrown away.
VdatRun run_vdat_capped(std::uint64_t cap_mib, const std::vector<std::string>& args);

/// Runs vdat with `args` as run_vdat does, but with the files it writes
/// limited to `bytes` (RLIMIT_FSIZE, set in the child before it starts vdat)
/// and its standard output written to `out` (under the same limit).
VdatRun run_vdat_with_file_size_limit(std::uint64_t bytes, const std::vector<std::string>& args,
                                      const std::filesystem::path& out);

}  // namespace vennick::dat::testing
