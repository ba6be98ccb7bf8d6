#include "tests/raytrace/alloccount.h"

#include <cstdlib>
#include <new>

namespace {
thread_local bool counting = false;
thread_local long count = 0;
}  // namespace

AllocationCount::AllocationCount() {
    count = 0;
    counting = true;
}
AllocationCount::~AllocationCount() { counting = false; }
long AllocationCount::allocations() const { return count; }

// Kept in a file of their own, so that no caller sees malloc and free behind
// them.
void* operator new(std::size_t n) {
    if (counting) ++count;
    if (void* p = std::malloc(n ? n : 1)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
