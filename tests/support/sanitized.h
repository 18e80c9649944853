#pragma once
// KOVA_SANITIZED: 1 in a build under AddressSanitizer or ThreadSanitizer.
// GCC names the sanitizers with macros; clang answers __has_feature.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define KOVA_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define KOVA_SANITIZED 1
#endif
#endif
#ifndef KOVA_SANITIZED
#define KOVA_SANITIZED 0
#endif
