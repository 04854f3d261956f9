// The JPEG picture of the first welcome message.
#pragma once

#include <cstdint>
#include <span>

namespace avelin {

std::span<const uint8_t> welcome_image();

}  // namespace avelin
