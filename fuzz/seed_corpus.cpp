// Writes the seed corpora of the fuzz targets, one directory per target:
//
//   fuzz_seed_corpus <output directory>
//
// Every seed is made by the archive writer: small valid archives (a few
// KiB, small blocks) with plain and compressed entries and every record type,
// damaged archives (cycles, bad counts, chains out of range, cut headers),
// LRS streams, encoded records and their damaged forms, and field sequences.
// The output is the same on every run.

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vennick/dat/record.hpp"
#include "writer/archive_writer.hpp"
#include "writer/lrs_encoder.hpp"
#include "writer/record_writer.hpp"

namespace vennick::dat {
namespace {

using testing::ArchiveBuilder;
using testing::ArchiveImage;
using testing::ChainLayout;
using testing::HeaderField;
using testing::NodeLayout;

/// Writes the seeds of one target into its own directory.
class Corpus {
 public:
  // Parent directories are made as needed and a directory that already exists is accepted. Nothing
  // in it is cleared, so a file whose name no later run writes stays there.
  Corpus(const std::filesystem::path& root, std::string_view target) : dir_(root / target) {
    std::filesystem::create_directories(dir_);
  }

  // `name` becomes the file name as it stands and must be unique within the target: a second seed
  // of the same name replaces the first, while count_ still goes up.
  void add(std::string_view name, ByteSpan bytes) {
    std::ofstream out(dir_ / name, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // One test covers a failed open as well as a failed write, because writing to a stream that
    // never opened leaves it failed. The exception reaches main and ends the whole run.
    if (!out) throw std::runtime_error("cannot write seed " + (dir_ / name).string());
    ++count_;
  }

  // Besides the summary lines, the count numbers the id and request seeds. It is read before add()
  // raises it, so each of those names is new.
  std::size_t count() const { return count_; }

 private:
  std::filesystem::path dir_;
  std::size_t count_ = 0;
};

// ---- Records -------------------------------------------------------------------

/// The writer's sample of `type`, as its struct.
template <RecordType type>
RecordOf<type> sample() {
  // Returns a value of its own, which callers change freely. std::get throws if the sample is of
  // another type than asked for.
  return std::get<RecordOf<type>>(testing::sample_record(type));
}

/// An input of fuzz_records: the type's byte, then the record.
Bytes typed(RecordType type, const Bytes& record) {
  // The target takes this byte modulo the number of types, and its table is indexed by the enum's
  // value, so a registered type's value picks its own check.
  Bytes input = {static_cast<std::uint8_t>(type)};
  input.insert(input.end(), record.begin(), record.end());
  return input;
}

void write_record_seeds(const std::filesystem::path& root) {
  Corpus c(root, "fuzz_records");
  // Every type of the registry: its sample, and the sample cut after each
  // of its bytes.
  for (const RecordTypeInfo& info : kRecordTypes) {
    const Bytes whole = testing::encode(testing::sample_record(info.type));
    const std::string name(info.name);
    c.add(name + "-sample", typed(info.type, whole));
    // `cut` is the number of bytes kept, from 0 (the type byte alone, an empty record) to one less
    // than the whole. A sample of 40 bytes thus gives 41 seeds with the uncut one.
    for (std::size_t cut = 0; cut < whole.size(); ++cut) {
      c.add(name + "-cut-" + std::to_string(cut),
            typed(info.type, Bytes(ByteSpan(whole).first(cut).begin(), ByteSpan(whole).first(cut).end())));
    }
  }
  // Counts that promise more than the bytes hold, and strings in every form
  // a reader meets.
  Bytes huge = testing::encode(RenderTexture{0x15000003, 0, 0, {}});
  huge[9] = huge[10] = huge[11] = 0xFF;  // count -1
  c.add("render-texture-count-minus-one", typed(RecordType::RenderTexture, huge));
  huge[12] = 0x7F;  // count 2^31 - 1
  c.add("render-texture-count-max", typed(RecordType::RenderTexture, huge));

  Bytes lists = testing::encode(QualityFilter{});
  for (std::size_t i = 4; i < 8; ++i) lists[i] = 0xFF;  // first count 2^32 - 1
  c.add("quality-filter-count-max", typed(RecordType::QualityFilter, lists));

  // The first four bytes are the id 0x0E00001E, little-endian. The head is written by hand because
  // the pattern strings that follow have to be exact bytes.
  Bytes strange = testing::join({Bytes{0x1E, 0, 0, 0x0E, 0, 1}, Bytes{1, 0, 0, 0}, Bytes{0, 0, 0, 0, 0, 0}});
  // Each string starts with its length in bytes, and a byte order mark counts towards it: 4 covers
  // FF FE and the one unit 41 00. In the last string every byte has its continuation bit set, so
  // the length never ends within five bytes. It stands last because a reader that stops there
  // would not reach anything after it.
  const Bytes patterns = testing::join({Bytes{5, 0, 0, 0},                      // five patterns:
                                        Bytes{2, 0x80, 0xE9},                   // windows-1252
                                        Bytes{4, 0xFF, 0xFE, 0x41, 0x00},       // UTF-16LE
                                        Bytes{4, 0xFE, 0xFF, 0xD8, 0x00},       // UTF-16BE, lone surrogate
                                        Bytes{4, 0xEF, 0xBB, 0xBF, 0xFF},       // UTF-8, malformed
                                        Bytes{0x80, 0x80, 0x80, 0x80, 0x80}});  // over-long prefix
  strange.insert(strange.end(), patterns.begin(), patterns.end());
  c.add("taboo-table-text-encodings", typed(RecordType::TabooTable, strange));

  Bytes units = testing::join({Bytes{0x20, 0, 0, 0x0E, 1, 0}, Bytes{1, 0, 0, 0}, Bytes(16, 1)});
  // The 0x0041 keeps the two surrogates apart. Side by side, 0xD800 0xDC00 would be a valid pair,
  // and neither would be alone.
  const std::uint16_t lone[] = {0xD800, 0x0041, 0xDC00};
  testing::append_utf16_units(units, lone);
  testing::append_le_u32(units, 1);                              // one letter group,
  // Two UTF-16 units follow, 41 00 and 42 00, so 0x80 0x02 stands for 2, a length that the single
  // byte 0x02 could also carry.
  const Bytes wide_form = {0x80, 0x02, 0x41, 0x00, 0x42, 0x00};  // its length in the 2-byte form
  units.insert(units.end(), wide_form.begin(), wide_form.end());
  c.add("name-filter-table-odd-strings", typed(RecordType::NameFilterTable, units));

  c.add("bad-data-count-max",
        typed(RecordType::BadData, Bytes{0x1A, 0, 0, 0x0E, 0xFF, 0xFF, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0}));
  std::fprintf(stderr, "%zu record seeds\n", c.count());
}

// ---- vdat's records and ids ------------------------------------------------------

/// An input of fuzz_vdat_records: the type's byte, the old record's length,
/// both records.
Bytes comparison_input(RecordType type, const Bytes& old_bytes, const Bytes& new_bytes) {
  // The length takes two bytes, low byte first: 300 becomes 0x2C 0x01. The old record must
  // therefore stay below 65,536 bytes. The type must stay below 0x80, since a set top bit marks
  // the input as an id.
  Bytes input = {static_cast<std::uint8_t>(type), static_cast<std::uint8_t>(old_bytes.size() & 0xFF),
                 static_cast<std::uint8_t>(old_bytes.size() >> 8)};
  input.insert(input.end(), old_bytes.begin(), old_bytes.end());
  input.insert(input.end(), new_bytes.begin(), new_bytes.end());
  return input;
}

void write_vdat_record_seeds(const std::filesystem::path& root) {
  Corpus c(root, "fuzz_vdat_records");
  // One type byte serves both sides, so the two records must be of the same type. The "-same" seed
  // compares a record with itself, and the "-changed" seed compares it with the altered copy.
  const auto add_pair = [&c](std::string_view name, const auto& old_record, const auto& new_record) {
    const RecordType type = type_of(Record(old_record));
    c.add(std::string(name) + "-same",
          comparison_input(type, testing::encode(old_record), testing::encode(old_record)));
    c.add(std::string(name) + "-changed",
          comparison_input(type, testing::encode(old_record), testing::encode(new_record)));
  };
  RenderTexture texture = sample<RecordType::RenderTexture>();
  // A changed scalar, a reordering and an added element in one record. The swap indexes without a
  // check and relies on the sample having at least three textures.
  texture.unknown = 5;
  std::swap(texture.textures[0], texture.textures[2]);
  texture.textures.push_back(0x06000099);
  add_pair("render-texture", sample<RecordType::RenderTexture>(), texture);
  QualityFilter filter = sample<RecordType::QualityFilter>();
  filter.skill_stat_filter = {10, 9};
  filter.int_stat_filter.push_back(3);
  add_pair("quality-filter", sample<RecordType::QualityFilter>(), filter);
  TabooTable taboo = sample<RecordType::TabooTable>();
  // The pattern holds a tab, DEL and C2 85, which is the control character U+0085 in UTF-8, so
  // printing has to deal with controls of one and of two bytes.
  taboo.entries[1].banned_patterns.push_back("tab\there\x7F\xC2\x85");
  taboo.entries.erase(7);
  // An escape sequence that turns a terminal's text red if it is printed unescaped.
  taboo.entries[9] = {1, 2, {"\x1B[31mred"}};
  add_pair("taboo-table", sample<RecordType::TabooTable>(), taboo);
  NameFilterTable names = sample<RecordType::NameFilterTable>();
  // A line break, then E2 80 AE, which is U+202E, the right-to-left override that reverses how the
  // text after it is shown.
  names.language_data[1].extra_allowed_characters = "\r\n\xE2\x80\xAE";
  names.language_data[1].compound_letter_groups = {"ph", "th"};
  add_pair("name-filter-table", sample<RecordType::NameFilterTable>(), names);
  BadData bad = sample<RecordType::BadData>();
  bad.bad[0x1234] = 2;
  bad.bad.erase(0x5678);
  bad.bad[0x4444] = 1;
  add_pair("bad-data", sample<RecordType::BadData>(), bad);
  // One side that does not parse.
  const Bytes whole = testing::encode(sample<RecordType::TabooTable>());
  // The old side keeps just its first nine bytes, and the length field says 9, so the new side is
  // still found whole.
  c.add("taboo-table-cut", comparison_input(RecordType::TabooTable, Bytes(whole.begin(), whole.begin() + 9), whole));

  // Ids in hex and decimal: 234881054 is 0x0E00001E again, 0xffffffff is the largest 32-bit value
  // and 4294967296 the first beyond it. The others are short forms, a leading zero, a bare prefix,
  // no text, a bad digit, a sign and an escape sequence.
  for (const std::string_view text : {"0x0E00001E", "234881054", "0xffffffff", "4294967296", "010", "0x", "", "0x15",
                                      "0x0E01", "0x0E0", "15", "0x\x1B[2J", "0xG1", "-1"}) {
    Bytes input = {0x80};  // the top bit: an id
    input.insert(input.end(), text.begin(), text.end());
    // Eleven seeds come before these, two for each of five pairs and the cut one, so the numbering
    // starts at id-11.
    c.add("id-" + std::to_string(c.count()), input);
  }
  std::fprintf(stderr, "%zu vdat record seeds\n", c.count());
}

// ---- LRS streams ----------------------------------------------------------------

void write_lrs_seeds(const std::filesystem::path& root) {
  Corpus c(root, "fuzz_decompress_lrs");
  c.add("text", testing::lrs_compress(testing::text_like_bytes(600, 3)));
  c.add("noise", testing::lrs_compress(testing::patterned_bytes(120, 5)));
  c.add("run", testing::lrs_compress(Bytes(300, 0x41)));
  c.add("empty", testing::lrs_compress({}));
  // Fewer bytes than the four that declare the output size.
  c.add("short", Bytes{1, 2, 3});
  c.add("run-of-one", Bytes{6, 0, 0, 0, 0x40, 0x41, 0x01, 0x03});
  // After two bytes of output the reference goes back five, three before the start. The declared 6
  // is what it would give, 2 + 4, so only the distance is wrong.
  c.add("beyond-the-output", testing::LrsStreamBuilder().literals("AB").back_reference(5, 4).compressed(6));
  c.add("zero-distance", testing::LrsStreamBuilder().literals("AB").back_reference(0, 4).literals("C").compressed(8));
  c.add("reference-first", testing::LrsStreamBuilder().back_reference(1, 2).literals("A").compressed(4));
  // 4095 is the largest distance 12 bits can hold, and here it reaches exactly the first byte of
  // the output.
  c.add("window-edge", testing::LrsStreamBuilder()
                           .literals(testing::patterned_bytes(4095, 9))
                           .back_reference(4095, 17)
                           .compressed(4095 + 17));
  // The stream gives 4 + 17 = 21 bytes against a declared 4,294,967,295. The reference is longer
  // than its distance, so it copies bytes it has itself just written.
  c.add("declared-huge", testing::LrsStreamBuilder().literals("ABCD").back_reference(4, 17).compressed(0xFFFFFFFF));
  // stream() leaves out the declared size, which is why four bytes for 20 are put in front below.
  Bytes cut = testing::LrsStreamBuilder().literals("ABCDEFGH").back_reference(8, 8).stream();
  cut.pop_back();  // a reference missing its second byte
  c.add("cut-reference", testing::join({Bytes{20, 0, 0, 0}, cut}));
}

// ---- Field readers --------------------------------------------------------------

void write_field_seeds(const std::filesystem::path& root) {
  // An input is a run of selector and field pairs, so one seed covers many reads. A field that
  // fails may hide those after it, so the broken forms stand at the end of a seed or in one of
  // their own.
  Corpus c(root, "fuzz_field_readers");
  // Selector byte (odd: packed integer, even: string), then the field.
  c.add("packed-forms", Bytes{1,    0x00, 1, 0x7F, 1,    0x80, 0x80, 1,    0xBF, 0xFF, 1, 0xC1, 0x02,
                              0x03, 0x04, 1, 0x80, 0x05, 1,    0xC0, 0x00, 0x05, 0x00, 1, 0xC0, 0x00});
  // The last string here has three bytes, a UTF-16LE mark and half a unit.
  Bytes strings = {0, 0x00, 0,    3,    'a',  'b',  'c', 0, 2,    0x80, 0xE9, 0,    5, 0xEF, 0xBB, 0xBF, 'h', 'i',
                   0, 4,    0xFF, 0xFE, 0x41, 0x00, 0,   4, 0xFE, 0xFF, 0x00, 0x41, 0, 3,    0xFF, 0xFE, 0x41};
  Bytes long_text = {0};
  // A length over 127 needs a second prefix byte: 300 is written 0xAC 0x02.
  testing::append_dotnet_string_bytes(long_text, testing::text_like_bytes(300, 4));
  strings.insert(strings.end(), long_text.begin(), long_text.end());
  c.add("strings", strings);
  c.add("over-long-prefix", Bytes{0, 0x80, 0x80, 0x80, 0x80, 0x80});
  // Four groups of seven set bits and 0x0F above them make 2^32 - 1, with a single byte behind it.
  c.add("huge-length", Bytes{0, 0xFF, 0xFF, 0xFF, 0xFF, 0x0F, 'x'});
  // The two encodings order their bytes differently: packed 0x81 0x00 is 1 * 256 + 0 = 256, while
  // the string prefix 0x81 0x01 is 1 + 128 = 129, here with no text after it.
  c.add("mixed", Bytes{1, 0x81, 0x00, 0, 2, 0xC3, 0xA9, 1, 0x05, 0, 0x81, 0x01});
}

// ---- Archives -----------------------------------------------------------------

/// A few KiB: small blocks, a handful of files, one of each record type.
ArchiveImage small_archive(std::uint32_t block_size, ChainLayout layout) {
  ArchiveBuilder b;
  b.header().block_size = block_size;
  b.header().magic = 0x5442;
  b.add_file(0x15000001, testing::encode(sample<RecordType::RenderTexture>()), {.layout = layout});
  b.add_file(0x0E010001, testing::encode(sample<RecordType::QualityFilter>()), {.compressed = true});
  b.add_file(0x0E00001E, testing::encode(sample<RecordType::TabooTable>()), {.layout = layout});
  b.add_file(0x0E000020, testing::encode(sample<RecordType::NameFilterTable>()),
             {.compressed = true, .layout = layout});
  b.add_file(0x0E00001A, testing::encode(sample<RecordType::BadData>()));
  b.add_file(0x06000001, testing::text_like_bytes(300, 2), {.compressed = true});
  // The layout matters once a file needs several blocks. With 128-byte blocks, 4 of them the
  // next-block word, 150 bytes take two: 124 and 26.
  b.add_file(0x06000002, testing::patterned_bytes(150, 7), {.layout = layout});
  b.add_file(0x06000003, {});
  return b.build();
}

/// Three nodes: a root of two entries over two leaves.
ArchiveImage two_level_archive() {
  ArchiveBuilder b;
  b.header().block_size = 512;
  // Five files cannot fit in one node at this limit, which forces a second level.
  b.set_max_entries_per_node(2);
  for (std::uint32_t id = 1; id <= 5; ++id) b.add_file(id, testing::to_bytes(std::string(id, 'a')));
  return b.build();
}

// A root whose first branch is its own offset. A walk that does not remember the nodes it visited
// would go down without end; the reference reader reports Corruption on the second visit.
ArchiveImage self_cycle() {
  ArchiveBuilder b;
  b.header().block_size = 1024;
  // The offset is needed before the node's content exists, because the content refers to it.
  const std::uint32_t root = b.reserve_node();
  NodeLayout node;
  node.entries.push_back(b.store_file(1, testing::to_bytes("one")));
  node.branches[0] = root;
  b.write_node(root, node);
  b.set_root_offset(root);
  return b.build();
}

void write_archive_seeds(const std::filesystem::path& root) {
  Corpus c(root, "fuzz_open_archive");
  // Each image twice: with no read steps (every file by get_file, in id
  // order), and with steps that go back and forth through every read call.
  const auto add = [&c](std::string_view name, const ArchiveImage& image) {
    c.add(name, testing::join({Bytes{0}, image.bytes}));
    // The step count, then two bytes per step, so the image starts 25 bytes in. The first step is
    // 11, 0 and the last 0, 11.
    Bytes steps = {12};
    for (std::uint8_t k = 0; k < 12; ++k) {
      steps.push_back(static_cast<std::uint8_t>(11 - k));  // a file, from the last back to the first
      steps.push_back(k);                                  // every call, twice
    }
    c.add(std::string(name) + "-steps", testing::join({steps, image.bytes}));
  };

  add("empty", ArchiveBuilder().build());
  add("small-contiguous-128", small_archive(128, ChainLayout::Contiguous));
  add("small-fragmented-64", small_archive(64, ChainLayout::Fragmented));
  add("small-ends-early-256", small_archive(256, ChainLayout::EndsEarly));
  add("two-level", two_level_archive());
  add("self-cycle", self_cycle());

  {
    ArchiveBuilder b;
    // Every block but the last gives one byte, so the 11 characters make a chain of 11 blocks, and
    // directory nodes are split just as finely.
    b.header().block_size = 5;  // one data byte per block
    b.add_file(1, testing::to_bytes("tiny blocks"));
    add("block-size-5", b.build());
  }
  {
    ArchiveImage image = small_archive(128, ChainLayout::Contiguous);
    // Patched after the build, so the blocks are still laid out for 128. A size of 4 leaves no
    // room for data behind the next-block word, and the reference reader reports Corruption at the
    // first block that has a successor.
    image.patch_header(HeaderField::BlockSize, 4);
    add("block-size-4", image);
  }
  {
    ArchiveImage image = small_archive(128, ChainLayout::Contiguous);
    // One more than the 61 entries a node has room for, so the last one would start at 252 + 24 *
    // 61 = 1716, where the node ends.
    image.set_entry_count(image.header.root_offset, 62);
    add("entry-count-62", image);
  }
  {
    ArchiveImage image = small_archive(128, ChainLayout::Contiguous);
    image.patch_entry(0x06000002, testing::EntryField::Size, 0xFFFFFFFF);
    // Adding the 4 bytes of the next-block word to this offset gives 2^32, which wraps to 0 in
    // 32-bit arithmetic.
    image.patch_entry(0x06000001, testing::EntryField::Offset, 0xFFFFFFFC);
    add("entries-out-of-range", image);
  }
  {
    ArchiveImage image = small_archive(128, ChainLayout::Contiguous);
    const auto& chain = image.file(0x06000002).chain;
    // The file's 150 bytes are still reached, 124 on the first pass and 26 on the second, so a
    // reader that only counts bytes would succeed with wrong data.
    image.set_next_block(chain.first_block(), chain.first_block());  // loops on itself
    add("chain-loop", image);
  }
  {
    ArchiveImage image = two_level_archive();
    image.set_next_block(image.header.root_offset, 0xFFFFFFF0);
    add("node-chain-past-end", image);
  }
  {
    ArchiveBuilder b;
    b.header().block_size = 256;
    // The bytes are already an LRS stream, so they are stored as given with the flag set by hand.
    // They expand to 2 + 17 = 19 bytes.
    b.add_file(1, testing::LrsStreamBuilder().literals("AB").back_reference(1, 17).compressed(0xFFFFFFFF),
               {.bit_flags = 1});
    add("lrs-declared-huge", b.build());
  }
  {
    ArchiveImage image = small_archive(128, ChainLayout::Contiguous);
    // The cut falls inside the header, so opening fails before any directory node is read.
    image.truncate(360);
    add("header-cut", image);
  }
  std::fprintf(stderr, "%zu archive seeds\n", c.count());
}

// ---- Requests to the viewer's server --------------------------------------------

void write_serve_request_seeds(const std::filesystem::path& root) {
  Corpus c(root, "fuzz_serve_request");
  const std::string host = "Host: 127.0.0.1:8080\r\n";
  // The span only borrows `text`, which is enough because the bytes are written out before add
  // returns.
  const auto add = [&](const std::string& text) {
    c.add("request-" + std::to_string(c.count()),
          ByteSpan(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
  };
  // Ranges from the start, from the end and open-ended, several at once and out of order, an empty
  // suffix, and a start of 2^64 - 1, where adding one overflows 64 bits.
  for (const std::string range : {"bytes=0-1023", "bytes=-10", "bytes=30-", "bytes=5000-", "bytes=0-0,2-3,1-1",
                                  "bytes=0-9,100-109", "bytes=-0", "bytes=18446744073709551615-"}) {
    for (const std::string id : {"0x01000001", "0x01000002", "0x01000003", "0x02000006"}) {
      add("GET /api/archives/0/files/" + id + "/raw HTTP/1.1\r\n" + host + "Range: " + range + "\r\n\r\n");
    }
    add("GET /api/archives/0/files/0x01000002/raw?stored=1 HTTP/1.1\r\n" + host + "Range: " + range + "\r\n\r\n");
    add("GET /api/archives HTTP/1.1\r\n" + host + "Range: " + range + "\r\n\r\n");
  }
  // `host` ends its own line, so the one further line break closes the headers. %30 is an encoded
  // "0", which makes that path the same file id once decoded.
  for (const std::string target : {"/", "/files?offset=1&limit=2&sort=-size", "/api/archives/0/files?prefix=0x01",
                                   "/api/archives/0/files/0x01000001", "/api/archives/0/blocks", "/assets/app.js",
                                   "/api/archives/0/files/%30x01000001/raw", "/api/diff", "/nothing"}) {
    add("GET " + target + " HTTP/1.1\r\n" + host + "\r\n");
    add("HEAD " + target + " HTTP/1.0\r\n" + host + "\r\n");
  }
  add("PROPFIND / HTTP/1.1\r\n" + host + "\r\n");
  // HTTP method names are case-sensitive, so "get" is not GET.
  add("get / HTTP/1.1\r\n" + host + "\r\n");
  // HTTP/1.1 asks for exactly one Host line.
  add("GET / HTTP/1.1\r\n" + host + host + "\r\n");
  add("GET / HTTP/1.1\r\nHost: evil.example:8080\r\n\r\n");
  add("POST /api/archives HTTP/1.1\r\n" + host + "Content-Length: 5\r\n\r\nhello");
  // A chunked body: a chunk of 5 bytes, then the chunk of size 0 that ends it.
  add("GET / HTTP/1.1\r\n" + host + "Transfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n");
  std::fprintf(stderr, "%zu serve request seeds\n", c.count());
}

}  // namespace
}  // namespace vennick::dat

int main(int argc, char** argv) {
  // Exit code 2 means wrong usage and 1 a failed run, so a calling script can tell them apart.
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <output directory>\n", argv[0]);
    return 2;
  }
  try {
    const std::filesystem::path root = argv[1];
    vennick::dat::write_archive_seeds(root);
    vennick::dat::write_lrs_seeds(root);
    vennick::dat::write_record_seeds(root);
    vennick::dat::write_field_seeds(root);
    vennick::dat::write_vdat_record_seeds(root);
    vennick::dat::write_serve_request_seeds(root);
  } catch (const std::exception& e) {
    // File system errors and the failed writes of Corpus::add both arrive here. Seeds written
    // before the failure stay on disk.
    std::fprintf(stderr, "error: %s\n", e.what());
    return 1;
  }
  return 0;
}
