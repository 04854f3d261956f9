// The order in which a client tries a transport's servers: by their last success.
#pragma once

#include <string_view>
#include <vector>

#include "net/connect.hpp"
#include "transport/login_param.hpp"

namespace avelin::net {

// The candidates with the latest success under `alpn` (any address) first, those never
// connected after them; ties keep the given order.
Result<std::vector<ConfiguredServerLoginParam>> sort_candidates_by_history(
    const Context& context, std::vector<ConfiguredServerLoginParam> servers, std::string_view alpn);

}  // namespace avelin::net
