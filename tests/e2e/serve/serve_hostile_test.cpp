// vdat serve against clients that do not play along: slow ones, which must
// keep nobody else waiting and not the server's stop either; requests with
// a method it does not take, two Hosts or a Range where none applies; a port
// another server holds; and addresses to listen on that are not loopback.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "serve_archives.hpp"
#include "serve_process.hpp"
#include "support/temp_dir.hpp"

namespace vennick::dat::testing {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

/// A TCP connection to the server, for requests as raw bytes.
class Connection {
 public:
  // Doesn't throw when the connection fails: the descriptor goes back to -1 and connected() tells
  // the caller. The address must be a dotted IPv4 one, as no names are resolved.
  explicit Connection(int port, const std::string& address = "127.0.0.1") {
    // Close-on-exec keeps the socket out of programs started later. A copy inherited there would
    // hold the connection open after this object closes its own.
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<std::uint16_t>(port));
    inet_pton(AF_INET, address.c_str(), &to.sin_addr);
    if (connect(fd_, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
      close(fd_);
      fd_ = -1;
    }
  }
  ~Connection() {
    if (fd_ >= 0) close(fd_);
  }
  // The object owns its descriptor, and a copy would close it a second time.
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  bool connected() const { return fd_ >= 0; }
  bool send_text(const std::string& text) const {
    // With MSG_NOSIGNAL, sending to a connection the server has closed returns an error and
    // doesn't end the test process with SIGPIPE. A partial send counts as failure too.
    return ::send(fd_, text.data(), text.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(text.size());
  }
  /// Everything the server sends until it closes or `limit` passes.
  std::string read_all(std::chrono::milliseconds limit) const {
    std::string got;
    const auto end = Clock::now() + limit;
    while (Clock::now() < end) {
      // A receive waits at most 100 ms, so the loop gets back to its deadline even when the server
      // sends nothing.
      timeval wait{0, 100'000};
      setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
      char buffer[65536];
      const ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
      // Zero means that the server closed in order. A negative result, such as a timeout, is
      // passed over and the loop goes on until the limit.
      if (n == 0) {
        closed_ = true;
        break;
      }
      if (n > 0) got.append(buffer, static_cast<std::size_t>(n));
    }
    return got;
  }
  /// Whether the last read_all ended because the server closed.
  bool closed() const { return closed_; }

 private:
  int fd_ = -1;
  // Set once the server's close is seen and never reset. It is mutable because read_all is const.
  mutable bool closed_ = false;
};

// The code starts after the nine characters of "HTTP/1.1 ", and atoi stops at the space behind it.
// An empty or foreign answer gives -1, which equals no status a test expects.
int status_of(const std::string& answer) {
  return answer.starts_with("HTTP/1.1 ") ? std::atoi(answer.c_str() + 9) : -1;
}

// Looks only at the head, so that text in the body can't pass for a header. The name must be
// spelled as the server sends it, since the search respects case.
std::string header_of(const std::string& answer, const std::string& name) {
  const std::string head = answer.substr(0, answer.find("\r\n\r\n"));
  // The line break in front makes the name match at the start of a line only, not at the end of a
  // longer name.
  const auto at = head.find("\r\n" + name + ": ");
  if (at == std::string::npos) return "";
  // The 4 stands for the line break and the ": " around the name.
  const auto start = at + 4 + name.size();
  // For the last header no further line break is found, and the huge count that results is cut by
  // substr to the end of the head.
  return head.substr(start, head.find("\r\n", start) - start);
}

std::string body_of(const std::string& answer) {
  const auto end = answer.find("\r\n\r\n");
  return end == std::string::npos ? "" : answer.substr(end + 4);
}

// The archive is written once for the suite and shared, while each test starts servers of its own.
// Tests must therefore leave the file as it is.
class ServeHostileTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new TempDir();
    write_serve_archive(dir_->file("a.dat"), ServeVersion::Old);
  }
  static void TearDownTestSuite() { delete dir_; }
  static std::string archive() { return dir_->file("a.dat").string(); }
  // Built from the running server's port, as a Host naming another port is answered with 421.
  static std::string host(const ServeProcess& server) {
    return "Host: 127.0.0.1:" + std::to_string(server.port()) + "\r\n";
  }

  static inline TempDir* dir_ = nullptr;
};

TEST_F(ServeHostileTest, SlowClientsKeepNobodyWaitingAndAreCutOff) {
  ServeProcess server({"serve", archive()});
  const std::string host_line = host(server);
  struct Kind {
    const char* name;
    std::string start;    // sent at once
    std::string trickle;  // then a byte at a time
  };
  // None of these ends by itself: the first never sends the blank line after its headers, the
  // second promises 1000 bytes and sends at most 40, and the third asks nothing more on a
  // connection it hasn't asked to close.
  const Kind kinds[] = {
      {"headers a byte at a time", "GET /api/archives HTTP/1.1\r\n", "X-Slow: aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"},
      {"a body a byte at a time", "POST /api/archives HTTP/1.1\r\n" + host_line + "Content-Length: 1000\r\n\r\n",
       std::string(40, 'b')},
      {"idle after an answer", "GET /api/archives HTTP/1.1\r\n" + host_line + "\r\n", ""},
  };
  std::vector<std::unique_ptr<Connection>> slow;
  // The kinds take turns, so the first three connections are one of each, which the checks at the
  // end rely on. The trickler uses the same i % 3 to find a connection's text.
  for (int i = 0; i < 64; ++i) {
    const Kind& kind = kinds[i % 3];
    slow.push_back(std::make_unique<Connection>(server.port()));
    ASSERT_TRUE(slow.back()->connected());
    ASSERT_TRUE(slow.back()->send_text(kind.start));
  }
  // Written by this thread and read by the trickler, hence atomic.
  std::atomic<bool> trickling = true;
  std::thread trickler([&] {
    for (std::size_t byte = 0; trickling && byte < 40; ++byte) {
      for (std::size_t i = 0; i < slow.size(); ++i) {
        const std::string& text = kinds[i % 3].trickle;
        // The result is ignored, because the server is expected to close these connections while
        // the sending goes on.
        if (byte < text.size()) slow[i]->send_text(text.substr(byte, 1));
      }
      // Forty rounds at 200 ms keep the bytes coming for about 8 seconds, unless the flag ends
      // them earlier.
      std::this_thread::sleep_for(200ms);
    }
  });
  // While they hang on, everyone else is answered at once.
  for (int i = 0; i < 5; ++i) {
    auto result = server.client().Get("/api/archives");
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, 200);
  }
  // Each slow kind is cut off once its deadline passes, trickling or not.
  for (std::size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(kinds[i].name);
    // Returns as soon as the server closes; 15 seconds is only the limit. What was read doesn't
    // matter, just how the reading ended.
    slow[i]->read_all(15s);
    EXPECT_TRUE(slow[i]->closed());
  }
  trickling = false;
  // The thread uses the connections and the texts of this scope, so it has to end before they are
  // destroyed.
  trickler.join();
  EXPECT_EQ(server.stop(SIGTERM), 0);
}

TEST_F(ServeHostileTest, StopEndsPromptlyWhateverSlowClientsDoAndFinishesDownloads) {
  for (int signal : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(signal);
    ServeProcess server({"serve", archive()});
    std::vector<std::unique_ptr<Connection>> slow;
    for (int i = 0; i < 16; ++i) {
      slow.push_back(std::make_unique<Connection>(server.port()));
      slow.back()->send_text("GET / HTTP/1.1\r\nX-Slow: a");
    }
    // A download in flight when the stop comes: its head has arrived.
    Connection download(server.port());
    // The file of 300,000 bytes. Asking for the connection to be closed lets read_all end with the
    // answer, not at its time limit.
    ASSERT_TRUE(download.send_text("GET /api/archives/0/files/0x03000001/raw HTTP/1.1\r\n" + host(server) +
                                   "Connection: close\r\n\r\n"));
    // Gives the server time to take up the download and the slow requests before the signal comes.
    std::this_thread::sleep_for(100ms);
    const auto stopping = Clock::now();
    EXPECT_EQ(server.stop(signal), 0);
    // Generous against a loaded machine: a trickling client once held the server for as long as it liked.
    EXPECT_LT(Clock::now() - stopping, 3s);
    // Read only after the server's exit status is known, so the server must have passed on the
    // whole body before it ended.
    const std::string answer = download.read_all(5s);
    EXPECT_EQ(status_of(answer), 200);
    EXPECT_EQ(body_of(answer).size(), 300'000u);
  }
}

TEST_F(ServeHostileTest, EveryOtherMethodIs405WithAllow) {
  ServeProcess server({"serve", archive()});
  // Methods are case-sensitive, so "get" and "head" are not the two that are allowed. The path is
  // one that GET answers, which leaves the method as the only reason to refuse.
  for (const std::string method : {"POST", "PUT", "DELETE", "PATCH", "OPTIONS", "PROPFIND", "TRACE", "CONNECT", "BREW",
                                   "get", "head", "X-UNKNOWN"}) {
    SCOPED_TRACE(method);
    Connection c(server.port());
    c.send_text(method + " /api/archives HTTP/1.1\r\n" + host(server) + "Connection: close\r\n\r\n");
    const std::string answer = c.read_all(5s);
    EXPECT_EQ(status_of(answer), 405);
    EXPECT_EQ(header_of(answer, "Allow"), "GET, HEAD");
    EXPECT_EQ(header_of(answer, "X-Content-Type-Options"), "nosniff");
    // parse throws on a body that isn't JSON, so this checks the form of the answer as well as its
    // kind.
    EXPECT_EQ(nlohmann::json::parse(body_of(answer))["kind"], "MethodNotAllowed");
  }
}

TEST_F(ServeHostileTest, RequestsThatCannotBeTakenAsTheySay) {
  ServeProcess server({"serve", archive()});
  const std::string own = host(server);
  const std::string closing = "Connection: close\r\n\r\n";
  struct Case {
    const char* name;
    std::string request;
    int status;
  };
  // A repeated Host is refused even when both are right, and a missing one gets 421, not 400. The
  // body case sends no body at all: the declared length of 100000 must be enough for the 413.
  const Case cases[] = {
      {"two Hosts, the second elsewhere", "GET /api/archives HTTP/1.1\r\n" + own + "Host: evil.example\r\n" + closing,
       400},
      {"two Hosts, both its own", "GET /api/archives HTTP/1.1\r\n" + own + own + closing, 400},
      {"no Host", "GET /api/archives HTTP/1.1\r\n" + closing, 421},
      {"not HTTP", "\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03\r\n\r\n", 400},
      {"headers past the limit", "GET / HTTP/1.1\r\n" + own + "X-Big: " + std::string(20'000, 'x') + "\r\n\r\n", 431},
      {"a body past the limit", "GET / HTTP/1.1\r\n" + own + "Content-Length: 100000\r\n\r\n", 413},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Connection connection(server.port());
    connection.send_text(c.request);
    const std::string answer = connection.read_all(5s);
    EXPECT_EQ(status_of(answer), c.status) << answer.substr(0, 200);
    EXPECT_EQ(header_of(answer, "X-Content-Type-Options"), "nosniff");
  }
}

TEST_F(ServeHostileTest, JsonAnswersIgnoreRange) {
  ServeProcess server({"serve", archive()});
  for (const char* path : {"/api/archives", "/api/archives/0/files/0x0E00001E", "/", "/assets/app.js"}) {
    SCOPED_TRACE(path);
    // The range asks for six bytes. An answer that honoured it would have status 206, a
    // Content-Range and a body of exactly 6, so each check below would fail.
    auto result = server.client().Get(path, {{"Range", "bytes=0-5"}});
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, 200);
    EXPECT_EQ(result->get_header_value("Content-Range"), "");
    EXPECT_GT(result->body.size(), 6u);
  }
}

TEST_F(ServeHostileTest, APortInUseEndsWithStatusOne) {
  ServeProcess first({"serve", archive()});
  const std::string port = std::to_string(first.port());
  // Needs the first server still running, since that is what holds the port.
  ServeProcess second({"serve", archive(), "--port", port});
  EXPECT_EQ(second.first_line(), "");
  // The status is the one the server ended with by itself, where a stop on request gives 0.
  EXPECT_EQ(second.stop(SIGTERM), 1);
  EXPECT_EQ(second.errors(), "vdat serve: cannot listen on 127.0.0.1 port " + port + ": Address already in use\n");
  // The failed start must not have disturbed the server that holds the port.
  EXPECT_EQ(first.client().Get("/api/archives")->status, 200);
}

TEST_F(ServeHostileTest, AnEmptyBindAddressIsRefused) {
  ServeProcess server({"serve", archive(), "--bind", ""});
  EXPECT_EQ(server.first_line(), "");
  EXPECT_EQ(server.stop(SIGTERM), 1);
  EXPECT_EQ(server.errors(), "vdat serve: --bind names no address: give one, such as 127.0.0.1, ::1 or 0.0.0.0\n");
}

TEST_F(ServeHostileTest, BoundToEveryAddressANetworkClientNamingOneIsServed) {
  // This machine's first non-loopback IPv4 address, if it has one.
  std::string address;
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) == 0) {
    for (ifaddrs* a = list; a && address.empty(); a = a->ifa_next) {
      // An interface can come without an address, so the pointer is tested before the family is
      // read.
      if (!a->ifa_addr || a->ifa_addr->sa_family != AF_INET) continue;
      char text[INET_ADDRSTRLEN];
      inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(a->ifa_addr)->sin_addr, text, sizeof text);
      if (!std::string(text).starts_with("127.")) address = text;
    }
    // The address was copied into a string, so the list can be freed here, found or not.
    freeifaddrs(list);
  }
  if (address.empty()) GTEST_SKIP() << "no non-loopback address";
  ServeProcess server({"serve", archive(), "--bind", "0.0.0.0"});
  const std::string port = std::to_string(server.port());
  // All three connect to the same address and port and differ in the Host alone. The address with
  // the right port is served; a foreign name, or the right address with port 1, gets 421.
  for (const auto& [host, status] : std::vector<std::pair<std::string, int>>{
           {address + ":" + port, 200}, {"evil.example:" + port, 421}, {address + ":1", 421}}) {
    SCOPED_TRACE(host);
    Connection c(server.port(), address);
    ASSERT_TRUE(c.connected());
    c.send_text("GET /api/archives HTTP/1.1\r\nHost: " + host + "\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(status_of(c.read_all(5s)), status);
  }
}

}  // namespace
}  // namespace vennick::dat::testing
