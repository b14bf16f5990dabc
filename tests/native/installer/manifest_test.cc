/*
 * Tests the runtime installer's manifest reader and two helpers it relies on. parse_manifest takes
 * a manifest either as JSON objects or as positional arrays. It fills defaults, skips unknown
 * members and refuses bad JSON, missing, duplicate or mistyped keys with exact messages. It also
 * refuses component ids and dests that could leave the runtime folder, reach the installer's work
 * files or overlap another component. url_host picks the host from a URL, and digest_matches
 * compares hex digests loosely.
 */
#include <gtest/gtest.h>

#include "runtime/installer.h"

namespace velkor::installer {
namespace {

// Carries an unknown "extra" key and no "kind", so a reader must skip the former and default the
// latter.
const char* kGoodComponent =
    R"({"id":"ffmpeg","urls":["https://a/x.zip","https://b/x.zip"],"sha256":"AB","bytes":12,"dest":"ffmpeg","extra":1})";

TEST(Manifest, ReadsObjectsWithDefaultsAndIgnoresUnknownKeys) {
  // Unknown members are ignored whole, even when they repeat or hold repeated keys themselves.
  auto m = parse_manifest(std::string(R"({"version":"2024.1","note":"x","note":{"version":1,"version":2},"components":[)") +
                          kGoodComponent +
                          R"(,{"id":"notices","urls":[],"sha256":"cd","bytes":0,"kind":"file","dest":"a/b.txt",)"
                          R"("meta":[{"id":"a","id":"b"}],"meta":0}]})");
  ASSERT_TRUE(m) << m.error();
  EXPECT_EQ(m->version, "2024.1");
  ASSERT_EQ(m->components.size(), 2u);
  const Component& c = m->components[0];
  EXPECT_EQ(c.id, "ffmpeg");
  EXPECT_EQ(c.urls, (std::vector<std::string>{"https://a/x.zip", "https://b/x.zip"}));
  EXPECT_EQ(c.sha256, "AB");
  EXPECT_EQ(c.bytes, 12u);
  // The first component gave no kind, so "zip" is the default; the second sets "file" explicitly.
  EXPECT_EQ(c.kind, "zip");
  EXPECT_EQ(m->components[1].kind, "file");
  EXPECT_EQ(m->components[1].dest, "a/b.txt");
}

TEST(Manifest, ReadsRecordsWrittenAsArrays) {
  // In array form the manifest is [version, components] and each component is six values by
  // position with dest last. The bytes value is 2^64−1, the largest unsigned 64-bit integer, and
  // must come back exact.
  auto m = parse_manifest(R"(["9",[["model",["u"],"ff",18446744073709551615,"zip","models"]]])");
  ASSERT_TRUE(m) << m.error();
  EXPECT_EQ(m->version, "9");
  ASSERT_EQ(m->components.size(), 1u);
  EXPECT_EQ(m->components[0].bytes, 18446744073709551615ull);
  EXPECT_EQ(m->components[0].dest, "models");
}

TEST(Manifest, RefusesMissingDuplicateAndMistypedKeys) {
  struct Case {
    std::string body;
    std::string error;
  };
  const std::string head = R"({"version":"1","components":[)";
  // Wraps the given fields as the single component of an otherwise valid manifest.
  auto comp = [&](std::string fields) { return head + "{" + fields + "}]}"; };
  const std::string base = R"("id":"python","urls":[],"sha256":"a","dest":"python")";
  // A leading byte-order mark and trailing text both fail as undecodable. One past 2^64−1 is
  // reported as a floating-point number, not an overflow. Unlike unknown members, known keys may
  // not repeat, even inside an object nested in the array form.
  const Case cases[] = {
      {"not json", "error decoding response body"},
      {"\xEF\xBB\xBF{\"version\":\"1\",\"components\":[]}", "error decoding response body"},
      {R"({"version":"1","components":[]} x)", "error decoding response body"},
      {R"({"components":[]})", "missing field `version`"},
      {R"({"version":"1","version":"2","components":[]})", "duplicate field `version`"},
      {comp(base + R"(,"bytes":1,"bytes":2)"), "duplicate field `bytes`"},
      {R"(["1",[{"id":"a","urls":[],"sha256":"a","bytes":1,"dest":"a","id":"b"}]])", "duplicate field `id`"},
      {comp(base), "missing field `bytes`"},
      {comp(base + R"(,"bytes":-1)"), "invalid type for `bytes`: an integer, expected an unsigned 64-bit integer"},
      {comp(base + R"(,"bytes":1.5)"), "invalid type for `bytes`: a floating-point number, expected an unsigned 64-bit integer"},
      {comp(base + R"(,"bytes":18446744073709551616)"), "invalid type for `bytes`: a floating-point number, expected an unsigned 64-bit integer"},
      {comp(base + R"(,"bytes":"1")"), "invalid type for `bytes`: a string, expected an unsigned 64-bit integer"},
      {comp(base + R"(,"bytes":1,"kind":null)"), "invalid type for `kind`: null, expected a string"},
      {comp(R"("id":"python","urls":[1],"sha256":"a","bytes":1,"dest":"python")"), "invalid type for `urls`: an integer, expected a string"},
      {R"({"version":1,"components":[]})", "invalid type for `version`: an integer, expected a string"},
      {R"(["1"])", "invalid length 1 of a manifest, expected 2 values"},
      {R"(["1",[["python",[],"a",1,"python"]]])", "invalid length 5 of a component, expected 6 values"},
  };
  // Every case must fail, and with exactly the listed message.
  for (const Case& c : cases) {
    auto m = parse_manifest(c.body);
    ASSERT_FALSE(m) << c.body;
    EXPECT_EQ(m.error(), c.error) << c.body;
  }
}

TEST(Manifest, RefusesIdsAndDestsThatLeaveTheRuntimeFolder) {
  auto with = [](std::string id, std::string dest) {
    // Json(...).dump() escapes the strings, so backslashes, NULs and non-ASCII reach the parser
    // intact.
    return parse_manifest(R"({"version":"1","components":[{"id":)" + Json(id).dump() + R"(,"urls":[],"sha256":"a","bytes":1,"dest":)" +
                          Json(dest).dump() + "}]}");
  };
  // Empty, dot, dot-dot, either separator, a space and non-ASCII are all refused, yet "..." below
  // is accepted.
  for (std::string id : {"", ".", "..", "a/b", "a\\b", "a b", "ü"}) {
    auto m = with(id, "x");
    ASSERT_FALSE(m) << id;
    EXPECT_EQ(m.error(), "invalid component id `" + id + "`");
  }
  for (std::string id : {"python", "site-packages", "a.b_c-1", "..."}) EXPECT_TRUE(with(id, "x")) << id;

  // Refused: absolute or drive paths, empty, "." or ".." segments, doubled or trailing separators.
  for (std::string dest : {"../x", "..", ".", "", "/abs", "\\abs", "C:\\x", "c:x", "a//b", "a/./b", "a\\..\\b", "a/", "a/.."}) {
    auto m = with("python", dest);
    ASSERT_FALSE(m) << dest;
    EXPECT_EQ(m.error(), "invalid dest `" + dest + "` of component `python`");
  }
  // Only whole segments are judged, so "..b" and "c." pass, and a backslash counts as a separator.
  for (std::string dest : {"python", "bin/ffmpeg", "models\\m", "a/..b/c."}) EXPECT_TRUE(with("python", dest)) << dest;
}

// A dest holding a NUL (the system would read the path only up to it) or nested thousands of levels
// deep is refused with a sentence that does not quote it.
TEST(Manifest, RefusesDestsWithANulOrTooManyLevels) {
  auto with = [](std::string dest) {
    return parse_manifest(R"({"version":"1","components":[{"id":"python","urls":[],"sha256":"a","bytes":1,"dest":)" +
                          Json(dest).dump() + "}]}");
  };
  // Joins n copies of "a" with sep; levels(3, '/') gives "a/a/a".
  auto levels = [](std::size_t n, char sep) {
    std::string dest = "a";
    for (std::size_t i = 1; i < n; ++i) (dest += sep) += 'a';
    return dest;
  };
  struct Case {
    std::string dest;
    const char* refusal;  // nullptr: taken
  } cases[] = {
      {std::string("python\0x", 8), "invalid dest of component `python`: it holds a NUL character"},
      {std::string("\0", 1), "invalid dest of component `python`: it holds a NUL character"},
      {levels(5000, '/'), "invalid dest of component `python`: deeper than 32 levels"},
      {levels(33, '\\'), "invalid dest of component `python`: deeper than 32 levels"},
      {levels(32, '/'), nullptr},
  };
  for (const auto& c : cases) {
    auto m = with(c.dest);
    if (!c.refusal) {
      EXPECT_TRUE(m) << m.error();
      continue;
    }
    // Prints the size rather than the dest, which may hold a NUL or run to thousands of
    // characters.
    ASSERT_FALSE(m) << c.dest.size();
    EXPECT_EQ(m.error(), c.refusal);
  }
}

// A component's place is its own: not the installer's work files, not another component's place,
// nor one inside or around it.
TEST(Manifest, RefusesDestsTheInstallerOrAnotherComponentUses) {
  // Builds components a then b; refusals name b, the one checked against the earlier one.
  auto two = [](std::string first, std::string second) {
    return parse_manifest(R"({"version":"1","components":[{"id":"a","urls":[],"sha256":"a","bytes":1,"dest":)" +
                          Json(first).dump() + R"(},{"id":"b","urls":[],"sha256":"a","bytes":1,"dest":)" +
                          Json(second).dump() + "}]}");
  };
  // The installer's own names are reserved, along with anything under them.
  for (std::string dest : {".download", ".staging", ".version", ".staging/x", ".download\\a.part"}) {
    auto m = two("python", dest);
    ASSERT_FALSE(m) << dest;
    EXPECT_EQ(m.error(), "invalid dest `" + dest + "` of component `b`");
  }
  // Equal dests, one nested in the other either way, or ones differing only by separator all
  // clash.
  for (auto [first, second] : {std::pair{"python", "python"}, {"models", "models/m"}, {"models/m", "models"},
                               {"bin/ffmpeg", "bin\\ffmpeg"}}) {
    auto m = two(first, second);
    ASSERT_FALSE(m) << first << " " << second;
    EXPECT_EQ(m.error(), std::string("invalid dest `") + second + "` of component `b`");
  }
  // "models2" merely shares a character prefix with "models", and undotted "version" and "staging"
  // are not reserved.
  for (auto [first, second] : {std::pair{"python", "ffmpeg"}, {"bin/ffmpeg", "bin/ffprobe"}, {"models", "models2"},
                               {"version", "staging"}}) {
    EXPECT_TRUE(two(first, second)) << first << " " << second;
  }
}

TEST(Manifest, UrlHost) {
  // The host is the text after the first "//" up to the next "/", port included. Without "//" the
  // whole string comes back, so "a//b/c//d" gives "b".
  EXPECT_EQ(url_host("https://cdn.example:8443/runtime/x.zip"), "cdn.example:8443");
  EXPECT_EQ(url_host("https://cdn.example"), "cdn.example");
  EXPECT_EQ(url_host("no-slashes"), "no-slashes");
  EXPECT_EQ(url_host("a//b/c//d"), "b");
}

TEST(Manifest, DigestsMatchIgnoringCaseAndSurroundingSpace) {
  // Surrounding whitespace and letter case are ignored, but an inner space, a missing digit or an
  // empty string fails.
  const std::string hex = "0f1e2d3c";
  EXPECT_TRUE(digest_matches("0F1E2D3C", hex));
  EXPECT_TRUE(digest_matches("  0f1e2d3c\r\n", hex));
  EXPECT_FALSE(digest_matches("0f1e2d3", hex));
  EXPECT_FALSE(digest_matches("0f1e 2d3c", hex));
  EXPECT_FALSE(digest_matches("", hex));
}

}  // namespace
}  // namespace velkor::installer
