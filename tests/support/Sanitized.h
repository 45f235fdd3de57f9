#pragma once
// Whether this tree is built with a sanitizer. Under one the process's
// memory is the sanitizer's shadow and quarantine first: resident sizes and
// memory peaks are compared in the optimised tree only.

namespace testing_support {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

} // namespace testing_support
