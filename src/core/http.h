// HTTP requests of the program's own code, over libcurl.
//
// Every call builds its own handle: no client, connection or pool is shared between calls. Only
// "Accept: */*" is sent by default (no User-Agent, no Accept-Encoding, so replies arrive
// uncompressed); redirects are followed, at most 10 in a row, and only to http and https
// addresses; proxies come from ALL_PROXY, HTTP_PROXY, HTTPS_PROXY and NO_PROXY (either case); TLS
// servers are verified against the system's root certificates.
//
// Failures are kept apart by kind: the request could not be built (bad address, a header value
// with a control character), no reply head arrived (refused, unreachable, TLS, time-out before
// the head), a redirect could not be followed, or reading the body failed after the head. The
// text of a failure is the client's own: the kind, then " for url (", the address and ")"; the
// deeper cause is kept in `detail` for diagnostics only.
#pragma once
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"

namespace velkor::http {

struct Header {
  std::string name;
  std::string value;
};

// "Range: bytes=first-last" (last inclusive), or "bytes=first-" when last is not given.
struct ByteRange {
  std::uint64_t first = 0;
  std::optional<std::uint64_t> last;
};

struct Request {
  std::string method = "GET";  // GET, POST, PUT, HEAD, DELETE, ...
  std::string url;
  std::vector<Header> headers{};  // sent in this order after the defaults
  std::optional<std::string> body{};
  // Total limit: from the start of connecting until the last byte of the body has been read.
  std::optional<std::chrono::milliseconds> timeout{};
  // Limit on connecting alone (name lookup, TCP, TLS, proxy).
  std::optional<std::chrono::milliseconds> connect_timeout{};
  std::optional<ByteRange> range{};
  // Polled while the request runs (at least once a second, and on every piece); true abandons it.
  std::function<bool()> should_stop{};
  // Tests only: trust the roots in this PEM file instead of the system's.
  std::string ca_file{};
  // Most bytes of the body read; past it the exchange ends and reading the body fails with
  // Error::too_large. Unset: kDefaultMaxBody for a body read whole, no limit for one handed on.
  std::optional<std::uint64_t> max_body{};
  // False: a redirect is not followed; its own reply (3xx) is the answer.
  bool follow_redirects = true;
};

inline constexpr std::uint64_t kDefaultMaxBody = 16ull << 20;

enum class ErrorKind {
  Builder,   // the request could not be built; nothing was sent
  Request,   // no reply head arrived
  Redirect,  // a redirect could not be followed (too many, or not http/https)
  Body,      // the head arrived, reading the body failed
};

struct Error {
  ErrorKind kind = ErrorKind::Request;
  std::string url;         // the request's address as sent (empty when it could not be parsed)
  bool timed_out = false;  // the request's own limit ran out, or the system reported a time-out
  bool stopped = false;    // abandoned by should_stop or a handler
  std::string detail;      // libcurl's description of the cause; never part of text()
  bool too_large = false;  // the body went past the request's max_body (kind Body)

  // "error sending request for url (http://127.0.0.1:9131/preflight?shop=)"; a body past its
  // limit: "response body too large for url (…)"
  std::string text() const;
};

struct Head {
  long status = 0;
  std::vector<Header> headers;  // of the final reply, in arrival order
  std::string url;              // the final address, after redirects

  bool ok() const { return status >= 200 && status <= 299; }
  // The first header of that name (compared without case).
  std::optional<std::string> header(std::string_view name) const;
  std::optional<std::uint64_t> content_length() const;
};

struct Reply : Head {
  std::string body;                 // raw bytes; empty when reading it failed
  std::optional<Error> body_error;  // reading the body failed after the head (body left empty)
  bool stopped = false;             // a handler or should_stop ended the exchange after the head

  // The body decoded as UTF-8, every invalid sequence replaced by U+FFFD.
  std::string text() const;
};

using Outcome = std::expected<Reply, Error>;

// Sends the request and reads the whole body. A failure before the head is the Error; a failure
// while reading the body leaves the body empty and sets body_error.
Outcome send(const Request& request);

struct StreamHandlers {
  // Called once when the final reply's head has arrived; false ends the exchange.
  std::function<bool(const Head&)> on_head{};
  // Called for every piece of the body as it arrives; false ends the exchange.
  std::function<bool(std::string_view piece)> on_chunk{};
};

// Sends the request and hands the body to the handlers piece by piece (Reply::body stays empty).
// Exceptions thrown by a handler end the exchange and are rethrown to the caller.
Outcome send_streamed(const Request& request, const StreamHandlers& handlers);

// Percent-encodes a text for use as one query value or path segment: every byte except
// A-Z a-z 0-9 - . _ ~ becomes %XX. An empty text stays empty.
std::string encode_component(std::string_view text);

// Parses a reply body (already decoded) as exactly one JSON value with only white space around it.
// A byte-order mark is not white space: a body that begins with one does not parse. The failure
// text is the JSON reader's description of the fault with its line and column.
std::expected<Json, std::string> parse_reply_json(std::string_view text);

// A reply body as a failure text quotes it: the first kQuotedBodyChars characters, then "…" when
// there was more.
inline constexpr std::size_t kQuotedBodyChars = 300;
std::string body_head(std::string_view text);

// True when the text may be sent as a header value: no control character (C0 or DEL).
bool is_safe_header_value(std::string_view value);

}  // namespace velkor::http
