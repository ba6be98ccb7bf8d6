// A fixed number of threads shared by the nested halves of a divide-and-
// conquer build, and flat loops cut into one range per thread. Used to build
// big meshes; whatever the count, the results are the same.
#pragma once

#include <atomic>
#include <cstddef>
#include <exception>
#include <functional>
#include <system_error>
#include <thread>

// The thread count a caller that names none gets: one per core.
unsigned default_thread_count();

// Asks the system to back the not yet written memory [data, data + bytes)
// with huge pages where it can: a big list built in one go then takes a
// page fault per 2 MB instead of per 4 kB. Only a hint; small lists are left
// alone.
void prefer_huge_pages(const void* data, std::size_t bytes);

// prefer_huge_pages() for memory that is about to be written whole: its
// pages are also mapped at once, on up to `threads` threads (0: one per
// core), instead of one fault at a time on the thread that writes first.
void map_for_writing(const void* data, std::size_t bytes, unsigned threads);

// Up to `threads` threads at once, the callers' own included.
class ThreadShare {
public:
    // 0 means default_thread_count().
    explicit ThreadShare(unsigned threads);
    ThreadShare(const ThreadShare&) = delete;
    ThreadShare& operator=(const ThreadShare&) = delete;

    unsigned threads() const { return threads_; }

    // When a thread is spare, runs `other` on it and `own` on the calling
    // thread, waits for both and returns true; an exception from either is
    // rethrown once both are done (`own`'s first). Otherwise runs neither and
    // returns false, so that the caller does both itself.
    template <typename Other, typename Own>
    bool beside(Other&& other, Own&& own) {
        if (!take()) return false;
        std::exception_ptr failed;
        std::thread helper;
        try {
            helper = std::thread([&] {
                try {
                    other();
                } catch (...) {
                    failed = std::current_exception();
                }
            });
        } catch (const std::system_error&) {
            give_back();
            return false;
        }
        std::exception_ptr mine;
        try {
            own();
        } catch (...) {
            mine = std::current_exception();
        }
        // While this thread waits, its place goes to the other half, which
        // may split its work further
        give_back();
        helper.join();
        if (mine) std::rethrow_exception(mine);
        if (failed) std::rethrow_exception(failed);
        return true;
    }

private:
    bool take();
    void give_back() { spare_.fetch_add(1); }

    unsigned threads_;
    std::atomic<int> spare_;
};

// Runs `work` on `count` threads, the calling one among them, and waits for
// all; when the system refuses more threads, those started share the work.
void run_on_threads(unsigned long long count, const std::function<void()>& work);

// How many ranges for_ranges cuts n items into: as many as `threads` (0: one
// per core) allows while each holds at least `min_each` items, and at least one.
std::size_t range_count(unsigned threads, std::size_t n, std::size_t min_each);

// Runs body(part, begin, end) for the range_count() consecutive ranges that
// cover [0, n), numbered from 0, each on its own thread (the first on the
// calling one). An exception from a range is rethrown once all are done (the
// lowest-numbered range's).
void for_ranges(unsigned threads, std::size_t n, std::size_t min_each,
                const std::function<void(std::size_t part, std::size_t begin, std::size_t end)>& body);
