// The addresses this product writes into invitation links, proxy links and the QR images.
#pragma once

#include <string_view>

namespace avelin {

// Base of invitation links: an https address whose path is "/".
inline constexpr std::string_view INVITE_BASE_URL = "https://i.avelin.chat/";
// Proxy links of the widespread SOCKS link form.
inline constexpr std::string_view SOCKS_LINK_PREFIX = "https://t.me/socks";
// The short download address in the footer of QR images.
inline constexpr std::string_view DOWNLOAD_HOST = "get.avelin.chat";

}  // namespace avelin
