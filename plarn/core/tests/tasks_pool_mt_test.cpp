#include <gtest/gtest.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "plarn/core/tasks.hpp"

namespace plarn::tasks {
namespace {

TEST(TaskPool, OneWorkerPerOnlineProcessorButOne) {
    struct {
        long online;
        std::size_t workers;
    } const cases[] = {{1, 1}, {8, 7}, {2, 1}, {0, 1}, {-1, 1}};
    for (const auto& c : cases) EXPECT_EQ(worker_count_for(c.online), c.workers) << c.online;
}

// Spawns nothing real: records the attempts and fails the ones the test names.
struct FakeSystem {
    long online = 8;
    int fail_from = -1;  // index of the first failing spawn, -1 for none
    int fail_with = EAGAIN;
    int spawns = 0;
    int pins = 0;
    std::vector<std::unique_ptr<std::shared_ptr<Shared>>> args;

    detail::StartHooks hooks() {
        return {
            [this] { return online; },
            [this](detail::WorkerMain, void* arg, pthread_t*) {
                const int index = spawns++;
                if (fail_from >= 0 && index >= fail_from) return fail_with;
                // Stands in for the worker that would own its argument.
                args.emplace_back(static_cast<std::shared_ptr<Shared>*>(arg));
                return 0;
            },
            [this] { ++pins; },
        };
    }
};

TEST(TaskPool, StartsTheWorkersTheMachineAllows) {
    FakeSystem system;
    system.online = 8;
    testing::internal::CaptureStderr();
    const auto pool = detail::start(system.hooks());
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(pool->worker_count(), 7u);
    EXPECT_EQ(system.pins, 1);
}

TEST(TaskPool, AFailedSpawnStopsSpawningAndIsReportedOnce) {
    FakeSystem system;
    system.fail_from = 2;
    testing::internal::CaptureStderr();
    const auto pool = detail::start(system.hooks());
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(pool->worker_count(), 2u);
    EXPECT_EQ(system.spawns, 3) << "no spawn after the failing one";
    EXPECT_EQ(err, std::string("[plarn] task-pool worker spawn failed: ") + std::strerror(EAGAIN) + "\n");
    EXPECT_EQ(system.pins, 1);
}

TEST(TaskPool, TheBinaryIsPinnedOnlyWhenAWorkerStarted) {
    FakeSystem system;
    system.fail_from = 0;
    testing::internal::CaptureStderr();
    const auto pool = detail::start(system.hooks());
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(pool->worker_count(), 0u);
    EXPECT_EQ(system.pins, 0);
}

std::size_t thread_count() {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) ++n;
    return n;
}

std::string current_thread_name() {
    char name[16] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    return name;
}

// Counts its runs and notes which thread ran it.
class CountingJob final : public Drain {
public:
    void drain() override {
        {
            std::lock_guard lock(mutex_);
            names_.insert(current_thread_name());
            threads_.insert(std::this_thread::get_id());
        }
        runs_.fetch_add(1);
        runs_.notify_all();
    }
    int runs() const { return runs_.load(); }
    void wait_for_runs(int n) {
        for (int seen = runs_.load(); seen < n; seen = runs_.load()) runs_.wait(seen);
    }
    std::set<std::string> names() {
        std::lock_guard lock(mutex_);
        return names_;
    }
    std::size_t distinct_threads() {
        std::lock_guard lock(mutex_);
        return threads_.size();
    }

private:
    std::atomic<int> runs_{0};
    std::mutex mutex_;
    std::set<std::string> names_;
    std::set<std::thread::id> threads_;
};

// The process pool's threads live until the test binary ends, so every check on
// the real pool stays in this one test.
TEST(TaskPool, TheProcessPoolRunsJobsSubmittedFromSeveralThreads) {
    const std::size_t before = thread_count();
    Pool& pool = tasks::pool();
    const std::size_t workers = pool.worker_count();
    EXPECT_EQ(workers, worker_count_for(sysconf(_SC_NPROCESSORS_ONLN)));
    // At least: a sanitizer runtime may add its own thread with the first spawn.
    const std::size_t after = thread_count();
    EXPECT_GE(after, before + workers);

    EXPECT_EQ(&tasks::pool(), &pool);
    EXPECT_EQ(thread_count(), after) << "a second call starts no threads";

    constexpr int kSubmitters = 4;
    constexpr int kJobsEach = 2000;
    auto job = std::make_shared<CountingJob>();
    std::vector<std::thread> submitters;
    for (int s = 0; s < kSubmitters; ++s) {
        submitters.emplace_back([&] {
            for (int i = 0; i < kJobsEach; ++i) {
                while (!pool.submit(job)) std::this_thread::yield();
            }
        });
    }
    for (auto& t : submitters) t.join();
    job->wait_for_runs(kSubmitters * kJobsEach);

    EXPECT_EQ(job->runs(), kSubmitters * kJobsEach);
    EXPECT_EQ(job->names(), std::set<std::string>{kWorkerThreadName});
    EXPECT_LE(job->distinct_threads(), workers);
    // Each queued reference is dropped after its run.
    while (job.use_count() > 1) std::this_thread::yield();
    EXPECT_EQ(job.use_count(), 1);

    // Workers park once the queue is empty and wake for the next job.
    auto later = std::make_shared<CountingJob>();
    ASSERT_TRUE(pool.submit(later));
    later->wait_for_runs(1);
}

}  // namespace
}  // namespace plarn::tasks
