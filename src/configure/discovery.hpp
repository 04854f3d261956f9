// Server discovery: from what the user entered to the ordered IMAP and SMTP candidates,
// through the typed details, the provider database, the online documents and guessing.
#pragma once

#include <string>
#include <vector>

#include "async/task_fwd.hpp"
#include "configure/discovery_documents.hpp"
#include "net/connect.hpp"
#include "transport/login_param.hpp"

namespace avelin {

class Context;

// Fetch and read. A document may not choose an unencrypted connection (a web document
// would decide that the password travels in the clear): its plain servers come back with
// automatic security, which tries TLS and then STARTTLS.
async::Task<std::vector<DiscoveredServer>> parse_mozilla_autoconfig(Context& ctx, std::string url,
                                                                    std::string addr);
// Follows document redirects to https URLs only, at most ten fetches in all.
async::Task<std::vector<DiscoveredServer>> parse_outlook_autodiscover(Context& ctx,
                                                                      std::string url);

// Every empty user, host and port, and every automatic security, expanded into the
// candidates to try, in order.
std::vector<DiscoveredServer> expand_server_candidates(const std::vector<DiscoveredServer>& servers,
                                                       const std::string& addr,
                                                       const std::string& domain);

// The base URL of the public ISP autoconfiguration database (the fifth source); empty
// when none is set.
std::string isp_autoconfig_base_url();
void set_isp_autoconfig_base_url(std::string url);

// The configured parameters for `entered`; emits ConfigureProgress 10/20 (OAuth2 only),
// 200, 300..330 and 500.
async::Task<ConfiguredLoginParam> build_configured_param(Context& ctx, EnteredLoginParam entered);

}  // namespace avelin
