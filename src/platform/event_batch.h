// Events on their way to the main page. Any thread adds; the UI thread takes everything added
// since its last turn and hands it to the page in one script evaluation, in the order added. Each
// payload is encoded to JSON once, when it is added, and stands in the script as a literal.
#pragma once
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"

namespace velkor::platform {

class EventBatch {
 public:
  struct Item {
    std::string event;
    std::string payload_json;
  };

  // Adds one event. True when the batch was empty before: the caller then queues one delivery
  // for the UI thread, which takes this event and every one added until it runs.
  bool add(std::string_view event, const OrderedJson& payload);
  // The same with the payload already encoded as compact JSON text.
  bool add_json(std::string_view event, std::string payload_json);
  // Several events of one name, in order; true when the batch was empty before and is not now.
  bool add_json_all(std::string_view event, std::vector<std::string> payloads_json);

  // Everything added so far, in order; the batch is empty afterwards.
  std::vector<Item> take();

 private:
  std::mutex mu_;
  std::vector<Item> items_;
};

// The script that hands `items` to the injected bridge's `__deliverBatch`, skipping those for
// which `wanted` is false; empty when none is left. The list alternates event names and
// payloads; a payload that an object literal would read differently from JSON.parse (a
// "__proto__" member) is sent as its JSON text with its name wrapped in an array.
std::string delivery_script(const std::vector<EventBatch::Item>& items,
                            const std::function<bool(std::string_view event)>& wanted);

}  // namespace velkor::platform
