// The fuzz targets' one way of reporting a finding, for targets of the core and of the
// libraries alike.
#pragma once

#include <cstdlib>

namespace avelin::fuzz {

// A finding: libFuzzer reports the abort with the input.
inline void check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace avelin::fuzz
