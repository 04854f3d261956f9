// Drops what the context keeps of its own key, after the stored keys changed underneath.
#pragma once

namespace avelin {

class Context;

void forget_own_keys(const Context& ctx);

}  // namespace avelin
