#ifndef ADDRESSSANITIZER_H
#define ADDRESSSANITIZER_H

// Under AddressSanitizer a stretch of memory can be put off limits for a
// while, so that any access to it is reported as one outside an allocation
// would be. Without the sanitizer these do nothing.

#include <cstddef>

#if defined(__SANITIZE_ADDRESS__)
#define KORVELFM_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KORVELFM_ADDRESS_SANITIZER 1
#endif
#endif

#ifdef KORVELFM_ADDRESS_SANITIZER
#include <sanitizer/asan_interface.h>
#endif

namespace AddressSanitizer {

#ifdef KORVELFM_ADDRESS_SANITIZER
constexpr bool Active = true;
#else
constexpr bool Active = false;
#endif

inline void OffLimits(const void* begin, std::size_t size)
{
#ifdef KORVELFM_ADDRESS_SANITIZER
    __asan_poison_memory_region(begin, size);
#else
    (void)begin;
    (void)size;
#endif
}

inline void BackInBounds(const void* begin, std::size_t size)
{
#ifdef KORVELFM_ADDRESS_SANITIZER
    __asan_unpoison_memory_region(begin, size);
#else
    (void)begin;
    (void)size;
#endif
}

inline bool IsOffLimits(const void* address)
{
#ifdef KORVELFM_ADDRESS_SANITIZER
    return __asan_address_is_poisoned(address) != 0;
#else
    (void)address;
    return false;
#endif
}

} // namespace AddressSanitizer

#endif
