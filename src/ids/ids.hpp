// Row ids shared by the whole core (0 stands for "none" in events). Each is its own type, so
// that a chat id given where a message id belongs does not compile; `ChatId{n}` makes one
// from a number and `id_value(id)` gives the number back.
#pragma once

#include <cstdint>
#include <type_traits>

namespace avelin {

enum class ChatId : uint32_t {};
enum class MsgId : uint32_t {};
enum class ContactId : uint32_t {};
// Serial of a stored webxdc status update.
enum class StatusUpdateSerial : uint32_t {};

// The number behind a row id, for binding, formatting and arithmetic.
constexpr uint32_t id_value(ChatId id) {
  return static_cast<uint32_t>(id);
}
constexpr uint32_t id_value(MsgId id) {
  return static_cast<uint32_t>(id);
}
constexpr uint32_t id_value(ContactId id) {
  return static_cast<uint32_t>(id);
}
constexpr uint32_t id_value(StatusUpdateSerial id) {
  return static_cast<uint32_t>(id);
}

// The row-id types, for the database layer's binding and reading and for formatting.
template <class T>
concept RowId = std::is_same_v<T, ChatId> || std::is_same_v<T, MsgId> ||
    std::is_same_v<T, ContactId> || std::is_same_v<T, StatusUpdateSerial>;

}  // namespace avelin
