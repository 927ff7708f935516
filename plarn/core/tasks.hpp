#pragma once
// The framework's process-wide pool of background workers, for jobs that must
// not run on the audio thread. Workers are detached and live until the process
// ends; once one runs, the pool pins its own binary so that a host unloading the
// plug-in cannot pull the code out from under them.
#include <pthread.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "plarn/core/bounded_queue.hpp"

namespace plarn::tasks {

// A job. Jobs are shared: the queue holds one reference per queued job and drops
// it after the job ran. Several workers may run jobs at once.
class Drain {
public:
    virtual ~Drain() = default;
    // [worker-thread]
    virtual void drain() = 0;
};

inline constexpr std::size_t kQueueCapacity = 4096;
// The kernel keeps 15 bytes of it; the full name stays in code and logs.
inline constexpr const char* kWorkerThreadName = "plarn-task-pool";

// What the workers share. Over-aligned so that the queue's head and tail keep
// their own cache lines wherever the block lands.
struct alignas(detail::kCacheLine) Shared {
    BoundedQueue<std::shared_ptr<Drain>> queue{kQueueCapacity};
    // Bumped by every submission; parked workers wait for it to change.
    std::atomic<std::uint32_t> wake{0};
};
static_assert(alignof(Shared) == detail::kCacheLine);

class Pool {
public:
    Pool(std::vector<pthread_t> workers, std::shared_ptr<Shared> shared)
        : workers_(std::move(workers)), shared_(std::move(shared)) {}

    // [any-thread] Queues the job (the queue takes its own reference) and wakes a
    // parked worker. Never waits; false when all 4096 slots are taken.
    bool submit(const std::shared_ptr<Drain>& job) noexcept;

    // [any-thread]
    std::size_t worker_count() const noexcept { return workers_.size(); }

private:
    std::vector<pthread_t> workers_;
    std::shared_ptr<Shared> shared_;
};

// [any-thread] The process's pool, started on the first call (concurrent first
// calls start it once). Only the plug-in instance builder calls it, and only for
// an instance created with job sources.
Pool& pool();

// Online processors minus one, at least 1; a negative count (unknown) gives 1.
std::size_t worker_count_for(long online_processors) noexcept;

namespace detail {

using WorkerMain = void* (*)(void*);

// The system calls the start sequence makes, replaceable so that tests can run it
// against a given processor count and failing spawns.
struct StartHooks {
    // Online processors, negative when unknown.
    std::function<long()> online_processors;
    // Starts a detached thread running main(arg); 0 or an errno value.
    std::function<int(WorkerMain main, void* arg, pthread_t* handle)> spawn;
    // Keeps the binary that holds this code loaded.
    std::function<void()> pin_binary;
};

StartHooks system_hooks();

// The start sequence of pool(), on its own: spawns the workers (reporting a failed
// spawn on standard error and stopping there) and pins the binary when any runs.
std::unique_ptr<Pool> start(const StartHooks& hooks);

}  // namespace detail

}  // namespace plarn::tasks
