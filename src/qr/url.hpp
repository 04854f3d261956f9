// URLs of scanned texts: Boost.URL behind a small layer that writes a non-ASCII host in its
// IDNA form and escapes the other non-ASCII bytes first, as browsers read such links.
#pragma once

#include <boost/url/url.hpp>
#include <boost/url/url_view_base.hpp>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace avelin {

// Fails for a text that is no absolute URL. The scheme of the result is lower case.
Result<boost::urls::url> parse_scanned_url(std::string_view text);
// Query pairs form-decoded ("+" is a space, escapes undone), in order.
std::vector<std::pair<std::string, std::string>> form_query_pairs(const boost::urls::url_view_base& u);

}  // namespace avelin
