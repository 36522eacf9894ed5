// Whether this build runs under AddressSanitizer: g++ says so with __SANITIZE_ADDRESS__,
// clang (14 at least) only through __has_feature(address_sanitizer).
#pragma once

#if defined(__SANITIZE_ADDRESS__)
#define QUILLMOOR_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QUILLMOOR_ADDRESS_SANITIZER 1
#endif
#endif
