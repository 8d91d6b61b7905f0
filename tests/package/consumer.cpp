// A program built on the installed library, as another project would write it.
#include <cstdio>
#include <vennick/dat/dat.hpp>

int main(int argc, char** argv) {
  using namespace vennick::dat;
  if (argc > 1) {
    auto db = DatDatabase::open(argv[1]);
    if (!db) {
      std::fprintf(stderr, "%s\n", db.error().message().c_str());
      return 1;
    }
    std::printf("%zu files\n", db->files().size());
    return 0;
  }
  // Without an archive: expand a tiny LRS stream and parse a BadData record.
  const Bytes compressed = {0x06, 0x00, 0x00, 0x00, 0x40, 0x41, 0x01, 0x03};
  const Bytes expanded = decompress_lrs(compressed);
  const Bytes record = {0x1A, 0x00, 0x00, 0x0E, 0x01, 0x00, 0x00, 0x00, 0x34, 0x12, 0, 0, 1, 0, 0, 0};
  auto bad = BadData::unpack(record);
  if (expanded != Bytes(6, 0x41) || !bad || bad->bad.at(0x1234) != 1) {
    std::fprintf(stderr, "consumer self-check failed\n");
    return 1;
  }
  std::printf("consumer ok\n");
  return 0;
}
