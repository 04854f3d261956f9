// State of the network layer that lives as long as an account's context (its TLS tickets,
// its OAuth2 lock), kept beside the context instead of in it.
#pragma once

#include <map>
#include <memory>
#include <mutex>

#include "context/context.hpp"

namespace avelin::net {

// The T of `context`, made on first use. Entries of contexts that are gone are dropped, so
// that a new context at the same address never meets the state of an old one.
template <class T>
std::shared_ptr<T> per_context(const Context& context) {
  struct Registered {
    std::weak_ptr<const Context> owner;  // empty for a context not held by a shared pointer
    bool shared = false;
    std::shared_ptr<T> value;
  };
  static std::mutex lock;
  static std::map<const Context*, Registered> entries;
  std::lock_guard g(lock);
  std::erase_if(entries, [](const auto& kv) { return kv.second.shared && kv.second.owner.expired(); });
  auto& slot = entries[&context];
  if (!slot.value) {
    slot.owner = context.weak_from_this();
    slot.shared = !slot.owner.expired();
    slot.value = std::make_shared<T>();
  }
  return slot.value;
}

}  // namespace avelin::net
