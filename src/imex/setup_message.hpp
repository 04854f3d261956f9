// Moving the own secret key to another client by a setup message: the key encrypted with a
// one-time code of 36 digits, sent as an HTML file into the chat with oneself, and installed
// on the other device once the code is typed there.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "async/task_fwd.hpp"
#include "base/error.hpp"
#include "ids/ids.hpp"

namespace avelin {

class Context;

inline constexpr std::string_view kSetupFileName = "autocrypt-setup-message.html";
inline constexpr std::string_view kSetupMime = "application/autocrypt-setup";

// Nine groups of four digits joined by "-". `draw` gives 32 random bits; its low 16 bits are
// used, and values of 60000 and more are drawn again so that every group is equally likely.
std::string create_setup_code(const std::function<uint32_t()>& draw);
std::string create_setup_code();
// The digits of what was typed, with "-" after every four up to the ninth group.
std::string normalize_setup_code(std::string_view typed);

// The HTML file around the encrypted key text.
std::string render_setup_html(std::string_view passphrase_begin, std::string_view encrypted);
// The own key, armoured, encrypted with the code, in the file.
async::Task<std::string> render_setup_file(Context& ctx, std::string code);

// Sends the setup message into the chat with oneself (switching on copies to oneself) and
// returns the code; does not wait for the message to leave.
async::Task<std::string> initiate_key_transfer(Context& ctx);
// Decrypts the setup message `id` with the typed code and installs its key as the own key.
// Only a message the user sent to the chat with themselves counts.
async::Task<void> continue_key_transfer(Context& ctx, MsgId id, std::string typed_code);

}  // namespace avelin
