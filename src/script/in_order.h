// Work on the items of a list on several threads, the results taken in the list's order.
#pragma once

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

// Calls work(i) for every i below count on up to threads threads of its own, and take(i,
// result) on the caller's thread for i = 0, 1, 2, ... in turn, so that what take does comes
// out exactly as one thread gives it. At most ahead results wait to be taken, besides the one
// in take's hands, which bounds the memory they hold. With one thread, or one item, work runs on
// the caller's thread, each item just before it is taken. An exception of work or take reaches the
// caller once every thread has stopped; no work starts after it. Threads that cannot be had
// leave the work to those that could, or to the caller's thread.
template <typename Result, typename Work, typename Take>
void InOrder(std::size_t count, unsigned threads, std::size_t ahead, Work work, Take take) {
  if (threads <= 1 || count <= 1 || ahead == 0) {
    for (std::size_t i = 0; i < count; ++i) take(i, work(i));
    return;
  }
  struct Slot {
    std::optional<Result> result;
    std::exception_ptr error;
  };
  std::vector<Slot> slots(ahead);  // item i waits in slots[i % ahead]
  std::mutex mutex;
  std::condition_variable made;  // the caller waits here for the result it takes next
  std::condition_variable room;  // the threads wait here for a free slot
  std::size_t next = 0, taken = 0;
  bool stopped = false;
  // The caller is woken once several results wait in a row, not for each one: a wake-up per
  // item costs the system as much as a small item's work. It is woken for fewer where no more
  // can come without it: the window is full, or every item has started.
  const std::size_t batch = std::max<std::size_t>(1, ahead / 2);
  auto ready = [&](std::size_t i) { return slots[i % ahead].result || slots[i % ahead].error; };
  auto TakerHasEnough = [&] {
    if (!ready(taken)) return false;
    if (next >= count || next >= taken + ahead) return true;
    std::size_t run = 1;
    while (run < batch && taken + run < next && ready(taken + run)) ++run;
    return run == batch;
  };
  auto worker = [&] {
    std::unique_lock lock(mutex);
    while (true) {
      room.wait(lock, [&] { return stopped || next >= count || next < taken + ahead; });
      if (stopped || next >= count) return;
      std::size_t i = next++;
      lock.unlock();
      Slot done;
      try {
        done.result.emplace(work(i));
      } catch (...) {
        done.error = std::current_exception();
      }
      lock.lock();
      slots[i % ahead] = std::move(done);
      if (TakerHasEnough()) made.notify_one();
    }
  };
  std::vector<std::thread> pool;
  auto stop = [&] {
    {
      std::lock_guard lock(mutex);
      stopped = true;
    }
    room.notify_all();
    for (std::thread& thread : pool) thread.join();
  };
  try {
    for (unsigned k = 0; k < threads && k < count; ++k) {
      try {
        pool.emplace_back(worker);
      } catch (const std::system_error&) {
        break;  // no room for one more thread's stack: the threads made do the work
      }
    }
    if (pool.empty()) {
      for (std::size_t i = 0; i < count; ++i) take(i, work(i));
      return;
    }
    for (std::size_t i = 0; i < count; ++i) {
      Slot slot;
      {
        std::unique_lock lock(mutex);
        Slot& waiting = slots[i % ahead];
        made.wait(lock, [&] { return waiting.result || waiting.error; });
        slot = std::move(waiting);
        waiting = Slot();
        taken = i + 1;
      }
      room.notify_one();  // one slot more: one more item may start
      if (slot.error) std::rethrow_exception(slot.error);
      take(i, std::move(*slot.result));
    }
  } catch (...) {
    stop();
    throw;
  }
  stop();
}
