// Helpers for the capture tests: a plain HTTP/1.1 client for the loopback capture servers.
#pragma once
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <cstdint>
#include <string>

namespace velkor::testing {

struct Reply {
  int status = 0;  // 0: the server closed the connection without an answer
  std::string body;
};

// One connection to 127.0.0.1:port that sends raw request text and reads answers.
class RawClient {
 public:
  // `connect_now` false: the socket is made now and connects at connect() (which needs no new
  // descriptor).
  explicit RawClient(std::uint16_t port, bool connect_now = true) : port_(port), socket_(io_) {
    socket_.open(boost::asio::ip::tcp::v4());
    if (connect_now) connect();
  }
  void connect() { socket_.connect({boost::asio::ip::address_v4::loopback(), port_}); }
  std::uint16_t local_port() const { return socket_.local_endpoint().port(); }
  // A server that refuses early may stop reading; the answer is still there to read.
  void send(const std::string& bytes) {
    boost::system::error_code ignored;
    boost::asio::write(socket_, boost::asio::buffer(bytes), ignored);
  }
  Reply read_reply() {
    namespace http = boost::beast::http;
    http::response_parser<http::string_body> parser;
    parser.body_limit(64 * 1024);
    boost::system::error_code ec;
    http::read(socket_, buffer_, parser, ec);
    if (ec) return {};
    return {static_cast<int>(parser.get().result_int()), parser.get().body()};
  }
  // Reads an interim answer's head ("HTTP/1.1 100 Continue") up to its blank line, byte by byte
  // so that nothing after it is consumed. Call it before read_reply.
  std::string read_head() {
    std::string head;
    char c;
    boost::system::error_code ec;
    while (!head.ends_with("\r\n\r\n")) {
      boost::asio::read(socket_, boost::asio::buffer(&c, 1), ec);
      if (ec) return head;
      head += c;
    }
    return head;
  }

 private:
  std::uint16_t port_;
  boost::asio::io_context io_;
  boost::asio::ip::tcp::socket socket_;
  boost::beast::flat_buffer buffer_;
};

inline std::string post_request(std::uint16_t port, const std::string& body, const std::string& extra_headers = "",
                                const std::string& target = "/capture") {
  return "POST " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
         "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n" + extra_headers + "\r\n" + body;
}

// Posts a body to POST /capture on its own connection and returns the answer.
inline Reply post_capture(std::uint16_t port, const std::string& body, const std::string& extra_headers = "") {
  RawClient client(port);
  client.send(post_request(port, body, extra_headers));
  return client.read_reply();
}

}  // namespace velkor::testing
