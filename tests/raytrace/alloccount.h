// Counts the heap allocations (operator new) of the calling thread while an
// AllocationCount lives. The test program replaces the global operator new.
#pragma once

class AllocationCount {
public:
    AllocationCount();
    ~AllocationCount();
    AllocationCount(const AllocationCount&) = delete;
    AllocationCount& operator=(const AllocationCount&) = delete;
    long allocations() const;
};
