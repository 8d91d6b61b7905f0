// Opens an archive, lists its RenderTexture files and parses the TabooTable.
//
//   read_archive [ARCHIVE]        (default: dats/portal.dat)

#include <vennick/dat/dat.hpp>
#include <fmt/format.h>

using namespace vennick::dat;

int main(int argc, char** argv) {
  const char* path = argc > 1 ? argv[1] : "dats/portal.dat";
  auto db = DatDatabase::open(path);                      // reads the header, walks the directory
  if (!db) { fmt::print(stderr, "{}\n", db.error().message()); return 1; }

  for (const auto& [id, entry] : db->files())             // every directory entry, by id
    if ((id >> 24) == 0x15) fmt::print("0x{:08X} {} bytes\n", id, entry.size);

  auto bytes = db->get_file(0x0E00001E);                  // expanded when stored compressed
  if (!bytes) { fmt::print(stderr, "{:?}\n", bytes.error()); return 1; }   // e.g. NotFound(234881054)

  auto table = TabooTable::unpack(*bytes);                // or RenderTexture, QualityFilter, ...
  if (!table) { fmt::print(stderr, "{}\n", table.error()); return 1; }
  fmt::print("{} entries\n", table->entries.size());
}
