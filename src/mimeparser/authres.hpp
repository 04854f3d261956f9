// The receiving server's DKIM verdict from Authentication-Results headers, counted only for
// the authentication-service ids the account's own provider has been seen to use.
#pragma once

#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.hpp"
#include "mime/parser.hpp"

namespace avelin {

class Context;

enum class DkimOutcome { Passed = 0, Failed = 1, NoResult = 2 };

// (authserv id, outcome) of one header value; `from_domain` as written in the From address.
std::pair<std::string, DkimOutcome> parse_authres_header(std::string_view value,
                                                        std::string_view from_domain);

// The words of the text, ordered byte-wise.
std::set<std::string> parse_authserv_id_set(std::string_view text);

// Learns the candidate ids from the outer headers and tells whether DKIM passed. Fails on an
// invalid From address and on configuration errors.
Result<bool> check_authentication_results(Context& ctx,
                                          const std::vector<mime::Header>& headers,
                                          std::string_view from_addr);

}  // namespace avelin
