// vdat serve as vdat runs it: by starting the server program in its place.
//
// The server links the HTTP library, and through it TLS and compression
// libraries that the viewer never uses; loading and relocating them took
// every vdat command 7 ms before it did anything (vdat --version: 13 ms
// against 6 ms without them). Only the server program loads them now.

#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "cli/console.hpp"
#include "serve/serve_options.hpp"

#ifndef VDAT_SERVER_PROGRAM
#error "the build defines VDAT_SERVER_PROGRAM, the server program's path relative to vdat's directory"
#endif

namespace vdat::serve {

namespace {

constexpr std::string_view kServeCommand = "serve";

/// The server program installed with this vdat: found from vdat's own
/// executable, never through PATH or the environment.
std::filesystem::path server_program(std::error_code& error) {
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return {};
  return (self.parent_path() / VDAT_SERVER_PROGRAM).lexically_normal();
}

}  // namespace

int run(const ServeOptions& options) {
  std::error_code error;
  const std::filesystem::path program = server_program(error);
  if (error) {
    report(kServeCommand, "cannot find the server program: {}", error.message());
    return kExitFailure;
  }
  // The options as parsed, spelt out again; `--` keeps an archive whose name
  // starts with a dash an archive.
  std::vector<std::string> words = {program.string(), "serve",  "--bind",
                                    options.bind,     "--port", std::to_string(options.port)};
  if (options.open) words.emplace_back("--open");
  words.emplace_back("--");
  words.insert(words.end(), options.archives.begin(), options.archives.end());
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);

  ::execv(argv[0], argv.data());
  report(kServeCommand, "cannot start the server program {}: {}", shown_path(program), std::strerror(errno));
  return kExitFailure;
}

}  // namespace vdat::serve
