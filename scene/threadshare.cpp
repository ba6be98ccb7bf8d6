#include "scene/threadshare.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdint>
#include <vector>

unsigned default_thread_count() {
    unsigned n = std::thread::hardware_concurrency();
    return n ? n : 1;
}

namespace {

constexpr std::uintptr_t HUGE_PAGE = std::uintptr_t(1) << 21;

// The whole huge pages inside [data, data + bytes), as [begin, end); empty
// for lists under two huge pages.
void huge_pages_within(const void* data, std::size_t bytes, std::uintptr_t& begin, std::uintptr_t& end) {
    begin = end = 0;
    if (bytes < 2 * HUGE_PAGE) return;
    begin = (reinterpret_cast<std::uintptr_t>(data) + HUGE_PAGE - 1) & ~(HUGE_PAGE - 1);
    end = (reinterpret_cast<std::uintptr_t>(data) + bytes) & ~(HUGE_PAGE - 1);
}

}  // namespace

void prefer_huge_pages(const void* data, std::size_t bytes) {
#ifdef MADV_HUGEPAGE
    std::uintptr_t begin, end;
    huge_pages_within(data, bytes, begin, end);
    if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#else
    (void)data;
    (void)bytes;
#endif
}

void run_on_threads(unsigned long long count, const std::function<void()>& work) {
    std::vector<std::thread> helpers;
    for (unsigned long long i = 1; i < count; ++i) {
        try {
            helpers.emplace_back(work);
        } catch (const std::system_error&) {
            break;
        }
    }
    work();
    for (auto& t : helpers) t.join();
}

void map_for_writing(const void* data, std::size_t bytes, unsigned threads) {
    prefer_huge_pages(data, bytes);
#ifdef MADV_POPULATE_WRITE
    // Whole huge pages inside the range; the rest is mapped as it is written
    std::uintptr_t begin, end;
    huge_pages_within(data, bytes, begin, end);
    if (end <= begin) return;
    // A few pages at a time to whichever thread is free: some pages come
    // much dearer than others (those the system must first get back from
    // the machine it runs on), so halves fixed in advance can leave one
    // thread waiting for the other
    constexpr std::size_t STEP = 4;
    const std::size_t pages = (end - begin) / HUGE_PAGE;
    std::atomic<std::size_t> next{0};
    run_on_threads(range_count(threads, pages, STEP), [&] {
        for (std::size_t first; (first = next.fetch_add(STEP)) < pages;) {
            // Refused by an older system: the pages come with the writes instead
            madvise(reinterpret_cast<void*>(begin + first * HUGE_PAGE),
                    std::min(STEP, pages - first) * HUGE_PAGE, MADV_POPULATE_WRITE);
        }
    });
#else
    (void)threads;
#endif
}

ThreadShare::ThreadShare(unsigned threads)
    : threads_(threads ? threads : default_thread_count()),
      spare_(static_cast<int>(std::min(threads_, 1024u)) - 1) {}

bool ThreadShare::take() {
    int n = spare_.load();
    while (n > 0)
        if (spare_.compare_exchange_weak(n, n - 1)) return true;
    return false;
}

std::size_t range_count(unsigned threads, std::size_t n, std::size_t min_each) {
    if (threads == 0) threads = default_thread_count();
    return std::max<std::size_t>(1, std::min<std::size_t>(threads, n / std::max<std::size_t>(1, min_each)));
}

void for_ranges(unsigned threads, std::size_t n, std::size_t min_each,
                const std::function<void(std::size_t, std::size_t, std::size_t)>& body) {
    const std::size_t parts = range_count(threads, n, min_each);
    if (parts == 1) {
        body(0, 0, n);
        return;
    }
    // Each thread takes the next range until none is left; a range's bounds
    // depend only on its number
    std::vector<std::exception_ptr> failed(parts);
    std::atomic<std::size_t> next{0};
    run_on_threads(parts, [&] {
        for (std::size_t p; (p = next.fetch_add(1)) < parts;) {
            try {
                body(p, n * p / parts, n * (p + 1) / parts);
            } catch (...) {
                failed[p] = std::current_exception();
            }
        }
    });
    for (const std::exception_ptr& e : failed)
        if (e) std::rethrow_exception(e);
}
