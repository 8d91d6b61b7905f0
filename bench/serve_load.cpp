// The load figures of vdat serve, on loopback only:
//
//   serve_file_vs_trivial  requests/s of GET /api/archives/0/files/ID over the
//                          many-file archive with 8 concurrent clients, over
//                          requests/s of the cheapest answer the same server
//                          gives (a static asset), same clients; goal >= 0.5
//   serve_raw_vs_trivial   requests/s of GET /raw of stored files the size of
//                          the static asset below, over requests/s of that
//                          asset, same server and clients, in turns
//   serve_soak             32 clients sending a mix of requests (answers and
//                          errors) for 20 s: the failed requests, goal 0
//   serve_page_of_large_file_ms
//                          a 4 KiB Range of /raw of a 64 MiB file (a hex
//                          page), median of 40 pages over the file; goal <= 50
//   serve_download_peak_mib
//                          16 parallel downloads of that file: the server's
//                          peak resident memory (VmHWM); goal <= 200
//   serve_page_of_compressed_file_ms
//                          a 4 KiB Range of /raw of a compressed file of
//                          16 MiB expanded, median of 40 pages over the file
//   serve_record_view_peak_mib, serve_record_view_s
//                          8 parallel views of a 20 MB RenderTexture, each
//                          what the page asks for (the entry, the first page
//                          of fields, the first 4 KiB): the server's peak
//                          resident memory (goal <= 200) and the wall time
//   serve_record_json_peak_mib, serve_record_json_s
//                          8 parallel GETs of that record's whole JSON
//
//   vennick_dat_serve_load --vdat PATH --data-dir DIR [--seconds S] [--soak-seconds S]
//                          [--only raw|large|compressed|record]
//
// --only: serve_raw_vs_trivial, the figures of the 64 MiB file, of the
// compressed file or of the 20 MB record alone.
//
// Every loop is bounded by its time and a request count.

#include <fcntl.h>
#include <httplib.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "bench_archives.hpp"
#include "writer/archive_writer.hpp"
#include "writer/large_records.hpp"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::uint64_t kMaxRequestsPerClient = 5'000'000;
constexpr std::uint64_t kLargeFileBytes = std::uint64_t{64} << 20;
constexpr std::uint32_t kLargeFileId = 0x03000001;
constexpr std::uint64_t kCompressedFileBytes = std::uint64_t{16} << 20;
constexpr std::uint32_t kCompressedFileId = 0x03000002;
// 4 bytes an id: a 20 MB record.
constexpr std::uint32_t kRecordTextures = 5'000'000;

struct Served {
  pid_t pid = -1;
  int port = 0;
};

Served start(const std::string& vdat, const std::vector<std::string>& archives) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  std::vector<std::string> args = {vdat, "serve"};
  args.insert(args.end(), archives.begin(), archives.end());
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  Served served;
  if (posix_spawn(&served.pid, vdat.c_str(), &actions, nullptr, argv.data(), environ) != 0) {
    throw std::runtime_error("cannot start " + vdat);
  }
  posix_spawn_file_actions_destroy(&actions);
  close(fds[1]);
  std::string line;
  char c = 0;
  while (read(fds[0], &c, 1) == 1 && c != '\n') line += c;
  close(fds[0]);
  const auto colon = line.rfind(':');
  if (!line.starts_with("http://127.0.0.1:") || colon == std::string::npos) throw std::runtime_error("no URL: " + line);
  served.port = std::atoi(line.c_str() + colon + 1);
  return served;
}

int stop(const Served& served) {
  kill(served.pid, SIGTERM);
  int status = 0;
  waitpid(served.pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

httplib::Client client(int port) {
  httplib::Client c("127.0.0.1", port);
  c.set_keep_alive(true);
  c.set_tcp_nodelay(true);
  c.set_connection_timeout(5);
  c.set_read_timeout(60);
  return c;
}

/// Requests per second of `clients` clients asking for `path(i)` for `seconds`.
double rate(int port, int clients, double seconds, const std::function<std::string(std::uint64_t)>& path,
            std::atomic<std::uint64_t>& failed) {
  std::atomic<std::uint64_t> done = 0;
  const auto end = Clock::now() + std::chrono::duration<double>(seconds);
  const auto started = Clock::now();
  std::vector<std::thread> threads;
  for (int t = 0; t < clients; ++t) {
    threads.emplace_back([&, t] {
      auto c = client(port);
      for (std::uint64_t i = 0; i < kMaxRequestsPerClient && Clock::now() < end; ++i) {
        auto result = c.Get(path(i * static_cast<std::uint64_t>(clients) + static_cast<std::uint64_t>(t)).c_str());
        if (!result || result->status != 200) ++failed;
        ++done;
      }
    });
  }
  for (auto& th : threads) th.join();
  return static_cast<double>(done) / std::chrono::duration<double>(Clock::now() - started).count();
}

/// Requests per second of `a` and of `b`, measured in turns (a b a b ...)
/// of a fifth of `seconds` each, so that both meet the same load.
std::pair<double, double> rates_in_turns(int port, int clients, double seconds,
                                         const std::function<std::string(std::uint64_t)>& a,
                                         const std::function<std::string(std::uint64_t)>& b,
                                         std::atomic<std::uint64_t>& failed) {
  constexpr int kTurns = 5;
  double a_rate = 0, b_rate = 0;
  for (int turn = 0; turn < kTurns; ++turn) {
    a_rate += rate(port, clients, seconds / kTurns, a, failed) / kTurns;
    b_rate += rate(port, clients, seconds / kTurns, b, failed) / kTurns;
  }
  return {a_rate, b_rate};
}

/// The archive of one 64 MiB file, written into `data_dir` when absent.
std::string large_file_archive(const std::filesystem::path& data_dir) {
  const auto path = data_dir / "large_file.dat";
  if (!std::filesystem::exists(path)) {
    vennick::dat::Bytes bytes(kLargeFileBytes);
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>((i * 2654435761u) >> 13);
    vennick::dat::testing::ArchiveBuilder builder;
    builder.add_file(kLargeFileId, bytes);
    builder.build().write(path);
  }
  return path.string();
}

/// serve_raw_vs_trivial: /raw of stored files of the static asset's size
/// against the asset; false when a request failed.
bool raw_figure(const std::string& vdat, const std::filesystem::path& data_dir, double seconds) {
  constexpr std::uint32_t kFiles = 1000;
  const std::string asset = "/assets/style.css";
  // The asset's size, from a server of any archive.
  std::size_t size = 0;
  {
    const Served served = start(vdat, {large_file_archive(data_dir)});
    auto c = client(served.port);
    c.set_decompress(false);
    auto result = c.Get(asset.c_str());
    if (!result || result->status != 200) throw std::runtime_error("cannot fetch " + asset);
    size = result->body.size();
    stop(served);
  }
  const auto path = data_dir / ("files_of_" + std::to_string(size) + "_bytes.dat");
  if (!std::filesystem::exists(path)) {
    vennick::dat::testing::ArchiveBuilder builder;
    for (std::uint32_t i = 0; i < kFiles; ++i) {
      builder.add_file(0x01000000 + i, vennick::dat::testing::patterned_bytes(size, i + 1));
    }
    builder.build().write(path);
  }
  const Served served = start(vdat, {path.string()});
  std::atomic<std::uint64_t> failed = 0;
  const auto [raw_rate, trivial_rate] = rates_in_turns(
      served.port, 8, seconds,
      [](std::uint64_t i) {
        char raw[64];
        std::snprintf(raw, sizeof raw, "/api/archives/0/files/0x%08X/raw",
                      0x01000000 + static_cast<std::uint32_t>(i % kFiles));
        return std::string(raw);
      },
      [&](std::uint64_t) { return asset; }, failed);
  std::printf("serve_raw_requests_per_s      %10.0f  (GET /raw of %u stored files of %zu bytes, 8 clients)\n", raw_rate,
              kFiles, size);
  std::printf("serve_raw_vs_trivial          %10.2f  (over GET %s, %zu bytes, in turns)\n", raw_rate / trivial_rate,
              asset.c_str(), size);
  return stop(served) == 0 && failed == 0;
}

/// The largest resident size the process has had, in MiB.
double peak_resident_mib(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("VmHWM:")) return std::atof(line.c_str() + 6) / 1024.0;
  }
  return -1;
}

/// The median of 40 4 KiB pages of /raw of `id`, a file of `size` bytes,
/// spread over the file; false in `ok` when a page failed.
double median_page_ms(int port, std::uint32_t id, std::uint64_t size, bool& ok) {
  char raw[64];
  std::snprintf(raw, sizeof raw, "/api/archives/0/files/0x%08X/raw", id);
  std::vector<double> page_ms;
  auto c = client(port);
  for (std::uint64_t i = 0; i < 40; ++i) {
    const std::uint64_t page = (i * 7919) % (size / 4096);
    const auto started = Clock::now();
    auto result =
        c.Get(raw, {{"Range", "bytes=" + std::to_string(page * 4096) + "-" + std::to_string(page * 4096 + 4095)}});
    page_ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - started).count());
    if (!result || result->status != 206 || result->body.size() != 4096) ok = false;
  }
  std::sort(page_ms.begin(), page_ms.end());
  return page_ms[page_ms.size() / 2];
}

/// serve_page_of_large_file_ms and serve_download_peak_mib; false when a request failed.
bool large_file_figures(const std::string& vdat, const std::filesystem::path& data_dir) {
  const Served served = start(vdat, {large_file_archive(data_dir)});
  const std::string raw = "/api/archives/0/files/0x03000001/raw";
  bool ok = true;
  std::printf("serve_page_of_large_file_ms   %10.1f  (a 4 KiB Range of a 64 MiB file, median of 40; goal <= 50)\n",
              median_page_ms(served.port, kLargeFileId, kLargeFileBytes, ok));

  std::vector<std::thread> downloads;
  std::atomic<int> failed = 0;
  for (int t = 0; t < 16; ++t) {
    downloads.emplace_back([&] {
      auto d = client(served.port);
      std::uint64_t received = 0;
      auto result = d.Get(raw.c_str(), [&](const char*, std::size_t n) {
        received += n;
        return true;
      });
      if (!result || result->status != 200 || received != kLargeFileBytes) ++failed;
    });
  }
  for (auto& d : downloads) d.join();
  std::printf(
      "serve_download_peak_mib       %10.0f  (16 parallel downloads of the 64 MiB file, peak resident; "
      "goal <= 200)\n",
      peak_resident_mib(served.pid));
  return stop(served) == 0 && ok && failed == 0;
}

/// serve_page_of_compressed_file_ms; false when a request failed.
bool compressed_file_figures(const std::string& vdat, const std::filesystem::path& data_dir) {
  const auto path = data_dir / "large_compressed_file.dat";
  if (!std::filesystem::exists(path)) {
    vennick::dat::testing::ArchiveBuilder builder;
    builder.add_file(kCompressedFileId, vennick::dat::testing::text_like_bytes(kCompressedFileBytes, 5),
                     {.compressed = true});
    builder.build().write(path);
  }
  const Served served = start(vdat, {path.string()});
  bool ok = true;
  std::printf("serve_page_of_compressed_file_ms %7.1f  (a 4 KiB Range of a compressed file of 16 MiB, median of 40)\n",
              median_page_ms(served.port, kCompressedFileId, kCompressedFileBytes, ok));
  return stop(served) == 0 && ok;
}

/// The record figures: 8 clients at once, each asking for `paths` in turn,
/// on a fresh server; false when a request failed.
bool record_figure(const std::string& vdat, const std::string& archive, const char* name,
                   const std::vector<std::pair<std::string, httplib::Headers>>& paths, const char* what) {
  const Served served = start(vdat, {archive});
  std::atomic<int> failed = 0;
  const auto started = Clock::now();
  std::vector<std::thread> clients;
  for (int t = 0; t < 8; ++t) {
    clients.emplace_back([&] {
      auto c = client(served.port);
      c.set_read_timeout(300);
      for (const auto& [path, headers] : paths) {
        std::uint64_t received = 0;
        auto result = c.Get(path.c_str(), headers, [&](const char*, std::size_t n) {
          received += n;
          return true;
        });
        if (!result || (result->status != 200 && result->status != 206) || received == 0) ++failed;
      }
    });
  }
  for (auto& c : clients) c.join();
  const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
  std::printf("serve_record_%s_peak_mib %*.0f  (%s; goal <= 200)\n", name, static_cast<int>(19 - std::strlen(name)),
              peak_resident_mib(served.pid), what);
  std::printf("serve_record_%s_s %*.2f  (the same, wall time)\n", name, static_cast<int>(26 - std::strlen(name)),
              seconds);
  return stop(served) == 0 && failed == 0;
}

/// serve_record_view_* and serve_record_json_*; false when a request failed.
bool record_figures(const std::string& vdat, const std::filesystem::path& data_dir) {
  const auto path = data_dir / "large_render_texture.dat";
  if (!std::filesystem::exists(path)) {
    vennick::dat::testing::ArchiveBuilder builder;
    builder.add_file(vennick::dat::testing::kLargeTextureId,
                     vennick::dat::testing::texture_of_ids(kRecordTextures, 0x05000001));
    builder.build().write(path);
  }
  char base[64];
  std::snprintf(base, sizeof base, "/api/archives/0/files/0x%08X", vennick::dat::testing::kLargeTextureId);
  const std::string file = base;
  const bool view = record_figure(vdat, path.string(), "view",
                                  {{file + "?record=0", {}},
                                   {file + "/fields?offset=0&limit=256", {}},
                                   {file + "/raw", {{"Range", "bytes=0-4095"}}}},
                                  "8 parallel views of a 20 MB RenderTexture, peak resident");
  const bool json =
      record_figure(vdat, path.string(), "json", {{file, {}}}, "8 parallel GETs of its whole JSON, peak resident");
  return view && json;
}

}  // namespace

int main(int argc, char** argv) {
  std::string vdat, data_dir, only;
  double seconds = 5, soak_seconds = 20;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string_view arg = argv[i];
    if (arg == "--vdat")
      vdat = argv[i + 1];
    else if (arg == "--data-dir")
      data_dir = argv[i + 1];
    else if (arg == "--seconds")
      seconds = std::atof(argv[i + 1]);
    else if (arg == "--soak-seconds")
      soak_seconds = std::atof(argv[i + 1]);
    else if (arg == "--only")
      only = argv[i + 1];
  }
  if (vdat.empty() || data_dir.empty()) {
    std::fputs(
        "usage: vennick_dat_serve_load --vdat PATH --data-dir DIR [--seconds S] [--soak-seconds S]\n"
        "                              [--only raw|large|compressed|record]\n",
        stderr);
    return 2;
  }
  try {
    if (only == "large") return large_file_figures(vdat, data_dir) ? 0 : 1;
    if (only == "compressed") return compressed_file_figures(vdat, data_dir) ? 0 : 1;
    if (only == "record") return record_figures(vdat, data_dir) ? 0 : 1;
    if (only == "raw") return raw_figure(vdat, data_dir, seconds) ? 0 : 1;
    const auto archive = (std::filesystem::path(data_dir) / vennick::dat::bench::kManyFileArchiveName).string();
    const auto changed = (std::filesystem::path(data_dir) / vennick::dat::bench::kChangedManyFileArchiveName).string();
    const Served served = start(vdat, {archive, changed});

    // Every id, a page at a time.
    std::vector<std::string> ids;
    auto c = client(served.port);
    for (std::uint64_t offset = 0; offset < 10'000'000; offset += 1000) {
      auto page = c.Get(("/api/archives/0/files?limit=1000&offset=" + std::to_string(offset)).c_str());
      if (!page || page->status != 200) throw std::runtime_error("cannot list the files");
      const auto body = nlohmann::json::parse(page->body);
      for (const auto& f : body["files"]) ids.push_back(f["id_hex"].get<std::string>());
      if (body["files"].size() < 1000) break;
    }
    if (ids.empty()) throw std::runtime_error("the archive lists no files");

    std::atomic<std::uint64_t> failed = 0;
    const auto [file_rate, trivial_rate] = rates_in_turns(
        served.port, 8, seconds, [&](std::uint64_t i) { return "/api/archives/0/files/" + ids[i % ids.size()]; },
        [](std::uint64_t) { return std::string("/assets/style.css"); }, failed);
    std::printf("serve_file_requests_per_s     %10.0f  (GET /api/archives/0/files/ID, 8 clients, %zu ids)\n", file_rate,
                ids.size());
    std::printf("serve_trivial_requests_per_s  %10.0f  (GET /assets/style.css, 8 clients)\n", trivial_rate);
    std::printf("serve_file_vs_trivial         %10.2f  (goal >= 0.5)\n", file_rate / trivial_rate);

    // The soak: answers and errors mixed, 32 clients; a request fails when
    // it gets no answer or another status than its own.
    const std::vector<std::pair<std::string, int>> mix = {{"/api/archives", 200},
                                                          {"/api/archives/0/files?limit=50&sort=-size", 200},
                                                          {"/api/archives/1/files?prefix=0x0E00", 200},
                                                          {"/api/archives/0/files/0xZZ", 400},
                                                          {"/api/archives/0/files/0x7F7F7F7F", 404},
                                                          {"/api/archives/0/blocks", 200},
                                                          {"/", 200},
                                                          {"/api/diff", 200}};
    std::atomic<std::uint64_t> soak_done = 0, soak_failed = 0;
    const auto end = Clock::now() + std::chrono::duration<double>(soak_seconds);
    std::vector<std::thread> threads;
    for (int t = 0; t < 32; ++t) {
      threads.emplace_back([&, t] {
        auto sc = client(served.port);
        for (std::uint64_t i = 0; i < kMaxRequestsPerClient && Clock::now() < end; ++i) {
          const std::uint64_t k = i * 32 + static_cast<std::uint64_t>(t);
          std::string path;
          int status = 200;
          switch (k % 4) {
            case 0:
              path = "/api/archives/0/files/" + ids[k % ids.size()];
              break;
            case 1:
              path = "/api/archives/0/files/" + ids[k % ids.size()] + "/raw";
              break;
            default:
              std::tie(path, status) = mix[k % mix.size()];
          }
          auto result = sc.Get(path.c_str());
          if (!result || result->status != status) ++soak_failed;
          ++soak_done;
        }
      });
    }
    for (auto& th : threads) th.join();
    std::printf("serve_soak                    %10llu requests in %.0f s, 32 clients, %llu failed (goal 0)\n",
                static_cast<unsigned long long>(soak_done.load()), soak_seconds,
                static_cast<unsigned long long>(soak_failed.load()));
    const int status = stop(served);
    if (status != 0) std::printf("vdat serve exited with %d\n", status);
    const bool raw_ok = raw_figure(vdat, data_dir, seconds);
    const bool large_ok = large_file_figures(vdat, data_dir);
    const bool compressed_ok = compressed_file_figures(vdat, data_dir);
    const bool record_ok = record_figures(vdat, data_dir);
    return failed == 0 && soak_failed == 0 && status == 0 && raw_ok && large_ok && compressed_ok && record_ok ? 0 : 1;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "vennick_dat_serve_load: %s\n", e.what());
    return 1;
  }
}
