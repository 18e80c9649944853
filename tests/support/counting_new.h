#pragma once
// Counts every allocation of the test program that includes it (once, in
// its one source file): the global operator new is replaced, so the count
// takes in the libraries the program loads that allocate through it.
// (GCC cannot see that these new and delete pair up.)
#include <atomic>
#include <cstdlib>
#include <new>

#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
static std::atomic<long> allocations{0};
void* operator new(std::size_t size) {
    ++allocations;
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
