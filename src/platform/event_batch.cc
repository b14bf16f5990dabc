#include "platform/event_batch.h"

#include <string.h>

namespace velkor::platform {

bool EventBatch::add(std::string_view event, const OrderedJson& payload) { return add_json(event, dump(payload)); }

bool EventBatch::add_json(std::string_view event, std::string payload_json) {
  Item item{std::string(event), std::move(payload_json)};
  std::lock_guard lock(mu_);
  items_.push_back(std::move(item));
  return items_.size() == 1;
}

bool EventBatch::add_json_all(std::string_view event, std::vector<std::string> payloads_json) {
  if (payloads_json.empty()) return false;
  std::vector<Item> items;
  items.reserve(payloads_json.size());
  for (auto& payload : payloads_json) items.push_back(Item{std::string(event), std::move(payload)});
  std::lock_guard lock(mu_);
  bool was_empty = items_.empty();
  if (was_empty) {
    items_.swap(items);
  } else {
    items_.insert(items_.end(), std::make_move_iterator(items.begin()), std::make_move_iterator(items.end()));
  }
  return was_empty;
}

std::vector<EventBatch::Item> EventBatch::take() {
  std::vector<Item> out;
  std::lock_guard lock(mu_);
  out.swap(items_);
  return out;
}

std::string delivery_script(const std::vector<EventBatch::Item>& items,
                            const std::function<bool(std::string_view event)>& wanted) {
  // A plain call on a list literal: the engine reads a script of this form with its fast
  // literal reader rather than its full parser.
  static constexpr std::string_view kHead = "window.__VELKOR_IPC__.__deliverBatch([";
  std::size_t size = kHead.size() + 2;
  for (const auto& item : items) size += item.event.size() + item.payload_json.size() + 8;
  std::string script;
  script.reserve(size);
  script += kHead;
  bool any = false;
  // asked once for each run of events of one name
  bool seen = false, want = false;
  std::string_view last_event;
  std::string name_json;
  static constexpr std::string_view kProto = "\"__proto__\"";
  for (const auto& item : items) {
    if (!seen || item.event != last_event) {
      seen = true;
      last_event = item.event;
      want = wanted(item.event);
      if (want) name_json = dump(Json(item.event));
    }
    if (!want) continue;
    if (any) script += ',';
    any = true;
    // JSON is a JavaScript expression with the same meaning, but for a member named __proto__,
    // which an object literal takes as the prototype: such a payload goes as text to JSON.parse.
    if (!::memmem(item.payload_json.data(), item.payload_json.size(), kProto.data(), kProto.size())) {
      script += name_json;
      script += ',';
      script += item.payload_json;
    } else {
      script += '[';
      script += name_json;
      script += "],";
      script += dump(Json(item.payload_json));
    }
  }
  if (!any) return {};
  script += "])";
  return script;
}

}  // namespace velkor::platform
