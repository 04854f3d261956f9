// Row ids in fmt texts: formatted as their number.
#pragma once

#include <fmt/format.h>

#include "ids/ids.hpp"

template <class T>
requires avelin::RowId<T>
struct fmt::formatter<T> : fmt::formatter<uint32_t> {
  auto format(T id, format_context& ctx) const {
    return fmt::formatter<uint32_t>::format(avelin::id_value(id), ctx);
  }
};
