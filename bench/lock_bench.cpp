// The support library's locks and counters side by side with the standard
// library's: uncontended lock/unlock pairs and, with several threads, the
// contended case. Ends with standard time / own time for each pair.
#include <benchmark/benchmark.h>

#include <atomic>
#include <mutex>
#include <shared_mutex>

#include "corx_lock.h"
#include "ratio_reporter.h"

namespace {

// Shared by all threads of a run, like the other objects here: a lock local to a benchmark
// function would be one per thread and never contended. This one has no create call, so the zero
// it starts from has to mean unlocked.
uint32_t g_spin = 0;
std::mutex g_mutex;

// Created during static initialisation, before main starts any benchmark thread, so no benchmark
// needs setup code or a guard against two threads creating it.
corx_critsec* g_critsec = [] {
  corx_critsec* lock = nullptr;
  corx_critsec_create(&lock);
  return lock;
}();
std::recursive_mutex g_recursive;

corx_rwlock* g_rwlock = [] {
  corx_rwlock* lock = nullptr;
  corx_rwlock_create(&lock);
  return lock;
}();
std::shared_mutex g_shared;

uint32_t g_counter = 0;
std::atomic<uint32_t> g_std_counter{0};

// One iteration is a full lock/unlock pair with nothing in between, so the time is the lock's own
// cost. With four threads, each runs this loop on the same word.
void BM_CorxSpinlock(benchmark::State& state) {
  for (auto _ : state) {
    corx_spinlock_lock(&g_spin);
    corx_spinlock_unlock(&g_spin);
  }
}
void BM_StdMutex(benchmark::State& state) {
  for (auto _ : state) {
    g_mutex.lock();
    g_mutex.unlock();
  }
}

void BM_CorxCritsec(benchmark::State& state) {
  for (auto _ : state) {
    corx_critsec_lock(g_critsec);
    corx_critsec_unlock(g_critsec);
  }
}
void BM_StdRecursiveMutex(benchmark::State& state) {
  for (auto _ : state) {
    g_recursive.lock();
    g_recursive.unlock();
  }
}

// Readers and writers leave through the same corx_rwlock_unlock, while std::shared_mutex needs the
// unlock that matches how it was locked.
void BM_CorxRwlockRead(benchmark::State& state) {
  for (auto _ : state) {
    corx_rwlock_lock_read(g_rwlock);
    corx_rwlock_unlock(g_rwlock);
  }
}
void BM_StdSharedMutexRead(benchmark::State& state) {
  for (auto _ : state) {
    g_shared.lock_shared();
    g_shared.unlock_shared();
  }
}

void BM_CorxRwlockWrite(benchmark::State& state) {
  for (auto _ : state) {
    corx_rwlock_lock_write(g_rwlock);
    corx_rwlock_unlock(g_rwlock);
  }
}
void BM_StdSharedMutexWrite(benchmark::State& state) {
  for (auto _ : state) {
    g_shared.lock();
    g_shared.unlock();
  }
}

void BM_CorxAtomicIncrement(benchmark::State& state) {
  for (auto _ : state) corx_atomic_increment(&g_counter, nullptr);
}
void BM_StdAtomicIncrement(benchmark::State& state) {
  // Uses the default sequentially consistent order; the returned old value is dropped.
  for (auto _ : state) g_std_counter.fetch_add(1);
}

}  // namespace

// Calling Threads explicitly puts "/threads:1" or "/threads:4" in the run's name. main builds the
// same suffixes, so a changed thread count must be changed there too.
BENCHMARK(BM_CorxSpinlock)->Threads(1)->Threads(4);
BENCHMARK(BM_StdMutex)->Threads(1)->Threads(4);
BENCHMARK(BM_CorxCritsec)->Threads(1)->Threads(4);
BENCHMARK(BM_StdRecursiveMutex)->Threads(1)->Threads(4);
BENCHMARK(BM_CorxRwlockRead)->Threads(1)->Threads(4);
BENCHMARK(BM_StdSharedMutexRead)->Threads(1)->Threads(4);
BENCHMARK(BM_CorxRwlockWrite)->Threads(1)->Threads(4);
BENCHMARK(BM_StdSharedMutexWrite)->Threads(1)->Threads(4);
BENCHMARK(BM_CorxAtomicIncrement)->Threads(1)->Threads(4);
BENCHMARK(BM_StdAtomicIncrement)->Threads(1)->Threads(4);

int main(int argc, char** argv) {
  std::vector<char*> args = stable_ratio_args(argc, argv);
  // Leaves the last element of args out of the count. Initialize then lowers count as it takes out
  // the flags it knows, and whatever remains is reported as unrecognized.
  int count = static_cast<int>(args.size()) - 1;
  benchmark::Initialize(&count, args.data());
  if (benchmark::ReportUnrecognizedArguments(count, args.data())) return 1;
  RatioReporter reporter;
  // Own name first, standard one second, both without the "BM_" prefix.
  const char* const pairs[][2] = {{"CorxSpinlock", "StdMutex"},
                                  {"CorxCritsec", "StdRecursiveMutex"},
                                  {"CorxRwlockRead", "StdSharedMutexRead"},
                                  {"CorxRwlockWrite", "StdSharedMutexWrite"},
                                  {"CorxAtomicIncrement", "StdAtomicIncrement"}};
  for (const auto& pair : pairs) {
    for (const char* threads : {"/threads:1", "/threads:4"}) {
      // For example, "BM_CorxSpinlock/threads:4" is set against "BM_StdMutex/threads:4"; five
      // pairs at two thread counts give ten comparisons.
      reporter.compare(std::string("BM_") + pair[0] + threads, std::string("BM_") + pair[1] + threads);
    }
  }
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
