#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <system_error>
#include <thread>
#include <vector>

// Work split over a few threads for the moment it takes, where one large
// piece of data is cut into parts that never touch.
namespace side_by_side {

// Threads worth starting for one piece of work: the machine's, at most 8.
inline std::size_t threads() { return std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, 8); }

// work(0) … work(count - 1), each but the first on a thread of its own, the
// first on this one; returns once all have. Where no thread is to be had
// the rest run here, in turn.
template <typename Work>
void run(std::size_t count, const Work& work) {
  if (count == 0) return;
  std::vector<std::jthread> helpers;
  std::size_t i = 1;
  try {
    for (; i < count; ++i) helpers.emplace_back(work, i);
  } catch (const std::system_error&) {
    for (; i < count; ++i) work(i);
  }
  work(0);
}

// task(0) … task(tasks - 1) taken in turn by up to `workers` threads, this
// one among them: tasks of uneven size keep every thread busy.
template <typename Task>
void share(std::size_t tasks, std::size_t workers, const Task& task) {
  std::atomic<std::size_t> next{0};
  run(std::clamp<std::size_t>(workers, 1, std::max<std::size_t>(tasks, 1)), [&](std::size_t) {
    for (std::size_t i = next++; i < tasks; i = next++) task(i);
  });
}

}  // namespace side_by_side
