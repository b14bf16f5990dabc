/*
 * Sends HTTP and HTTPS requests through libcurl's easy interface and turns the outcome into a
 * Reply or an Error. perform checks the address and headers, sets up one easy handle, and shares a
 * Transfer record with the header, write and progress callbacks. Those callbacks collect the final
 * reply head and body, enforce the body limit, and carry a stop request or a handler's exception
 * back out of libcurl. Heads of interim replies and of followed redirects are skipped, so the
 * reply describes only the last response. A failure after the head keeps the head with body_error
 * set; an earlier one becomes an Error.
 */
#include "core/http.h"

#include <curl/curl.h>

#include <cerrno>
#include <algorithm>
#include <climits>
#include <cstdlib>
#include <exception>
#include <memory>
#include <mutex>

#include "core/text.h"

namespace velkor::http {
namespace {

constexpr long kMaxRedirects = 10;
constexpr long kWholeBodyReadSize = 256 * 1024;
// Without a limit of its own a request waits as long as the connection lives; libcurl's built-in
// connect limit (300 s) is lifted to this.
constexpr long kUnlimitedConnectMs = 30L * 24 * 3600 * 1000;

// curl_global_init runs once per process, on the first request, from whichever thread sends it.
void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

bool is_token_char(unsigned char c) {
  if (c >= '0' && c <= '9') return true;
  // c | 0x20 folds upper case onto lower case, so 'Q' (0x51) is tested as 'q' (0x71).
  if ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(char(c)) != std::string_view::npos;
}

// Trailing CR and LF are trimmed along with blanks, so a header line's own ending drops off its
// value.
std::string_view trim_ows(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return s;
}

// The address as the URL standard reads it: surrounding blanks and controls dropped, tabs and line
// breaks removed, and bytes that may not stand in a URL (blanks, controls, non-ASCII, quotes,
// angle brackets, braces, backticks) percent-encoded.
std::string clean_url_text(std::string_view raw) {
  while (!raw.empty() && static_cast<unsigned char>(raw.front()) <= 0x20) raw.remove_prefix(1);
  while (!raw.empty() && static_cast<unsigned char>(raw.back()) <= 0x20) raw.remove_suffix(1);
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  out.reserve(raw.size());
  for (unsigned char c : raw) {
    // Tabs and line breaks inside the address are dropped; other controls, spaces and non-ASCII
    // bytes are encoded, so "a b" becomes "a%20b" and the byte 0xC3 becomes %C3.
    if (c == '\t' || c == '\n' || c == '\r') continue;
    if (c <= 0x20 || c >= 0x7F || c == '"' || c == '<' || c == '>' || c == '`' || c == '{' || c == '}') {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    } else {
      out += char(c);
    }
  }
  return out;
}

struct UrlFree {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};

// The absolute http(s) address to send, in libcurl's normal form, or nothing.
std::optional<std::string> normalize_url(std::string_view raw, std::string& scheme) {
  // The cleaned text is parsed by libcurl. Schemes other than http and https are refused, and so
  // is an address whose host comes back empty.
  std::unique_ptr<CURLU, UrlFree> u(curl_url());
  std::string text = clean_url_text(raw);
  if (!u || curl_url_set(u.get(), CURLUPART_URL, text.c_str(), 0) != CURLUE_OK) return std::nullopt;
  char* s = nullptr;
  if (curl_url_get(u.get(), CURLUPART_SCHEME, &s, 0) != CURLUE_OK) return std::nullopt;
  scheme = s;
  curl_free(s);
  if (scheme != "http" && scheme != "https") return std::nullopt;
  char* host = nullptr;
  if (curl_url_get(u.get(), CURLUPART_HOST, &host, 0) != CURLUE_OK) return std::nullopt;
  bool empty_host = !host || !*host;
  curl_free(host);
  if (empty_host) return std::nullopt;
  char* full = nullptr;
  // The whole address is read back in libcurl's normal form; that form is what gets sent and what
  // errors name.
  if (curl_url_get(u.get(), CURLUPART_URL, &full, 0) != CURLUE_OK) return std::nullopt;
  std::string out = full;
  curl_free(full);
  return out;
}

// The lower-case name wins over the upper-case one; an empty value counts as unset.
std::optional<std::string> env_value(const char* lower, const char* upper) {
  for (const char* name : {lower, upper}) {
    const char* v = std::getenv(name);
    if (v && *v) return std::string(v);
  }
  return std::nullopt;
}

struct SlistFree {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
struct EasyFree {
  void operator()(CURL* h) const { curl_easy_cleanup(h); }
};

// State shared by the callbacks of one perform call. It lives on perform's stack for the whole of
// curl_easy_perform.
struct Transfer {
  CURL* handle = nullptr;
  const StreamHandlers* handlers = nullptr;  // null: collect the body whole
  const std::function<bool()>* should_stop = nullptr;
  Reply reply;
  // Set once the final head is read; body bytes that arrive before it belong to skipped replies
  // and are dropped.
  bool head_done = false;
  std::vector<Header> block;  // headers of the reply head being read
  bool block_has_location = false;
  // Set for each completed head, so a failure right after a followed redirect can be told from a
  // failed request.
  bool last_block_was_redirect = false;
  bool stopped = false;
  // A handler's exception, rethrown by perform once libcurl has returned.
  std::exception_ptr thrown;
  bool follow = true;
  std::uint64_t max_body = 0;  // 0: no limit
  std::uint64_t received = 0;
  bool too_large = false;
};

// Calls one of the caller's stream handlers; false (the transfer ends) when it asks to stop, which
// marks the transfer stopped, or throws, which keeps the exception for the caller.
template <class Call>
bool handler_goes_on(Transfer& t, Call call) {
  try {
    if (call()) return true;
    t.stopped = true;
  } catch (...) {
    t.thrown = std::current_exception();
  }
  return false;
}

// Only 3xx replies carrying a Location header are followed; a 304 without one is the final reply.
bool is_followed_redirect(long code, bool has_location) { return code >= 300 && code <= 399 && has_location; }

size_t on_header(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::string_view line(data, size * n);
  if (t->head_done) return size * n;  // trailers
  // A status line starts a new head, so headers of an earlier interim or redirect head are
  // dropped.
  if (line.rfind("HTTP/", 0) == 0) {
    t->block.clear();
    t->block_has_location = false;
    return size * n;
  }
  // The blank line ends a head; that head's status code is read back from libcurl.
  if (line == "\r\n" || line == "\n") {
    long code = 0;
    curl_easy_getinfo(t->handle, CURLINFO_RESPONSE_CODE, &code);
    if (code < 200) return size * n;  // an interim reply (100 Continue): the real one follows
    // With follow off, every head of 200 or more is final.
    t->last_block_was_redirect = t->follow && is_followed_redirect(code, t->block_has_location);
    if (t->last_block_was_redirect) return size * n;
    t->head_done = true;
    t->reply.status = code;
    t->reply.headers = std::move(t->block);
    char* eff = nullptr;
    if (curl_easy_getinfo(t->handle, CURLINFO_EFFECTIVE_URL, &eff) == CURLE_OK && eff) t->reply.url = eff;
    // A body read whole grows into room of its announced length (within its limit) at once.
    if (!t->handlers)
      if (auto length = t->reply.content_length())
        t->reply.body.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(*length, t->max_body ? t->max_body : kDefaultMaxBody)));
    // Returning 0 from the header callback makes libcurl abort; stopped or thrown tells perform
    // why.
    if (t->handlers && t->handlers->on_head && !handler_goes_on(*t, [&] { return t->handlers->on_head(t->reply); }))
      return 0;
    return size * n;
  }
  // Lines without a colon are skipped; name and value are trimmed of blanks.
  auto colon = line.find(':');
  if (colon == std::string_view::npos) return size * n;
  Header h{std::string(trim_ows(line.substr(0, colon))), std::string(trim_ows(line.substr(colon + 1)))};
  if (ascii_iequals(h.name, "location")) t->block_has_location = true;
  t->block.push_back(std::move(h));
  return size * n;
}

size_t on_write(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::string_view piece(data, size * n);
  if (!t->head_done) return size * n;  // the body of a reply that is being followed
  // should_stop is asked on every body piece as well as from the progress callback.
  if (t->should_stop && *t->should_stop && (*t->should_stop)()) {
    t->stopped = true;
    return 0;
  }
  // The piece is compared with the room left, which cannot overflow. With 12 allowed and 5
  // received, a 10-byte piece exceeds the 7 left and aborts the transfer.
  if (t->max_body && piece.size() > t->max_body - t->received) {
    t->too_large = true;
    return 0;
  }
  t->received += piece.size();
  if (!t->handlers) {
    t->reply.body.append(piece);
    return size * n;
  }
  // A streamed body without an on_chunk handler is counted against the limit and dropped.
  if (!t->handlers->on_chunk) return size * n;
  if (!handler_goes_on(*t, [&] { return t->handlers->on_chunk(piece); })) return 0;
  return size * n;
}

// Installed only when the request has should_stop, so the pointer is set here; an exception is
// kept as a handler's would be.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* t = static_cast<Transfer*>(user);
  try {
    if ((*t->should_stop)()) {
      t->stopped = true;
      return 1;
    }
  } catch (...) {
    t->thrown = std::current_exception();
    return 1;
  }
  return 0;
}

Error builder_error(std::string url, std::string detail) {
  return Error{ErrorKind::Builder, std::move(url), false, false, std::move(detail)};
}

Outcome perform(const Request& req, const StreamHandlers* handlers) {
  global_init();
  std::string scheme;
  auto url = normalize_url(req.url, scheme);
  if (!url) return std::unexpected(builder_error(req.url, "not an absolute http or https address"));

  std::unique_ptr<curl_slist, SlistFree> list;
  // Ownership of the list moves to each new head pointer that curl_slist_append returns.
  auto add = [&](const std::string& line) {
    curl_slist* next = curl_slist_append(list.get(), line.c_str());
    if (next) {
      (void)list.release();
      list.reset(next);
    }
  };
  bool has_content_type = false;
  for (const Header& h : req.headers) {
    // Names must be non-empty tokens and values free of control bytes, so no value can carry a
    // line break into the request.
    if (h.name.empty() || !std::all_of(h.name.begin(), h.name.end(), [](char c) { return is_token_char(static_cast<unsigned char>(c)); }))
      return std::unexpected(builder_error(*url, "invalid header name"));
    if (!is_safe_header_value(h.value)) return std::unexpected(builder_error(*url, "invalid header value"));
    if (ascii_iequals(h.name, "content-type")) has_content_type = true;
    // "Name;" sends a header with an empty value ("Name:" would remove it)
    add(h.value.empty() ? h.name + ";" : h.name + ": " + h.value);
  }
  add("Expect:");  // no 100-continue round trip
  if (req.body && !has_content_type) add("Content-Type:");  // libcurl would add a form type

  std::unique_ptr<CURL, EasyFree> easy(curl_easy_init());
  if (!easy) return std::unexpected(builder_error(*url, "could not create a handle"));
  CURL* h = easy.get();
  Transfer t;
  t.handle = h;
  t.handlers = handlers;
  // Points into req, which outlives curl_easy_perform.
  t.should_stop = req.should_stop ? &req.should_stop : nullptr;
  t.follow = req.follow_redirects;
  // A body kept whole defaults to kDefaultMaxBody; a streamed body has no limit unless the request
  // sets one.
  t.max_body = req.max_body.value_or(handlers ? 0 : kDefaultMaxBody);
  // libcurl writes its detailed message here; if the buffer stays empty, curl_easy_strerror
  // supplies the detail.
  char errbuf[CURL_ERROR_SIZE] = {0};

  curl_easy_setopt(h, CURLOPT_URL, url->c_str());
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
  // libcurl then uses no signals for timeouts, which matters when requests run on several threads.
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  // Only http and https are allowed, for the first request and for redirect targets. A redirect to
  // another scheme fails with CURLE_UNSUPPORTED_PROTOCOL, which is reported below as a Redirect
  // error.
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, req.follow_redirects ? 1L : 0L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, kMaxRedirects);
  // Both the peer certificate and the host name are checked; a ca_file replaces the default
  // certificate store.
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!req.ca_file.empty()) curl_easy_setopt(h, CURLOPT_CAINFO, req.ca_file.c_str());
  // Headers of a proxy's CONNECT reply are kept from on_header, so they cannot be taken for the
  // reply head.
  curl_easy_setopt(h, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, list.get());
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_write);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &t);
  // A body kept whole is read in large steps (libcurl's default is 16 KiB per read); pieces that
  // go to handlers keep the default so each arrives as soon as it is there.
  if (!handlers) curl_easy_setopt(h, CURLOPT_BUFFERSIZE, kWholeBodyReadSize);
  if (req.should_stop) {
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, on_progress);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, &t);
  }

  // Proxies from the environment, either case; the request's scheme picks HTTP_PROXY or
  // HTTPS_PROXY, ALL_PROXY is the fallback. An empty setting means none (libcurl itself would
  // ignore the upper-case HTTP_PROXY).
  std::optional<std::string> proxy = scheme == "https" ? env_value("https_proxy", "HTTPS_PROXY")
                                                       : env_value("http_proxy", "HTTP_PROXY");
  if (!proxy) proxy = env_value("all_proxy", "ALL_PROXY");
  std::string proxy_text = proxy.value_or("");
  std::string no_proxy = env_value("no_proxy", "NO_PROXY").value_or("");
  // Passing the string even when it is empty keeps libcurl from consulting the environment itself;
  // empty means no proxy.
  curl_easy_setopt(h, CURLOPT_PROXY, proxy_text.c_str());
  curl_easy_setopt(h, CURLOPT_NOPROXY, no_proxy.c_str());

  // Limits are at least 1 ms, because 0 would mean no limit to libcurl: a 0 ms timeout becomes 1
  // ms.
  if (req.timeout) curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(std::max<long long>(1, req.timeout->count())));
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS,
                   req.connect_timeout ? static_cast<long>(std::max<long long>(1, req.connect_timeout->count()))
                                       : kUnlimitedConnectMs);

  std::string range;
  if (req.range) {
    // first 100 with no last gives "100-"; first 0 and last 499 gives "0-499".
    range = std::to_string(req.range->first) + "-" + (req.range->last ? std::to_string(*req.range->last) : "");
    curl_easy_setopt(h, CURLOPT_RANGE, range.c_str());
  }

  const std::string& method = req.method;
  // HEAD asks for no body; methods other than GET and POST are sent as a custom verb.
  if (method == "HEAD") {
    curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
  } else if (method == "POST") {
    curl_easy_setopt(h, CURLOPT_POST, 1L);
  } else if (method != "GET") {
    curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, method.c_str());
  }
  if (req.body) {
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req.body->size()));
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, req.body->data());
    // Setting POSTFIELDS switches libcurl to POST, so a GET with a body is set back to the GET
    // verb.
    if (method == "GET") curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, "GET");
  }

  CURLcode rc = curl_easy_perform(h);
  // A handler's exception reaches the caller before any result is built.
  if (t.thrown) std::rethrow_exception(t.thrown);
  if (rc == CURLE_OK) return std::move(t.reply);

  long os_errno = 0;
  curl_easy_getinfo(h, CURLINFO_OS_ERRNO, &os_errno);
  Error err;
  err.url = *url;
  // A socket error of ETIMEDOUT also counts as timed out, not only libcurl's own timeout.
  err.timed_out = rc == CURLE_OPERATION_TIMEDOUT || os_errno == ETIMEDOUT;
  err.stopped = t.stopped;
  err.too_large = t.too_large;
  err.detail = errbuf[0] ? std::string(errbuf) : std::string(curl_easy_strerror(rc));
  // Once the head is in, a reply is returned. A stop keeps the partial body with stopped set; any
  // other failure clears the body and puts a Body error in body_error.
  if (t.head_done) {
    if (t.stopped) {
      t.reply.stopped = true;
      return std::move(t.reply);
    }
    err.kind = ErrorKind::Body;
    t.reply.body.clear();
    t.reply.body_error = std::move(err);
    return std::move(t.reply);
  }
  // Too many redirects, or a refused scheme right after a followed redirect head, is a Redirect
  // error; every other failure before the head is a Request error.
  if (rc == CURLE_TOO_MANY_REDIRECTS || (t.last_block_was_redirect && rc == CURLE_UNSUPPORTED_PROTOCOL))
    err.kind = ErrorKind::Redirect;
  else
    err.kind = ErrorKind::Request;
  return std::unexpected(std::move(err));
}

}  // namespace

// A Request error for address U reads "error sending request for url (U)"; a Body error names the
// size limit when too_large is set.
std::string Error::text() const {
  std::string what;
  switch (kind) {
    case ErrorKind::Builder: what = "builder error"; break;
    case ErrorKind::Request: what = "error sending request"; break;
    case ErrorKind::Redirect: what = "error following redirect"; break;
    case ErrorKind::Body: what = too_large ? "response body too large" : "error reading response body"; break;
  }
  return what + " for url (" + url + ")";
}

// The first match wins, compared ignoring ASCII case; later headers of the same name are not seen.
std::optional<std::string> Head::header(std::string_view name) const {
  for (const Header& h : headers)
    if (ascii_iequals(h.name, name)) return h.value;
  return std::nullopt;
}

// Only plain digits are accepted; an empty value, a sign or blanks give nothing. The check before
// each step keeps n * 10 + 9 within the 64-bit range.
std::optional<std::uint64_t> Head::content_length() const {
  auto v = header("content-length");
  if (!v || v->empty()) return std::nullopt;
  std::uint64_t n = 0;
  for (char c : *v) {
    if (c < '0' || c > '9') return std::nullopt;
    if (n > (UINT64_MAX - 9) / 10) return std::nullopt;
    n = n * 10 + std::uint64_t(c - '0');
  }
  return n;
}

std::string Reply::text() const { return utf8_lossy(body); }

// The text is cut to kQuotedBodyChars code points and a cut is marked with an ellipsis; a shorter
// text comes back as it is.
std::string body_head(std::string_view text) {
  std::string_view head = take_code_points(text, kQuotedBodyChars);
  if (head.size() == text.size()) return std::string(text);
  return std::string(head) + "…";
}

Outcome send(const Request& request) { return perform(request, nullptr); }

Outcome send_streamed(const Request& request, const StreamHandlers& handlers) {
  return perform(request, &handlers);
}

// Every byte outside the unreserved set is encoded, so "a b/é" becomes "a%20b%2F%C3%A9".
std::string encode_component(std::string_view text) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) {
    bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                c == '.' || c == '_' || c == '~';
    if (keep) {
      out += char(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

std::expected<Json, std::string> parse_reply_json(std::string_view text) {
  // The JSON reader skips a leading byte-order mark; a reply body must not begin with one.
  constexpr std::string_view kBom = "\xEF\xBB\xBF";
  // A body starting with the mark is refused with a fixed syntax-error text instead of being read.
  if (text.substr(0, 3) == kBom)
    return std::unexpected(std::string("syntax error while parsing value - invalid literal; last read: '") +
                           std::string(kBom) + "' at line 1 column 1");
  return parse_json(text);
}

// Refuses every control byte, including tab, CR and LF, and DEL; bytes from 0x80 up pass.
bool is_safe_header_value(std::string_view value) {
  for (unsigned char c : value)
    if (c < 0x20 || c == 0x7F) return false;
  return true;
}

}  // namespace velkor::http
