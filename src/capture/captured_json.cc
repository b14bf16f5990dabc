/*
 * Checks text from outside pages and local posts before it reaches the JSON reader. It refuses a
 * leading byte-order mark in strict mode and any value nested past the shared depth limit.
 * Competitor values are filed in one of two ways: as the single search result, or as one of a
 * bounded list of samples.
 */
#include "capture/captured_json.h"

namespace velkor {

namespace {
constexpr std::string_view kTooDeep = "值嵌套过深";
constexpr std::string_view kBom = "\xEF\xBB\xBF";
}  // namespace

Result<Json> parse_captured_json(std::string_view text) {
  if (text.starts_with(kBom)) return fail("byte-order mark before the value");
  // The depth check runs on the raw text before the reader, so the reader only ever sees text
  // within the limit.
  if (json_nesting_exceeds(text, kCapturedJsonDepthLimit)) return fail(std::string(kTooDeep));
  return parse_json(text);
}

Result<Json> parse_captured_json_lenient(std::string_view text) {
  if (json_nesting_exceeds(text, kCapturedJsonDepthLimit)) return fail(std::string(kTooDeep));
  return parse_json_lenient(text);
}

void file_competitor_value(CaptureState& store, Json value) {
  auto type = value.is_object() ? value.find("type") : value.end();
  if (value.is_object() && type != value.end() && type->is_string() && type->get_ref<const std::string&>() == "search") {
    store.competitor_rooms.replace(std::move(value));
    return;
  }
  // The byte budget of a sample is the length of its dumped text, not of the text it was read
  // from.
  std::size_t bytes = dump(value).size();
  store.competitor_samples.append_keep_newest(std::move(value), bytes, kCompetitorSampleLimit, kCompetitorSampleBytes);
}

}  // namespace velkor
