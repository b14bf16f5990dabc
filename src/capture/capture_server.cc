#include "capture/capture_server.h"

#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http.hpp>
#include <array>
#include <atomic>
#include <list>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "capture/captured_json.h"
#include "core/fs.h"
#include "core/text.h"

namespace velkor {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using error_code = boost::system::error_code;

std::string system_error_text(const error_code& ec) {
  if (ec.category() == boost::system::system_category()) return os_error_text(ec.value());
  return ec.message();
}

// A fault of the request's text (as opposed to the connection's).
bool is_parse_error(const error_code& ec) {
  return ec.category() == http::make_error_code(http::error::bad_target).category();
}

std::string_view trim_blanks(std::string_view v) {
  while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
  while (!v.empty() && (v.back() == ' ' || v.back() == '\t')) v.remove_suffix(1);
  return v;
}

// The open connections of every capture server of the process, counted together so that a burst
// of local clients, spread over any number of servers, cannot take every descriptor of the process.
std::atomic<std::size_t>& open_connections() {
  static std::atomic<std::size_t> open{0};
  return open;
}

class CaptureConnection;

// The open connections of every capture server, in the order they were opened, so that a new
// connection past the limit can take the place of a silent one (see take()).
struct ConnectionRegistry {
  std::mutex mu;
  std::list<std::weak_ptr<CaptureConnection>> open;
};

ConnectionRegistry& registry() {
  static ConnectionRegistry r;
  return r;
}

// Answers a connection past the limit 503 and closes it at once, without a wait: what the peer
// already sent is read and dropped first (closing over unread bytes would reset the connection and
// lose the answer), the answer goes out without blocking, and the socket is closed.
void refuse_busy(tcp::socket socket) {
  static constexpr std::string_view kBusy =
      "HTTP/1.1 503 Service Unavailable\r\nContent-Type: text/plain; charset=utf-8\r\n"
      "Connection: close\r\nContent-Length: 20\r\n\r\ntoo many connections";
  error_code ec;
  socket.non_blocking(true, ec);
  std::array<char, 16 * 1024> discard{};
  for (int i = 0; i < 16 && !ec; ++i) {
    if (socket.read_some(asio::buffer(discard), ec) < discard.size()) break;
  }
  ec = {};
  socket.write_some(asio::buffer(kBusy.data(), kBusy.size()), ec);
  socket.shutdown(tcp::socket::shutdown_send, ec);
  socket.close(ec);
}

// One connection: reads requests one after the other and answers each.
class CaptureConnection : public std::enable_shared_from_this<CaptureConnection> {
 public:
  // The caller has counted the connection in open_connections(); the destructor gives it back.
  CaptureConnection(tcp::socket socket, std::uint16_t port, CaptureFlow flow, std::shared_ptr<CaptureState> state,
                    CaptureServerLimits limits)
      : stream_(std::move(socket)), port_(port), flow_(flow), state_(std::move(state)), limits_(limits) {}
  ~CaptureConnection() {
    if (registered_) {
      std::lock_guard lock(registry().mu);
      registry().open.erase(entry_);
    }
    --open_connections();
  }

  // Enters the connection in the registry (once it is owned by a shared pointer).
  void enrol() {
    std::lock_guard lock(registry().mu);
    entry_ = registry().open.insert(registry().open.end(), weak_from_this());
    registered_ = true;
  }

  // True while the peer has sent no byte of a request: a new connection, a kept-alive one between
  // two requests, or one whose peer stays after its refusal; `since` is when the silence began.
  bool silent(std::chrono::steady_clock::time_point& since) const {
    since = std::chrono::steady_clock::time_point(std::chrono::steady_clock::duration(silent_since_.load()));
    return phase_.load() == kSilent;
  }

  // Gives the connection's place up to a newer one. False when a request has begun on it (or it
  // was evicted already) in the meantime. The wait is ended on the connection's own executor: the
  // request's first bytes may have been read already while their handler is still queued, and a
  // request that has begun keeps its connection (see on_first_bytes).
  bool evict() {
    int was = kSilent;
    if (!phase_.compare_exchange_strong(was, kEvicted)) return false;
    asio::post(stream_.get_executor(), [self = shared_from_this()] {
      error_code ignored;
      if (self->phase_.load() == kEvicted) self->stream_.socket().cancel(ignored);
    });
    return true;
  }

  // Waits for the next request. Until its first byte comes the connection is silent; from then on
  // it is busy with the request and is not given up for a newer connection.
  void read_header() {
    parser_.emplace();
    parser_->body_limit(kCaptureBodyLimit);
    if (buffer_.size() > 0) return read_head();  // it came together with the last one
    fall_silent();
    stream_.expires_after(limits_.idle);
    stream_.async_read_some(buffer_.prepare(kFirstRead), [self = shared_from_this()](error_code ec, std::size_t n) {
      self->on_first_bytes(ec, n);
    });
  }

 private:
  bool host_allowed(const http::request<http::string_body>& req) const {
    auto it = req.find(http::field::host);
    if (it == req.end()) return false;
    auto host = it->value();
    std::string port = ":" + std::to_string(port_);
    return beast::iequals(host, "127.0.0.1" + port) || beast::iequals(host, "localhost" + port);
  }

  // One Transfer-Encoding header at most, and only the chunked coding in it.
  static bool transfer_coding_allowed(const http::request<http::string_body>& req) {
    auto n = req.count(http::field::transfer_encoding);
    if (n == 0) return true;
    if (n > 1) return false;
    auto field = req[http::field::transfer_encoding];
    std::string_view value = trim_blanks(std::string_view(field.data(), field.size()));
    return beast::iequals(beast::string_view(value.data(), value.size()), "chunked");
  }

  void on_first_bytes(error_code ec, std::size_t n) {
    buffer_.commit(n);
    const int was = phase_.exchange(kBusy);
    if (!ec && n > 0) return read_head();  // a request has begun: it is answered, even if room was asked of it
    if (was == kEvicted) return finish();
    if (ec == beast::error::timeout) return finish();  // no request came in time
    return close();  // the peer left, or the connection failed
  }

  void read_head() {
    stream_.expires_after(limits_.idle);
    http::async_read_header(stream_, buffer_, *parser_,
                            [self = shared_from_this()](error_code ec, std::size_t) { self->on_header(ec); });
  }

  void fall_silent() {
    silent_since_ = std::chrono::steady_clock::now().time_since_epoch().count();
    phase_ = kSilent;
  }

  void on_header(error_code ec) {
    if (ec == beast::error::timeout) return finish();  // a head that did not come in time
    if (ec == http::error::body_limit) return refuse(http::status::payload_too_large, "request body too large");
    if (ec == http::error::end_of_stream || (ec && !is_parse_error(ec)))
      return close();  // the peer left, or the connection failed
    if (ec) return refuse(http::status::bad_request, "malformed request");
    const auto& req = parser_->get();
    if (req.count(http::field::host) > 1) return refuse(http::status::bad_request, "more than one Host header");
    if (!transfer_coding_allowed(req)) return refuse(http::status::bad_request, "unsupported transfer coding");
    if (!host_allowed(req)) return refuse(http::status::forbidden, "foreign host");
    if (req.find(http::field::origin) != req.end()) return refuse(http::status::forbidden, "cross-origin request");
    std::string_view target(req.target().data(), req.target().size());
    std::string_view path = target.substr(0, target.find('?'));
    if (path != "/capture") return refuse(http::status::not_found, "not found");
    if (req.method() != http::verb::post) return refuse(http::status::method_not_allowed, "method not allowed");

    auto expect = req.find(http::field::expect);
    if (expect != req.end() && beast::iequals(expect->value(), "100-continue") && !parser_->is_done()) {
      auto cont = std::make_shared<http::response<http::empty_body>>(http::status::continue_, req.version());
      stream_.expires_after(limits_.idle);
      http::async_write(stream_, *cont, [self = shared_from_this(), cont](error_code ec, std::size_t) {
        if (ec) return self->close();
        self->read_body();
      });
      return;
    }
    read_body();
  }

  void read_body() {
    if (parser_->is_done()) return on_body({});
    stream_.expires_after(limits_.idle);
    http::async_read(stream_, buffer_, *parser_,
                     [self = shared_from_this()](error_code ec, std::size_t) { self->on_body(ec); });
  }

  void on_body(error_code ec) {
    if (ec == beast::error::timeout) return finish();
    if (ec == http::error::body_limit) return refuse(http::status::payload_too_large, "request body too large");
    // a bad chunk size, or a chunk head (its extensions) that does not fit the read buffer
    if (ec && is_parse_error(ec) && ec != http::error::end_of_stream && ec != http::error::partial_message)
      return refuse(http::status::bad_request, "malformed request body");
    if (ec) return close();
    auto req = parser_->release();
    if (!is_valid_utf8(req.body())) return refuse(http::status::bad_request, "request body is not valid UTF-8");
    file_posted_value(*state_, flow_, posted_value(req.body()));
    auto res = std::make_shared<http::response<http::string_body>>(http::status::ok, req.version());
    res->keep_alive(req.keep_alive());
    res->prepare_payload();
    write(res, !req.keep_alive());
  }

  // Answers a client error and ends the connection (the body may not have been read).
  void refuse(http::status status, std::string_view why) {
    auto res = std::make_shared<http::response<http::string_body>>(status, 11);
    if (status == http::status::method_not_allowed) res->set(http::field::allow, "POST");
    res->set(http::field::content_type, "text/plain; charset=utf-8");
    res->body() = std::string(why);
    res->keep_alive(false);
    res->prepare_payload();
    write(res, true);
  }

  void write(std::shared_ptr<http::response<http::string_body>> res, bool close_after) {
    stream_.expires_after(limits_.idle);
    http::async_write(stream_, *res, [self = shared_from_this(), res, close_after](error_code ec, std::size_t) {
      if (ec == beast::error::timeout) return self->finish();
      if (ec || close_after) return self->close();
      self->read_header();
    });
  }

  // Ends the connection. Whatever the peer still sends (the rest of a refused body) is read and
  // dropped first, up to a bound and within the idle limit, so that closing does not reset the
  // connection under the answer.
  void close() {
    error_code ignored;
    stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
    stream_.expires_after(limits_.idle);
    // The answer is out; from here the connection only waits on its peer to leave, and may make room.
    fall_silent();
    drain();
  }

  void drain() {
    if (drained_ > kDrainLimit) return finish();
    stream_.async_read_some(asio::buffer(discard_), [self = shared_from_this()](error_code ec, std::size_t n) {
      self->drained_ += n;
      if (ec || self->phase_.load() == kEvicted) return self->finish();
      self->drain();
    });
  }

  void finish() {
    error_code ignored;
    stream_.socket().close(ignored);
  }

  static constexpr std::size_t kDrainLimit = 2 * kCaptureBodyLimit;
  static constexpr std::size_t kFirstRead = 4 * 1024;
  // kSilent: no byte of a request yet (see silent()); kEvicted: asked to make room while silent.
  static constexpr int kBusy = 0, kSilent = 1, kEvicted = 2;
  std::atomic<int> phase_{kBusy};
  std::atomic<std::chrono::steady_clock::rep> silent_since_{0};
  std::list<std::weak_ptr<CaptureConnection>>::iterator entry_{};
  bool registered_ = false;
  std::array<char, 16 * 1024> discard_{};
  std::size_t drained_ = 0;
  beast::tcp_stream stream_;
  std::uint16_t port_;
  CaptureFlow flow_;
  std::shared_ptr<CaptureState> state_;
  CaptureServerLimits limits_;
  // Bytes read but not parsed yet: a request head (the parser's own limit is 8 KiB) or one chunk
  // head with its extensions must fit.
  static constexpr std::size_t kReadBufferLimit = 64 * 1024;
  beast::flat_buffer buffer_{kReadBufferLimit};
  std::optional<http::request_parser<http::string_body>> parser_;
};

class CaptureServer : public std::enable_shared_from_this<CaptureServer> {
 public:
  CaptureServer(tcp::acceptor listener, std::uint16_t port, CaptureFlow flow, std::shared_ptr<CaptureState> state,
                CaptureServerLimits limits)
      : listener_(std::move(listener)), port_(port), flow_(flow), state_(std::move(state)), limits_(limits) {}

  boost::asio::any_io_executor executor() { return listener_.get_executor(); }

  void accept() {
    listener_.async_accept([self = shared_from_this()](error_code ec, tcp::socket socket) {
      if (!ec) return self->take(std::move(socket)), self->accept();
      // Accept errors (a peer that reset, too many open files) are passed over and serving goes
      // on after a pause: a connection waiting while no descriptor is free fails again at once.
      self->pause_.expires_after(kAcceptPause);
      self->pause_.async_wait([self](error_code) { self->accept(); });
    });
  }

 private:
  // Past the limit, the connection that has been silent longest (see CaptureConnection::silent) is
  // closed to make room, so connections that only sit open cannot shut out a post that is really
  // sent, and a request already arriving is never cut off; the limit counts the closed one until it
  // is gone. Only when every open connection is busy with a request is the new one refused 503.
  void take(tcp::socket socket) {
    auto& open = open_connections();
    if (open.fetch_add(1) >= limits_.max_connections && !evict_longest_silent()) {
      --open;
      return refuse_busy(std::move(socket));
    }
    auto connection = std::make_shared<CaptureConnection>(std::move(socket), port_, flow_, state_, limits_);
    connection->enrol();
    connection->read_header();
  }

  static bool evict_longest_silent() {
    // The connections are held outside the registry's lock: one may end with the last hold here,
    // and its destructor takes that lock.
    std::vector<std::shared_ptr<CaptureConnection>> open;
    {
      std::lock_guard lock(registry().mu);
      for (const auto& weak : registry().open)
        if (auto c = weak.lock()) open.push_back(std::move(c));
    }
    for (;;) {
      std::shared_ptr<CaptureConnection>* oldest = nullptr;
      std::chrono::steady_clock::time_point oldest_since{};
      for (auto& c : open) {
        std::chrono::steady_clock::time_point since;
        if (!c || !c->silent(since)) continue;
        if (!oldest || since < oldest_since) oldest = &c, oldest_since = since;
      }
      if (!oldest) return false;
      if ((*oldest)->evict()) return true;
      oldest->reset();
    }
  }

  static constexpr std::chrono::milliseconds kAcceptPause{100};
  tcp::acceptor listener_;
  asio::steady_timer pause_{listener_.get_executor()};
  std::uint16_t port_;
  CaptureFlow flow_;
  std::shared_ptr<CaptureState> state_;
  CaptureServerLimits limits_;
};

}  // namespace

Result<tcp::acceptor> bind_capture_listener(asio::io_context& io) {
  tcp::acceptor listener(io);
  error_code ec;
  listener.open(tcp::v4(), ec);
  if (!ec) listener.bind(tcp::endpoint(asio::ip::address_v4::loopback(), 0), ec);
  if (!ec) listener.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return fail("绑定捕获端口失败: " + system_error_text(ec));
  return listener;
}

Result<std::uint16_t> listener_port(const tcp::acceptor& listener) {
  error_code ec;
  auto endpoint = listener.local_endpoint(ec);
  if (ec) return fail("读取端口失败: " + system_error_text(ec));
  return endpoint.port();
}

void serve_capture(tcp::acceptor listener, std::uint16_t port, CaptureFlow flow, std::shared_ptr<CaptureState> state,
                   CaptureServerLimits limits) {
  auto server = std::make_shared<CaptureServer>(std::move(listener), port, flow, std::move(state), limits);
  // The listener belongs to the loop's thread from here on.
  asio::post(server->executor(), [server] { server->accept(); });
}

Json posted_value(std::string_view body) {
  if (auto parsed = parse_captured_json(body)) return std::move(*parsed);
  return Json(std::string(body));
}

void file_posted_value(CaptureState& state, CaptureFlow flow, Json value) {
  switch (flow) {
    case CaptureFlow::Review: state.transcript.replace(std::move(value)); break;
    case CaptureFlow::Compass: state.backend.replace(std::move(value)); break;
    case CaptureFlow::Competitor: file_competitor_value(state, std::move(value)); break;
  }
}

}  // namespace velkor
