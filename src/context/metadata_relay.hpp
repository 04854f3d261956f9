// The home relay of the account's endpoints: the one the primary transport's server metadata
// names, else the deployment's relay of this build. The metadata part ranks below the
// records' folder (the scheduler defines it).
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "async/task_fwd.hpp"

namespace boost::asio::ssl {
class context;
}

namespace avelin {

class Context;

// Waits for a refresh that holds the record; none without metadata or a relay in it.
async::Task<std::optional<std::string>> metadata_relay_url(Context& ctx);

// The relay of this build (the setting `AVELIN_P2P_RELAY_URL`); none when it is empty.
std::optional<std::string> fallback_relay_url();
// For tests: another fallback in place of the build's; empty for none.
void set_fallback_relay_url(std::string url);
// For tests: whom the realtime endpoint trusts for the relay's certificate (a test relay's
// own CA); null, the default, leaves the system's roots.
void set_relay_trust_for_tests(std::shared_ptr<boost::asio::ssl::context> trust);
std::shared_ptr<boost::asio::ssl::context> relay_trust_for_tests();

// The metadata's relay, or the fallback where the metadata names none.
async::Task<std::optional<std::string>> home_relay_url(Context& ctx);

}  // namespace avelin
