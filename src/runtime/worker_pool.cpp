#include "runtime/worker_pool.h"

#include <algorithm>
#include <chrono>

#include "runtime/float_mode.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace lantern {

namespace {

// How long a worker keeps looking for the next block before it sleeps. Rendering faster than
// real time, the next block follows within this; playing live, a block comes every 2.9 ms and
// the workers sleep between them.
constexpr auto WORKER_SPIN_TIME = std::chrono::microseconds(100);
// How often the audio thread checks for the last running task before it lets other threads
// run on its core: a task takes tens of microseconds, a check well under one.
constexpr int FINISH_SPINS = 4096;

inline void relax() {
#if defined(__x86_64__) || defined(__i386__)
    _mm_pause();
#endif
}

constexpr uint64_t pack(uint32_t generation, uint32_t count, uint32_t next) {
    return static_cast<uint64_t>(generation) << 32 | static_cast<uint64_t>(count) << 16 | next;
}

}  // namespace

WorkerPool::WorkerPool(int threads, void (*prepareThread)()) {
    const int workers = std::clamp(threads, 1, MAX_THREADS) - 1;
    workers_.reserve(static_cast<size_t>(workers));
    for (int i = 0; i < workers; ++i)
        workers_.emplace_back([this, prepareThread] { workerLoop(prepareThread); });
}

WorkerPool::~WorkerPool() {
    stopping_.store(true, std::memory_order_relaxed);
    generation_.fetch_add(1, std::memory_order_release);
    generation_.notify_all();
    for (std::thread& worker : workers_)
        worker.join();
}

int WorkerPool::machineThreads() {
    return std::clamp(static_cast<int>(std::thread::hardware_concurrency()), 1, MAX_THREADS);
}

void WorkerPool::run(Job& job, int count) {
    job_ = &job;
    finished_.store(0, std::memory_order_relaxed);
    const uint32_t generation = generation_.load(std::memory_order_relaxed) + 1;
    tasks_.store(pack(generation, static_cast<uint32_t>(count), 0), std::memory_order_release);
    generation_.store(generation, std::memory_order_release);
    // Enters the kernel only when a worker sleeps, and then only to wake it, never to wait.
    generation_.notify_all();
    runClaimedTasks(generation);
    awaitFinished(static_cast<uint32_t>(count));
}

bool WorkerPool::claimTask(uint32_t generation, int& task) {
    uint64_t word = tasks_.load(std::memory_order_acquire);
    for (;;) {
        const uint32_t count = static_cast<uint32_t>(word >> 16) & 0xFFFF;
        const uint32_t next = static_cast<uint32_t>(word) & 0xFFFF;
        if (static_cast<uint32_t>(word >> 32) != generation || next >= count) return false;
        if (tasks_.compare_exchange_weak(word, word + 1, std::memory_order_acq_rel,
                                         std::memory_order_acquire)) {
            task = static_cast<int>(next);
            return true;
        }
    }
}

// The caller of run waits for the block's last task before it changes job_, so a thread that
// has claimed a task reads the job of that task's block.
void WorkerPool::runClaimedTasks(uint32_t generation) {
    int task = 0;
    while (claimTask(generation, task)) {
        job_->runTask(task);
        finished_.fetch_add(1, std::memory_order_release);
    }
}

void WorkerPool::awaitFinished(uint32_t count) {
    for (int spins = 0; finished_.load(std::memory_order_acquire) != count; ++spins) {
        if (spins < FINISH_SPINS) {
            relax();
        } else {
            // A worker that the system has put aside may need this core to finish its task.
            std::this_thread::yield();
        }
    }
}

uint32_t WorkerPool::awaitNextGeneration(uint32_t seen) {
    const auto sleepAt = std::chrono::steady_clock::now() + WORKER_SPIN_TIME;
    for (int spins = 0;; ++spins) {
        const uint32_t generation = generation_.load(std::memory_order_acquire);
        if (generation != seen) return generation;
        if (spins % 64 == 63 && std::chrono::steady_clock::now() >= sleepAt) break;
        relax();
    }
    generation_.wait(seen, std::memory_order_acquire);
    return generation_.load(std::memory_order_acquire);
}

void WorkerPool::workerLoop(void (*prepareThread)()) {
    setFloatMode();
    if (prepareThread != nullptr) prepareThread();
    uint32_t seen = 0;
    for (;;) {
        seen = awaitNextGeneration(seen);
        if (stopping_.load(std::memory_order_relaxed)) return;
        runClaimedTasks(seen);
    }
}

}  // namespace lantern
