// vdat_serve_fixture DIR: writes DIR/old.dat and DIR/new.dat, the two
// versions of the archive the viewer's browser tests open, and
// DIR/large-record.dat, one record of 300,000 texture ids.

#include <cstdio>
#include <exception>
#include <filesystem>

#include "serve_archives.hpp"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: vdat_serve_fixture DIR\n", stderr);
    return 2;
  }
  try {
    const std::filesystem::path dir = argv[1];
    std::filesystem::create_directories(dir);
    vennick::dat::testing::write_serve_archive(dir / "old.dat", vennick::dat::testing::ServeVersion::Old);
    vennick::dat::testing::write_serve_archive(dir / "new.dat", vennick::dat::testing::ServeVersion::New);
    vennick::dat::testing::write_large_record_archive(dir / "large-record.dat");
  } catch (const std::exception& e) {
    std::fprintf(stderr, "vdat_serve_fixture: %s\n", e.what());
    return 1;
  }
  return 0;
}
