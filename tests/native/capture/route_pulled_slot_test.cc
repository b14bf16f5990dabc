/*
 * Checks how route_pulled_slot parses a pulled text, files its payload into one CaptureState slot
 * chosen by kind, and returns a trace line. It also checks how take_capture hands each slot back.
 * A table test covers each kind, the rooms and samples fallbacks, and the inputs that file
 * nothing. Further tests cover the size limit, lenient decoding of broken text, and how samples
 * accumulate while rooms keep only the latest value.
 */
#include <gtest/gtest.h>

#include "capture/capture_commands.h"
#include "capture/probe_loop.h"

namespace velkor {
namespace {

// What the store hands out after one pulled value, kind by kind (null: nothing there).
struct Filed {
  Json transcript, backend, lives, rooms, samples;
};

// Takes all five slots in a fixed order. Each take_capture result is dereferenced, so these tests
// rely on it returning a value for every one of these kind names.
Filed drain(CaptureState& s) {
  return {*take_capture(s, "transcript"), *take_capture(s, "backend"), *take_capture(s, "lives"),
          *take_capture(s, "competitor_rooms"), *take_capture(s, "competitor_samples")};
}

struct Case {
  const char* name;
  std::string pulled;
  Filed expected;
  // The line route_pulled_slot is expected to return; nullopt where none is expected, as for
  // rooms, samples and refused input.
  std::optional<std::string> trace;
};

Json j(const char* text) { return Json::parse(text); }

// The cases spell out the routing. A transcript, backend or lives kind goes to its own slot with a
// trace counting bytes of transcript or text, or items of lives; a missing or non-text field
// counts 0. Any other kind whose payload type is exactly "search" goes to rooms. Every other
// payload is appended to samples. A text holding a JSON object in a string is parsed once more.
// Input without a payload, input that is not an object, or input that does not parse files
// nothing.
TEST(RoutePulledSlot, FilesEachPulledValueIntoItsSlotWithItsTraceLine) {
  const Json null;
  const std::vector<Case> cases = {
      {"transcript", R"({"kind":"transcript","payload":{"transcript":"abcd"},"nonce":1})",
       {j(R"({"transcript":"abcd"})"), null, null, null, null},
       "[velkor] douyin: 回拉到字幕 4 字节 → transcript 槽\n"},
      {"transcript counts bytes, not characters", R"({"kind":"transcript","payload":{"transcript":"字幕"}})",
       {j(R"({"transcript":"字幕"})"), null, null, null, null},
       "[velkor] douyin: 回拉到字幕 6 字节 → transcript 槽\n"},
      {"string-wrapped object", R"("{\"kind\":\"backend\",\"payload\":{\"text\":\"abc\"}}")",
       {null, j(R"({"text":"abc"})"), null, null, null},
       "[velkor] douyin: 回拉到后台数据 3 字节 → backend 槽\n"},
      {"lives counts items", R"({"kind":"lives","payload":{"items":[1,2]}})",
       {null, null, j(R"({"items":[1,2]})"), null, null},
       "[velkor] douyin: 回拉到场次列表 2 场 → lives 槽\n"},
      {"lives without items", R"({"kind":"lives","payload":{}})",
       {null, null, j("{}"), null, null},
       "[velkor] douyin: 回拉到场次列表 0 场 → lives 槽\n"},
      {"backend text of another type counts 0", R"({"kind":"backend","payload":{"text":5}})",
       {null, j(R"({"text":5})"), null, null, null},
       "[velkor] douyin: 回拉到后台数据 0 字节 → backend 槽\n"},
      {"payload null is filed as null", R"({"kind":"transcript","payload":null})",
       {null, null, null, null, null},
       "[velkor] douyin: 回拉到字幕 0 字节 → transcript 槽\n"},
      {"type search of another kind", R"({"kind":"foo","payload":{"type":"search"}})",
       {null, null, null, j(R"({"type":"search"})"), null}, std::nullopt},
      {"type Search is a sample", R"({"payload":{"type":"Search"}})",
       {null, null, null, null, j(R"({"samples":[{"type":"Search"}]})")}, std::nullopt},
      {"a number payload is a sample", R"({"payload":5})",
       {null, null, null, null, j(R"({"samples":[5]})")}, std::nullopt},
      {"a null payload without kind is a sample", R"({"payload":null})",
       {null, null, null, null, j(R"({"samples":[null]})")}, std::nullopt},
      {"a kind that is no text counts as another kind", R"({"kind":1,"payload":{"transcript":"x"}})",
       {null, null, null, null, j(R"({"samples":[{"transcript":"x"}]})")}, std::nullopt},
      {"kind compared with case", R"({"kind":"Transcript","payload":1})",
       {null, null, null, null, j(R"({"samples":[1]})")}, std::nullopt},
      {"no payload", R"({"kind":"transcript"})", {}, std::nullopt},
      {"a list", "[1,2]", {}, std::nullopt},
      {"null", "null", {}, std::nullopt},
      {"null with blanks", " \n null\t", {}, std::nullopt},
      {"empty", "", {}, std::nullopt},
      {"blanks only", " \t\r\n\u3000", {}, std::nullopt},
      {"not JSON", "{kind:", {}, std::nullopt},
      {"a string that is not JSON", R"("hello")", {}, std::nullopt},
      {"a string wrapping a list", R"("[1]")", {}, std::nullopt},
      {"nested far too deep", std::string(100000, '[') + std::string(100000, ']'), {}, std::nullopt},
  };
  // A fresh store for each case keeps a value filed by an earlier case out of the drained slots.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CaptureState store;
    EXPECT_EQ(route_pulled_slot(store, "douyin", c.pulled), c.trace);
    Filed got = drain(store);
    EXPECT_EQ(got.transcript, c.expected.transcript);
    EXPECT_EQ(got.backend, c.expected.backend);
    EXPECT_EQ(got.lives, c.expected.lives);
    EXPECT_EQ(got.rooms, c.expected.rooms);
    EXPECT_EQ(got.samples, c.expected.samples);
  }
}

// The wrapper text around kPulledTextLimit letters makes the input longer than the limit, so it is
// refused whole. The trace quotes the full input size and the transcript slot stays null.
TEST(RoutePulledSlot, APulledTextPast16MiBFilesNothing) {
  CaptureState s;
  std::string big = R"({"kind":"transcript","payload":{"transcript":")" + std::string(kPulledTextLimit, 'a') + "\"}}";
  EXPECT_EQ(route_pulled_slot(s, "douyin", big),
            "[velkor] douyin: 回拉的内容有 " + std::to_string(big.size()) + " 字节，超过 16 MiB，没有收下\n");
  EXPECT_EQ(*take_capture(s, "transcript"), Json());
}

TEST(RoutePulledSlot, ReadsBrokenTextLeniently) {
  CaptureState store;
  // A lone surrogate from a cut emoji and a stray byte: the value is still filed.
  auto trace = route_pulled_slot(store, "compass", "{\"kind\":\"backend\",\"payload\":{\"text\":\"a\\ud83d\xff\"}}");
  // "a" is 1 byte and each U+FFFD is 3 bytes in UTF-8, giving 1 + 3 + 3 = 7.
  EXPECT_EQ(trace, "[velkor] compass: 回拉到后台数据 7 字节 → backend 槽\n");
  EXPECT_EQ(*take_capture(store, "backend"), Json::parse(R"({"text":"a\ufffd\ufffd"})"));
}

// The two untyped payloads both land in samples in arrival order. The two search payloads go to
// rooms, where the second replaces the first.
TEST(RoutePulledSlot, SamplesKeepTheirOrderAndOnlyTheLatestValueStays) {
  CaptureState store;
  route_pulled_slot(store, "competitor", R"({"payload":{"n":1}})");
  route_pulled_slot(store, "competitor", R"({"payload":{"n":2}})");
  route_pulled_slot(store, "competitor", R"({"payload":{"type":"search","n":1}})");
  route_pulled_slot(store, "competitor", R"({"payload":{"type":"search","n":2}})");
  EXPECT_EQ(*take_capture(store, "competitor_samples"), Json::parse(R"({"samples":[{"n":1},{"n":2}]})"));
  EXPECT_EQ(*take_capture(store, "competitor_rooms"), Json::parse(R"({"type":"search","n":2})"));
}

}  // namespace
}  // namespace velkor
