#pragma once

namespace avelin {

// Whether this build runs under the address sanitizer. Its allocator keeps freed memory back
// for a while (its quarantine) and ignores malloc_trim, so what a process's resident size
// says about freed memory does not hold there.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kAddressSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr bool kAddressSanitizer = true;
#else
inline constexpr bool kAddressSanitizer = false;
#endif
#else
inline constexpr bool kAddressSanitizer = false;
#endif

}  // namespace avelin
