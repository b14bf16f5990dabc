// JSON helpers shared by every subsystem.
//  - `Json` (keys in ascending byte order) for maps we assemble; `OrderedJson` for fixed records.
//  - Text from outside is read leniently: invalid UTF-8 and lone surrogate escapes become U+FFFD.
//  - Dumps never throw: invalid UTF-8 in a string is written as U+FFFD.
#pragma once
#include <nlohmann/json.hpp>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "core/result.h"

namespace velkor {

using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

// Arrays and objects nested deeper than this are refused by every parse below, before any value
// is built: copying, comparing and writing a value recurse, and a few megabytes of brackets from
// outside would otherwise exhaust a thread's stack.
inline constexpr std::size_t kJsonDepthLimit = 512;

// The start of the failure text of a value nested too deep.
inline constexpr std::string_view kJsonTooDeepText = "value nested deeper than 512 levels";

// True when arrays and objects in the JSON text nest deeper than `limit` (strings skipped).
bool json_nesting_exceeds(std::string_view text, std::size_t limit = kJsonDepthLimit);

// Parses JSON text strictly (the text must be valid UTF-8 JSON). The failure text is the
// reader's description of the fault followed by " at line L column C"; a value nested deeper
// than kJsonDepthLimit fails with kJsonTooDeepText and the place of the first bracket too many.
Result<Json> parse_json(std::string_view text);
Result<OrderedJson> parse_ordered_json(std::string_view text);

// Parses JSON text from outside: invalid UTF-8 and lone surrogate escapes (\uD800 without its
// pair, \uDC00 alone) become U+FFFD before parsing. Fails only on a structural fault.
Result<Json> parse_json_lenient(std::string_view text);

// Parses like parse_json while calling `watch` for every parse event (as nlohmann's parser
// callback), within the same depth limit.
Result<Json> parse_json_watched(std::string_view text, const Json::parser_callback_t& watch);

// Compact dump that never throws.
std::string dump(const Json& value);
std::string dump(const OrderedJson& value);

// Appends a text as a JSON string literal, exactly as dump() writes it: quotes, backslash and
// control characters escaped, everything else as is; invalid UTF-8 becomes U+FFFD. Plain runs
// are copied whole, so long texts cost little more than a copy.
void append_json_string(std::string& out, std::string_view text);

// The same literal handed to `sink` in pieces of about `piece` bytes, so that a long text can be
// written out while it is escaped, without a second copy of it in memory.
void write_json_string(std::string_view text, const std::function<void(std::string_view)>& sink,
                       std::size_t piece = std::size_t(1) << 18);

// The position of the first quote, backslash or control character at or after `from` (the bytes
// a JSON string cannot hold as they are), or text.size() when there is none.
std::size_t json_plain_run_end(std::string_view text, std::size_t from);

// Rewrites lone surrogate escapes in JSON text to \uFFFD and invalid UTF-8 bytes to U+FFFD.
std::string sanitize_json_text(std::string_view text);

}  // namespace velkor
