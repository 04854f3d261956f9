// PNG images built into the program, written to the blob folder on first use.
#pragma once

#include <cstdint>
#include <span>

namespace avelin::icons {

std::span<const uint8_t> archive();
std::span<const uint8_t> device();
std::span<const uint8_t> saved_messages();
std::span<const uint8_t> unencrypted();

}  // namespace avelin::icons
