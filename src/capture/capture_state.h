// The one shared capture store: nine slots, each behind its own lock. Every operation holds one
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
  // Puts the value in only when the slot holds none; true when it did.
  template <class U>
  bool put_if_empty(U&& v) {
    std::lock_guard lock(mu_);
    if (value_) return false;
    value_ = std::forward<U>(v);
    return true;
  }
  // Empties the slot when its value satisfies `pred`, in one step under the lock; true when it did.
  template <class P>
  bool clear_if(P&& pred) {
    std::lock_guard lock(mu_);
    if (!pred(static_cast<const T&>(value_))) return false;
    value_ = T{};
    return true;
  }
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

// The competitor samples between two takes: a list that keeps only its newest values within a
// count and a byte budget (the bytes each value was given with).
class SampleSlot {
 public:
  std::vector<Json> take() {
    std::lock_guard lock(mu_);
    sizes_.clear();
    bytes_ = 0;
    return std::exchange(values_, {});
  }
  void clear() { (void)take(); }
  std::vector<Json> peek() const {
    std::lock_guard lock(mu_);
    return values_;
  }
  // Appends, then drops the oldest values beyond the newest `keep` or past `max_bytes` together
  // (the newest value always stays).
  void append_keep_newest(Json value, std::size_t bytes, std::size_t keep, std::size_t max_bytes) {
    std::lock_guard lock(mu_);
    values_.push_back(std::move(value));
    sizes_.push_back(bytes);
    bytes_ += bytes;
    std::size_t drop = 0;
    while (values_.size() - drop > 1 && (values_.size() - drop > keep || bytes_ > max_bytes)) bytes_ -= sizes_[drop++];
    values_.erase(values_.begin(), values_.begin() + static_cast<std::ptrdiff_t>(drop));
    sizes_.erase(sizes_.begin(), sizes_.begin() + static_cast<std::ptrdiff_t>(drop));
  }
  void append(Json value) { append_keep_newest(std::move(value), 0, SIZE_MAX, SIZE_MAX); }

 private:
  mutable std::mutex mu_;
  std::vector<Json> values_;
  std::vector<std::size_t> sizes_;
  std::size_t bytes_ = 0;
};

struct CaptureState {
  SampleSlot competitor_samples;
  Slot<std::optional<Json>> transcript;
  Slot<std::optional<Json>> backend;
  Slot<std::optional<Json>> lives;
  Slot<std::optional<Json>> competitor_rooms;
  // The sentence that ended the competitor sampling window (the seller closed it, or its page
  // could not be loaded), handed out with the samples.
  Slot<std::optional<std::string>> competitor_ended;
  Slot<std::optional<std::uint16_t>> douyin_port;
  Slot<std::optional<std::uint16_t>> compass_port;
  Slot<std::optional<std::uint16_t>> competitor_port;
};

}  // namespace velkor
