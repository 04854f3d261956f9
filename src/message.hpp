// The message record (first version: what the database layer reads of it).
#pragma once

#include <cstdint>

#include "param.hpp"

namespace avelin {

enum class Viewtype : int32_t { Unknown = 0, Text = 10, Image = 20, File = 60 };

struct Message {
  Viewtype viewtype = Viewtype::Unknown;
  Params param;

  // An Autocrypt Setup Message: a file carrying system command 6.
  bool is_setupmessage() const { return viewtype == Viewtype::File && param.get_cmd() == 6; }
};

}  // namespace avelin
