/*
 * Builds an error's display text; an empty chain gives an empty string.
 */
#include "base/error.hpp"

namespace avelin {

std::string Error::to_string() const {
  std::string out;
  for (size_t i = 0; i < chain_.size(); ++i) {
    if (i) out += ": ";
    out += chain_[i];
  }
  return out;
}

}  // namespace avelin
