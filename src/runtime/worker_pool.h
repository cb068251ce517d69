#pragma once

#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

namespace lantern {

// A few threads that help the audio thread with the parts of a block that are independent of
// one another. The audio thread hands out a block's tasks and takes its share of them itself;
// the start and the finish are atomics only, so handing out and collecting never allocates,
// locks or sleeps. Between blocks the workers spin for a moment, then sleep on an atomic wait
// until the next block wakes them. A worker that wakes late finds the tasks taken and goes
// back to sleep: the audio thread never waits for a worker to wake, only for a task already
// under way.
class WorkerPool {
  public:
    static constexpr int MAX_THREADS = 16;

    // Work that splits into numbered tasks that may run at the same time on different threads.
    class Job {
      public:
        virtual void runTask(int task) = 0;

      protected:
        ~Job() = default;
    };

    // `threads` (1..MAX_THREADS, clamped) counts the caller of run too, so threads - 1 workers
    // start here. Each worker calls `prepareThread` (when not null) before its first task, for
    // the scheduling the audio thread has.
    explicit WorkerPool(int threads, void (*prepareThread)() = nullptr);
    ~WorkerPool();
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    int threads() const { return static_cast<int>(workers_.size()) + 1; }

    // Runs tasks 0..count-1 of `job` (count below 65,536), on the workers and on the calling
    // thread, and returns once every one has finished; what the tasks wrote is then visible
    // to the caller. One thread calls run at a time.
    void run(Job& job, int count);

    // The processor's cores, at least 1 and at most MAX_THREADS.
    static int machineThreads();

  private:
    void workerLoop(void (*prepareThread)());
    uint32_t awaitNextGeneration(uint32_t seen);
    bool claimTask(uint32_t generation, int& task);
    void runClaimedTasks(uint32_t generation);
    void awaitFinished(uint32_t count);

    std::vector<std::thread> workers_;
    Job* job_ = nullptr;
    // The block's tasks: generation << 32 | count << 16 | next task to hand out. One word, so
    // a claim can never take a task of another block than the one it saw.
    alignas(64) std::atomic<uint64_t> tasks_{0};
    alignas(64) std::atomic<uint32_t> finished_{0};
    // What sleeping workers wait on; a new value starts a block.
    alignas(64) std::atomic<uint32_t> generation_{0};
    std::atomic<bool> stopping_{false};
};

}  // namespace lantern
