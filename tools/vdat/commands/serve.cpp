// vdat serve: a local web viewer of one archive, or of two versions and
// what changed between them. The first line on standard output is the URL;
// SIGINT or SIGTERM stops it (requests in flight finish) with status 0.

#include <fmt/format.h>

#include <memory>
#include <string>

#include "cli/command.hpp"
#include "serve/serve_options.hpp"

namespace vdat {

namespace {

using serve::ServeOptions;

/// CLI11 writes a positional of one or two values as "ARCHIVE(1x)"; the
/// usage line names the second one instead.
class ServeFormatter final : public CLI::Formatter {
 public:
  std::string make_option_usage(const CLI::Option* opt) const override {
    if (opt->get_expected_max() != 2) return CLI::Formatter::make_option_usage(opt);
    return fmt::format("{0} [{0}2]", opt->get_name());
  }
};

const bool serve_registered = register_command(
    {"serve", "Look inside an archive, or between two versions of it, in a web browser", 80,
     [](CLI::App& cmd) -> CommandRun {
       auto options = std::make_shared<ServeOptions>();
       cmd.add_option("ARCHIVE", options->archives, "The archive; with a second, the newer version to compare it to")
           ->required()
           ->expected(1, 2);
       cmd.formatter(std::make_shared<ServeFormatter>());
       cmd.add_option("--bind", options->bind, "Address to listen on (default 127.0.0.1; others warn)");
       cmd.add_option("--port", options->port, "Port to listen on (default 0: any free port)")
           ->check(CLI::Range(0, 65535));
       cmd.add_flag("--open", options->open, "Open the viewer in the desktop's browser");
       cmd.footer(
           "The first line on standard output is the viewer's URL, http://ADDRESS:PORT/. Serves until SIGINT or "
           "SIGTERM. Reads only the archives named, each opened once; writes nothing.\n"
           "Exit status: 0 stopped by SIGINT or SIGTERM; 1 an archive cannot be opened or the address cannot be "
           "bound; 2 a usage error.");
       return [options] { return serve::run(*options); };
     }});

}  // namespace

}  // namespace vdat
