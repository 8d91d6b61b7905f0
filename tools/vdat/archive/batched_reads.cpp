#include "archive/batched_reads.hpp"

#include <array>
#include <cerrno>
#include <cstdlib>
#include <memory>
#include <string_view>

#include "vennick/dat/reader.hpp"

#if VDAT_HAVE_LIBURING
#include <liburing.h>
#endif

namespace vdat {

bool batched_reads_wanted() {
  const char* setting = std::getenv("VDAT_IO_URING");
  return setting == nullptr || std::string_view(setting) != "0";
}

#if VDAT_HAVE_LIBURING

namespace {

using Word = std::array<std::uint8_t, 4>;

// Reads in flight at once: enough that each call carries many of them, few
// enough that the rings stay small.
constexpr unsigned kQueueDepth = 256;
// Calls in a row that may make no progress (the kernel short of room for a
// moment) before the batch is given up.
constexpr int kMaxIdleCalls = 1000;

class Ring {
 public:
  Ring() { ok_ = io_uring_queue_init(kQueueDepth, &ring_, 0) == 0; }
  ~Ring() {
    if (ok_) io_uring_queue_exit(&ring_);
  }
  Ring(const Ring&) = delete;
  Ring& operator=(const Ring&) = delete;

  bool ok() const { return ok_; }
  io_uring* get() { return &ring_; }

 private:
  io_uring ring_{};
  bool ok_ = false;
};

/// Takes every completion waiting: the value read, or nothing for a read
/// that failed or came up short. Returns how many were taken.
std::size_t take_completions(io_uring* ring, const Word* words, std::vector<std::optional<std::uint32_t>>& values) {
  std::size_t taken = 0;
  io_uring_cqe* cqe = nullptr;
  unsigned head = 0;
  io_uring_for_each_cqe(ring, head, cqe) {
    const auto index = static_cast<std::size_t>(io_uring_cqe_get_data64(cqe));
    if (cqe->res == static_cast<int>(sizeof(Word))) values[index] = vennick::dat::le::u32(words[index].data());
    ++taken;
  }
  io_uring_cq_advance(ring, static_cast<unsigned>(taken));
  return taken;
}

}  // namespace

std::optional<std::vector<std::optional<std::uint32_t>>> read_u32s_batched(int fd,
                                                                           std::span<const std::uint64_t> offsets) {
  if (!batched_reads_wanted()) return std::nullopt;
  if (offsets.empty()) return std::vector<std::optional<std::uint32_t>>{};
  // The kernel writes into `words` until each read completes: they must
  // outlive every read handed to it, whatever happens below.
  auto words = std::make_unique<Word[]>(offsets.size());
  std::vector<std::optional<std::uint32_t>> values(offsets.size());
  Ring ring;
  if (!ring.ok()) return std::nullopt;

  std::size_t queued = 0;     // handed to the ring
  std::size_t completed = 0;  // taken back
  bool failed = false;
  for (int idle = 0; completed < offsets.size() && idle < kMaxIdleCalls;) {
    while (queued < offsets.size()) {
      io_uring_sqe* const sqe = io_uring_get_sqe(ring.get());
      if (sqe == nullptr) break;  // the ring is full: submit first
      io_uring_prep_read(sqe, fd, words[queued].data(), sizeof(Word), offsets[queued]);
      io_uring_sqe_set_data64(sqe, queued);
      ++queued;
    }
    const int submitted = io_uring_submit_and_wait(ring.get(), 1);
    if (submitted < 0 && submitted != -EINTR && submitted != -EAGAIN && submitted != -EBUSY) {
      failed = true;
      break;
    }
    const std::size_t taken = take_completions(ring.get(), words.get(), values);
    completed += taken;
    idle = taken == 0 && submitted <= 0 ? idle + 1 : 0;
  }
  if (!failed && completed == offsets.size()) return values;

  // Given up: wait for the reads the kernel took, so that none writes into
  // `words` once it is freed. Should even that fail, `words` is left
  // allocated rather than risk it.
  while (completed < queued - io_uring_sq_ready(ring.get())) {
    io_uring_cqe* cqe = nullptr;
    const int waited = io_uring_wait_cqe(ring.get(), &cqe);
    if (waited == -EINTR) continue;
    if (waited < 0) {
      static_cast<void>(words.release());
      return std::nullopt;
    }
    completed += take_completions(ring.get(), words.get(), values);
  }
  return std::nullopt;
}

#else

std::optional<std::vector<std::optional<std::uint32_t>>> read_u32s_batched(int, std::span<const std::uint64_t>) {
  return std::nullopt;
}

#endif

}  // namespace vdat
