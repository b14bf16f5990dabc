// The manifest reader and the small text rules of the installer.
#include <algorithm>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "runtime/installer.h"

namespace velkor::installer {
namespace {

std::string type_name(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return "a boolean";
    case Json::value_t::string: return "a string";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned: return "an integer";
    case Json::value_t::number_float: return "a floating-point number";
    case Json::value_t::array: return "an array";
    case Json::value_t::object: return "an object";
    default: return "an unknown value";
  }
}

std::string invalid_type(std::string_view key, const Json& v, std::string_view expected) {
  return "invalid type for `" + std::string(key) + "`: " + type_name(v) + ", expected " + std::string(expected);
}

Result<std::string> read_text(std::string_view key, const Json& v) {
  if (!v.is_string()) return fail(invalid_type(key, v, "a string"));
  return v.get<std::string>();
}

Result<std::uint64_t> read_u64(std::string_view key, const Json& v) {
  if (v.is_number_unsigned()) return v.get<std::uint64_t>();
  if (v.is_number_integer() && v.get<std::int64_t>() >= 0) return std::uint64_t(v.get<std::int64_t>());
  return fail(invalid_type(key, v, "an unsigned 64-bit integer"));
}

Result<std::vector<std::string>> read_texts(std::string_view key, const Json& v) {
  if (!v.is_array()) return fail(invalid_type(key, v, "an array of strings"));
  std::vector<std::string> out;
  for (const Json& item : v) {
    if (!item.is_string()) return fail(invalid_type(key, item, "a string"));
    out.push_back(item.get<std::string>());
  }
  return out;
}

// The record's values by field name: from an object (unknown keys ignored; a missing required
// key refused) or from an array holding every field in declaration order.
Result<std::vector<const Json*>> fields_of(const Json& record, std::string_view what,
                                           std::initializer_list<std::string_view> names,
                                           std::initializer_list<std::string_view> optional) {
  std::vector<const Json*> out;
  if (record.is_array()) {
    if (record.size() != names.size())
      return fail("invalid length " + std::to_string(record.size()) + " of " + std::string(what) + ", expected " +
                  std::to_string(names.size()) + " values");
    for (const Json& v : record) out.push_back(&v);
    return out;
  }
  if (!record.is_object()) return fail("invalid type: " + type_name(record) + ", expected " + std::string(what));
  for (std::string_view name : names) {
    auto it = record.find(name);
    if (it == record.end()) {
      bool is_optional = false;
      for (std::string_view o : optional) is_optional |= o == name;
      if (!is_optional) return fail("missing field `" + std::string(name) + "`");
      out.push_back(nullptr);
    } else {
      out.push_back(&*it);
    }
  }
  return out;
}

// The runtime's own layout is a few levels deep ("python/site-packages", the model's folder under
// "models"); a dest far deeper is no layout of it.
constexpr std::size_t kMaxDestLevels = 32;

// The parts of a path split on "/" and "\".
std::size_t path_levels(std::string_view path) {
  return 1 + static_cast<std::size_t>(std::count_if(path.begin(), path.end(), [](char c) { return c == '/' || c == '\\'; }));
}

Result<Component> read_component(const Json& record) {
  auto f = fields_of(record, "a component", {"id", "urls", "sha256", "bytes", "kind", "dest"}, {"kind"});
  if (!f) return fail(f.error());
  Component c;
  auto id = read_text("id", *(*f)[0]);
  if (!id) return fail(id.error());
  c.id = std::move(*id);
  auto urls = read_texts("urls", *(*f)[1]);
  if (!urls) return fail(urls.error());
  c.urls = std::move(*urls);
  auto sha = read_text("sha256", *(*f)[2]);
  if (!sha) return fail(sha.error());
  c.sha256 = std::move(*sha);
  auto bytes = read_u64("bytes", *(*f)[3]);
  if (!bytes) return fail(bytes.error());
  c.bytes = *bytes;
  if ((*f)[4]) {
    auto kind = read_text("kind", *(*f)[4]);
    if (!kind) return fail(kind.error());
    c.kind = std::move(*kind);
  }
  auto dest = read_text("dest", *(*f)[5]);
  if (!dest) return fail(dest.error());
  c.dest = std::move(*dest);
  // The id names work files and the dest a folder that is replaced whole: both must stay inside
  // the runtime folder.
  if (!is_plain_id(c.id)) return fail("invalid component id `" + c.id + "`");
  // Neither quoted: a NUL would cut the path short where the system reads it, and a path thousands
  // of levels deep would fill the text.
  if (c.dest.find('\0') != std::string::npos) return fail("invalid dest of component `" + c.id + "`: it holds a NUL character");
  if (path_levels(c.dest) > kMaxDestLevels)
    return fail("invalid dest of component `" + c.id + "`: deeper than " + std::to_string(kMaxDestLevels) + " levels");
  if (!is_contained_relative_path(c.dest)) return fail("invalid dest `" + c.dest + "` of component `" + c.id + "`");
  return c;
}

}  // namespace

bool is_plain_id(std::string_view id) {
  if (id.empty() || id == "." || id == "..") return false;
  for (char ch : id) {
    bool ok = (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') || ch == '.' ||
              ch == '_' || ch == '-';
    if (!ok) return false;
  }
  return true;
}

bool is_contained_relative_path(std::string_view path) {
  if (path.empty()) return false;
  // A drive ("C:") or any other colon-prefixed form is not a plain relative path.
  if (path.size() >= 2 && path[1] == ':') return false;
  std::size_t start = 0;
  while (true) {
    std::size_t end = path.find_first_of("/\\", start);
    std::string_view part = path.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    // An empty part also covers a leading separator (a root) and a trailing one.
    if (part.empty() || part == "." || part == "..") return false;
    if (end == std::string_view::npos) return true;
    start = end + 1;
  }
}

std::string url_host(std::string_view url) {
  std::size_t slashes = url.find("//");
  if (slashes == std::string_view::npos) return std::string(url);
  std::string_view rest = url.substr(slashes + 2);
  return std::string(rest.substr(0, rest.find('/')));
}

Result<Manifest> parse_manifest(std::string_view body) {
  if (body.starts_with("\xEF\xBB\xBF")) return fail(std::string(kDecodeBodyText));
  // The reader keeps the last of two equal keys; the callback notices a repeated key of the
  // manifest or of a component. Keys of unknown members, and anything inside them, are ignored.
  enum class Role { Manifest, ComponentList, Component, Other };
  struct Open {
    bool object;
    Role role;
    std::set<std::string> keys{};
    std::string last_key{};  // objects: the key of the member being read
    std::size_t items = 0;   // arrays: how many values came before the one being read
  };
  std::vector<Open> open;
  std::optional<std::string> duplicate;
  auto role_of_child = [&]() {
    if (open.empty()) return Role::Manifest;
    const Open& parent = open.back();
    if (parent.role == Role::Manifest)
      return (parent.object ? parent.last_key == "components" : parent.items == 1) ? Role::ComponentList : Role::Other;
    return parent.role == Role::ComponentList ? Role::Component : Role::Other;
  };
  auto is_field = [](Role role, const std::string& key) {
    if (role == Role::Manifest) return key == "version" || key == "components";
    if (role == Role::Component)
      return key == "id" || key == "urls" || key == "sha256" || key == "bytes" || key == "kind" || key == "dest";
    return false;
  };
  auto watch = [&](int, Json::parse_event_t event, Json& parsed) {
    switch (event) {
      case Json::parse_event_t::object_start:
      case Json::parse_event_t::array_start: {
        Role role = role_of_child();
        if (!open.empty() && !open.back().object) ++open.back().items;
        open.push_back(Open{event == Json::parse_event_t::object_start, role});
        break;
      }
      case Json::parse_event_t::object_end:
      case Json::parse_event_t::array_end:
        if (!open.empty()) open.pop_back();
        break;
      case Json::parse_event_t::key:
        if (!open.empty() && parsed.is_string()) {
          Open& o = open.back();
          o.last_key = parsed.get<std::string>();
          if (is_field(o.role, o.last_key) && !o.keys.insert(o.last_key).second && !duplicate) duplicate = o.last_key;
        }
        break;
      case Json::parse_event_t::value:
        if (!open.empty() && !open.back().object) ++open.back().items;
        break;
      default: break;
    }
    return true;
  };
  auto parsed = parse_json_watched(body, watch);
  if (!parsed) return fail(std::string(kDecodeBodyText));
  Json doc = std::move(*parsed);
  if (duplicate) return fail("duplicate field `" + *duplicate + "`");

  auto f = fields_of(doc, "a manifest", {"version", "components"}, {});
  if (!f) return fail(f.error());
  Manifest m;
  auto version = read_text("version", *(*f)[0]);
  if (!version) return fail(version.error());
  m.version = std::move(*version);
  const Json& list = *(*f)[1];
  if (!list.is_array()) return fail(invalid_type("components", list, "an array of components"));
  for (const Json& record : list) {
    auto c = read_component(record);
    if (!c) return fail(c.error());
    m.components.push_back(std::move(*c));
  }
  // Each component gets a place of its own: never the installer's work files, never a place
  // another component takes (the same one, one inside it or one around it), since placing one
  // replaces its place whole.
  auto parts_of = [](std::string_view dest) {
    std::vector<std::string_view> parts;
    for (std::size_t start = 0;;) {
      std::size_t end = dest.find_first_of("/\\", start);
      parts.push_back(dest.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
      if (end == std::string_view::npos) return parts;
      start = end + 1;
    }
  };
  for (std::size_t i = 0; i < m.components.size(); ++i) {
    const Component& c = m.components[i];
    auto mine = parts_of(c.dest);
    bool clash = mine[0] == ".download" || mine[0] == ".staging" || mine[0] == ".version";
    for (std::size_t j = 0; j < i && !clash; ++j) {
      auto other = parts_of(m.components[j].dest);
      std::size_t n = std::min(mine.size(), other.size());
      clash = std::equal(mine.begin(), mine.begin() + static_cast<std::ptrdiff_t>(n), other.begin());
    }
    if (clash) return fail("invalid dest `" + c.dest + "` of component `" + c.id + "`");
  }
  return m;
}

}  // namespace velkor::installer
