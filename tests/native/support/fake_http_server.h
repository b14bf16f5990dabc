// A loopback HTTP/1.1 server for tests: listens on 127.0.0.1 with a system-chosen port, reads each
// request (head and Content-Length body), records it, and hands it with its connection to the
// test's handler, which answers with a whole reply or writes raw bytes, stalls, or closes. One
// request per connection; every reply closes the connection.
//
//   FakeHttpServer server([](const RecordedRequest& r, FakeConnection& c) {
//     c.respond(200, R"({"ok":true})", {{"Content-Type", "application/json"}});
//   });
//   http::send({.url = server.url("/x")});
//
// A handler without a reply (nothing written, nothing closed) gets "200 OK" with an empty body.
#pragma once
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "support/loopback.h"
#include "support/test_support.h"

namespace velkor::testing {

struct RecordedRequest {
  std::string method;
  std::string target;  // as sent: "/path?query", or the absolute form through a proxy
  std::vector<std::pair<std::string, std::string>> headers;  // in arrival order
  std::string body;

  std::optional<std::string> header(std::string_view name) const {
    for (const auto& [k, v] : headers)
      if (lower(k) == lower(name)) return v;
    return std::nullopt;
  }
  std::vector<std::string> header_names() const {
    std::vector<std::string> out;
    for (const auto& kv : headers) out.push_back(lower(kv.first));
    return out;
  }
  static std::string lower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
      if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return out;
  }
};

class FakeConnection {
 public:
  FakeConnection(int fd, const std::atomic<bool>& stopping) : fd_(fd), stopping_(stopping) {}

  // Sends raw bytes at once; false when the client has gone.
  bool write(std::string_view bytes) {
    answered_ = true;
    while (!bytes.empty()) {
      ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      bytes.remove_prefix(std::size_t(n));
    }
    return true;
  }

  // Writes a reply head; without a Content-Length header the body runs until the connection closes.
  bool write_head(int status, const std::vector<std::pair<std::string, std::string>>& headers = {},
                  std::string_view reason = "") {
    std::string head = "HTTP/1.1 " + std::to_string(status) + " " +
                       std::string(reason.empty() ? default_reason(status) : reason) + "\r\n";
    for (const auto& [k, v] : headers) head += k + ": " + v + "\r\n";
    head += "Connection: close\r\n\r\n";
    return write(head);
  }

  // A whole reply with Content-Length; the connection closes afterwards.
  void respond(int status, std::string_view body = "", std::vector<std::pair<std::string, std::string>> headers = {},
               std::string_view reason = "") {
    headers.emplace_back("Content-Length", std::to_string(body.size()));
    write_head(status, headers, reason);
    write(body);
  }

  // Sends the piece over and over until the client goes, the server stops or `cap` bytes went out
  // (so that a client without a limit ends too); the bytes sent.
  std::uint64_t write_endless(std::string_view piece, std::uint64_t cap = 256ull << 20) {
    std::uint64_t sent = 0;
    while (!stopping_ && sent < cap && write(piece)) sent += piece.size();
    if (sent >= cap) close();
    return sent;
  }

  // Waits until the client closes the connection, the server stops or `at_most` has passed (a
  // guard, so that a client without a limit ends too).
  void hold(std::optional<std::chrono::milliseconds> at_most = std::nullopt) {
    answered_ = true;
    char buf[4096];
    auto end = std::chrono::steady_clock::now() + at_most.value_or(std::chrono::milliseconds(0));
    while (!stopping_ && (!at_most || std::chrono::steady_clock::now() < end)) {
      pollfd p{fd_, POLLIN, 0};
      int r = ::poll(&p, 1, 20);
      if (r < 0) return;
      if (r == 0) continue;
      ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
      if (n <= 0) return;
    }
  }

  // Polls pred until it holds, the server stops or the limit passes; true when pred held.
  bool wait(const std::function<bool()>& pred, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (!stopping_ && std::chrono::steady_clock::now() < end) {
      if (pred()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return pred();
  }

  // Closes the connection without (further) reply.
  void close() {
    answered_ = true;
    ::shutdown(fd_, SHUT_RDWR);
  }

  bool answered() const { return answered_; }

  static std::string_view default_reason(int status) {
    switch (status) {
      case 200: return "OK";
      case 206: return "Partial Content";
      case 301: return "Moved Permanently";
      case 302: return "Found";
      case 307: return "Temporary Redirect";
      case 400: return "Bad Request";
      case 401: return "Unauthorized";
      case 404: return "Not Found";
      case 500: return "Internal Server Error";
      case 502: return "Bad Gateway";
      case 503: return "Service Unavailable";
      default: return "Whatever";
    }
  }

 private:
  int fd_;
  const std::atomic<bool>& stopping_;
  bool answered_ = false;
};

class FakeHttpServer {
 public:
  using Handler = std::function<void(const RecordedRequest&, FakeConnection&)>;

  explicit FakeHttpServer(Handler handler) : handler_(std::move(handler)) {
    auto listener = listen_loopback(64, "fake server");
    listen_fd_ = listener.fd;
    port_ = listener.port;
    acceptor_ = std::thread([this] {
      accept_until(listen_fd_, stopping_, [this](int fd) {
        std::lock_guard lock(mu_);
        workers_.emplace_back([this, fd] { serve(fd); });
      });
    });
  }

  ~FakeHttpServer() {
    stopping_ = true;
    acceptor_.join();
    std::vector<std::thread> workers;
    {
      std::lock_guard lock(mu_);
      workers = std::move(workers_);
    }
    for (auto& w : workers) w.join();
    ::close(listen_fd_);
  }

  FakeHttpServer(const FakeHttpServer&) = delete;
  FakeHttpServer& operator=(const FakeHttpServer&) = delete;

  std::uint16_t port() const { return port_; }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }
  std::string url(std::string_view path = "") const { return base() + std::string(path); }

  std::vector<RecordedRequest> requests() const {
    std::lock_guard lock(mu_);
    return requests_;
  }
  std::size_t request_count() const {
    std::lock_guard lock(mu_);
    return requests_.size();
  }
  // The only request; throws when there was not exactly one.
  RecordedRequest only_request() const {
    auto all = requests();
    if (all.size() != 1) throw std::runtime_error("fake server: expected one request, got " + std::to_string(all.size()));
    return all.front();
  }

 private:
  // Reads until the head is complete and the body (by Content-Length) has arrived.
  bool read_request(int fd, RecordedRequest& out) {
    std::string data;
    char buf[65536];
    std::size_t head_end = std::string::npos;
    std::size_t body_len = 0;
    while (!stopping_) {
      if (head_end != std::string::npos && data.size() >= head_end + 4 + body_len) break;
      pollfd p{fd, POLLIN, 0};
      int r = ::poll(&p, 1, 20);
      if (r < 0) return false;
      if (r == 0) continue;
      ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) return false;
      data.append(buf, std::size_t(n));
      if (head_end == std::string::npos && (head_end = data.find("\r\n\r\n")) != std::string::npos) {
        parse_head(std::string_view(data).substr(0, head_end), out);
        if (auto cl = out.header("content-length")) body_len = std::stoull(*cl);
      }
    }
    if (stopping_) return false;
    out.body = data.substr(head_end + 4, body_len);
    return true;
  }

  static void parse_head(std::string_view head, RecordedRequest& out) {
    std::size_t eol = head.find("\r\n");
    std::string_view first = head.substr(0, eol);
    std::size_t sp1 = first.find(' ');
    std::size_t sp2 = first.rfind(' ');
    out.method = std::string(first.substr(0, sp1));
    out.target = std::string(first.substr(sp1 + 1, sp2 - sp1 - 1));
    std::size_t pos = eol == std::string_view::npos ? head.size() : eol + 2;
    while (pos < head.size()) {
      std::size_t end = head.find("\r\n", pos);
      if (end == std::string_view::npos) end = head.size();
      std::string_view line = head.substr(pos, end - pos);
      std::size_t colon = line.find(':');
      if (colon != std::string_view::npos) {
        std::string_view v = line.substr(colon + 1);
        while (!v.empty() && v.front() == ' ') v.remove_prefix(1);
        out.headers.emplace_back(std::string(line.substr(0, colon)), std::string(v));
      }
      pos = end + 2;
    }
  }

  void serve(int fd) {
    RecordedRequest req;
    if (read_request(fd, req)) {
      {
        std::lock_guard lock(mu_);
        requests_.push_back(req);
      }
      FakeConnection conn(fd, stopping_);
      handler_(req, conn);
      if (!conn.answered()) conn.respond(200);
    }
    ::shutdown(fd, SHUT_RDWR);
    ::close(fd);
  }

  Handler handler_;
  int listen_fd_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread acceptor_;
  mutable std::mutex mu_;
  std::vector<std::thread> workers_;
  std::vector<RecordedRequest> requests_;
};

namespace detail {
// The bases of CannedReplyServer, set up before its server starts and kept until it has stopped.
struct NoProxyEnv {
  EnvGuard http_proxy{"http_proxy", std::nullopt};
  EnvGuard http_proxy_upper{"HTTP_PROXY", std::nullopt};
};
struct CannedReply {
  std::mutex mu;
  int status = 200;
  std::string body;
};
}  // namespace detail

// A server that answers every request with the status and body last given to reply() ("200 OK",
// empty at first), with the proxy variables unset so that clients reach it directly.
class CannedReplyServer : detail::NoProxyEnv, detail::CannedReply, public FakeHttpServer {
 public:
  CannedReplyServer()
      : FakeHttpServer([this](const RecordedRequest&, FakeConnection& c) {
          std::lock_guard lock(mu);
          c.respond(status, body);
        }) {}

  void reply(int new_status, std::string new_body) {
    std::lock_guard lock(mu);
    status = new_status;
    body = std::move(new_body);
  }
};

}  // namespace velkor::testing
