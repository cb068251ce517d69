#include <gtest/gtest.h>

#include <set>
#include <thread>
#include <vector>

#include "runtime/worker_pool.h"

namespace lantern {
namespace {

// Each task adds its block's number into its own slot and notes the thread it ran on; the
// slots are plain integers, so a task run twice, run late or seen unfinished shows as a wrong
// sum (and as a data race under the thread sanitizer).
class CountingJob final : public WorkerPool::Job {
  public:
    explicit CountingJob(int tasks) : sums(static_cast<size_t>(tasks)), threads(sums.size()) {}
    void runTask(int task) override {
        sums[static_cast<size_t>(task)] += block;
        threads[static_cast<size_t>(task)] = std::this_thread::get_id();
    }

    long block = 0;
    std::vector<long> sums;
    std::vector<std::thread::id> threads;
};

TEST(WorkerPool, EveryTaskOfEveryBlockRunsOnceBeforeRunReturns) {
    const struct {
        int threads;
        int tasks;
    } cases[] = {{1, 5}, {2, 1}, {2, 17}, {4, 3}, {16, 16}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.threads << " threads, " << c.tasks << " tasks");
        WorkerPool pool(c.threads);
        EXPECT_EQ(pool.threads(), c.threads);
        CountingJob job(c.tasks);
        std::set<std::thread::id> seen;
        long expected = 0;
        for (long block = 1; block <= 3000; ++block) {
            job.block = block;
            pool.run(job, c.tasks);
            expected += block;
            for (int t = 0; t < c.tasks; ++t)
                ASSERT_EQ(job.sums[static_cast<size_t>(t)], expected) << "task " << t;
            seen.insert(job.threads.begin(), job.threads.end());
        }
        if (c.threads == 1) {
            EXPECT_EQ(seen, std::set{std::this_thread::get_id()});
        }
    }
}

TEST(WorkerPool, ABlockWithoutTasksReturnsAtOnce) {
    WorkerPool pool(3);
    CountingJob job(1);
    pool.run(job, 0);
    EXPECT_EQ(job.sums[0], 0);
}

TEST(WorkerPool, ThreadCountsAreHeldWithinOneToSixteen) {
    EXPECT_EQ(WorkerPool(0).threads(), 1);
    EXPECT_EQ(WorkerPool(40).threads(), WorkerPool::MAX_THREADS);
    const int machine = WorkerPool::machineThreads();
    EXPECT_GE(machine, 1);
    EXPECT_LE(machine, WorkerPool::MAX_THREADS);
}

}  // namespace
}  // namespace lantern
