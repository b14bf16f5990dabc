// The one shared capture store: eight slots, each behind its own lock. Every operation holds one
// slot's lock for one step (take, replace, append, clear) and never two locks at once.
#pragma once
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "core/json.h"

namespace velkor {

template <class T>
class Slot {
 public:
  // Takes the value out, leaving the slot empty.
  T take() {
    std::lock_guard lock(mu_);
    return std::exchange(value_, T{});
  }
  void replace(T v) {
    std::lock_guard lock(mu_);
    value_ = std::move(v);
  }
  void clear() { replace(T{}); }
  T peek() const {
    std::lock_guard lock(mu_);
    return value_;
  }
  template <class U>
  void append(U&& item) {
    std::lock_guard lock(mu_);
    value_.push_back(std::forward<U>(item));
  }
  // Appends, then drops the oldest items beyond the newest `keep`.
  template <class U>
  void append_keep_newest(U&& item, std::size_t keep) {
    std::lock_guard lock(mu_);
    value_.push_back(std::forward<U>(item));
    if (value_.size() > keep) value_.erase(value_.begin(), value_.end() - static_cast<std::ptrdiff_t>(keep));
  }

 private:
  mutable std::mutex mu_;
  T value_{};
};

struct CaptureState {
  Slot<std::vector<Json>> competitor_samples;
  Slot<std::optional<Json>> transcript;
  Slot<std::optional<Json>> backend;
  Slot<std::optional<Json>> lives;
  Slot<std::optional<Json>> competitor_rooms;
  Slot<std::optional<std::uint16_t>> douyin_port;
  Slot<std::optional<std::uint16_t>> compass_port;
  Slot<std::optional<std::uint16_t>> competitor_port;
};

}  // namespace velkor
