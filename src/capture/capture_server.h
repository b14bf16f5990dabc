// Loopback capture servers: one per capture start, bound to 127.0.0.1 on a port the system
// chooses, with the single route POST "/capture". A posted body is filed into the flow's slot of
// the capture store. Servers are never stopped; they run on the shared capture loop.
#pragma once
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "capture/capture_state.h"
#include "core/json.h"
#include "core/result.h"

namespace velkor {

enum class CaptureFlow { Review, Compass, Competitor };

// Largest accepted request body.
inline constexpr std::size_t kCaptureBodyLimit = 2 * 1024 * 1024;

// What a server allows: open connections at once, counted over every capture server of the process
// together (past it, the connection that has been silent longest is closed to make room: one whose
// peer has sent no byte of a request yet, new or kept alive between two requests, or stays after
// its refusal; a request whose head or body is arriving is never closed for room, and when every
// connection is busy with one, the new one is answered 503 and closed at once, without reading on),
// and the time a request's head, its body or the wait for the next request on an open connection
// may take before the connection is closed.
struct CaptureServerLimits {
  std::size_t max_connections = 32;
  std::chrono::milliseconds idle = std::chrono::seconds(10);
};

// Opens a listener on 127.0.0.1:0. Failure: "绑定捕获端口失败: {}".
Result<boost::asio::ip::tcp::acceptor> bind_capture_listener(boost::asio::io_context& io);

// The port the system chose. Failure: "读取端口失败: {}".
Result<std::uint16_t> listener_port(const boost::asio::ip::tcp::acceptor& listener);

// Starts serving on the listener and returns at once; the server runs until the process ends.
// Requests are refused unless their Host is 127.0.0.1:{port} or localhost:{port} and they carry
// no Origin header, so a web page in a local browser cannot post into the store. A request with
// two Host headers or a transfer coding other than plain "chunked" is answered 400.
void serve_capture(boost::asio::ip::tcp::acceptor listener, std::uint16_t port, CaptureFlow flow,
                   std::shared_ptr<CaptureState> state, CaptureServerLimits limits = {});

// The JSON value a body is filed as: the parsed value when the whole text is JSON, otherwise
// the text as a JSON string.
Json posted_value(std::string_view body);

// Files a posted value: review -> transcript, Compass -> backend (both replaced); competitor ->
// competitor_rooms (replaced) for an object whose `type` is "search", else appended to
// competitor_samples.
void file_posted_value(CaptureState& state, CaptureFlow flow, Json value);

}  // namespace velkor
