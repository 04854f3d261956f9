// Row ids shared by the whole core (0 stands for "none" in events).
#pragma once

#include <cstdint>

namespace avelin {

using ChatId = uint32_t;
using MsgId = uint32_t;
using ContactId = uint32_t;
// Serial of a stored webxdc status update.
using StatusUpdateSerial = uint32_t;

// The number behind a row id, for binding, formatting and arithmetic.
constexpr uint32_t id_value(uint32_t id) { return id; }

}  // namespace avelin
