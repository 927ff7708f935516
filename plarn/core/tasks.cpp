#include "plarn/core/tasks.hpp"

#include <dlfcn.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string_view>

namespace plarn::tasks {

namespace {

// The kernel refuses names longer than 15 bytes, so it gets the first 15.
void name_this_thread(std::string_view name) noexcept {
    char kernel_name[16] = {};
    name.copy(kernel_name, sizeof kernel_name - 1);
    pthread_setname_np(pthread_self(), kernel_name);
}

void* worker_main(void* arg) {
    const std::unique_ptr<std::shared_ptr<Shared>> owned(static_cast<std::shared_ptr<Shared>*>(arg));
    const std::shared_ptr<Shared> shared = *owned;
    name_this_thread(kWorkerThreadName);
    for (;;) {
        // Read the wake counter before looking at the queue: a submission after
        // this point changes it, so the wait below cannot miss that job.
        const std::uint32_t seen = shared->wake.load(std::memory_order_seq_cst);
        while (auto job = shared->queue.try_pop()) {
            (*job)->drain();
        }
        shared->wake.wait(seen, std::memory_order_seq_cst);
    }
}

int spawn_detached(detail::WorkerMain main, void* arg, pthread_t* handle) {
    pthread_attr_t attr;
    if (const int err = pthread_attr_init(&attr); err != 0) return err;
    int err = pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    if (err == 0) err = pthread_create(handle, &attr, main, arg);
    pthread_attr_destroy(&attr);
    return err;
}

void pin_own_binary() {
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&pin_own_binary), &info) == 0 || info.dli_fname == nullptr) {
        return;
    }
    // Only raises the reference of the already loaded object and marks it
    // never-unload; the handle is deliberately kept. glibc insists on a binding
    // mode, which changes nothing for a loaded object.
    (void)dlopen(info.dli_fname, RTLD_LAZY | RTLD_NODELETE | RTLD_NOLOAD);
}

std::string error_text(int err) {
    char buf[256] = {};
    // The GNU variant may answer a static string instead of filling buf.
    return strerror_r(err, buf, sizeof buf);
}

}  // namespace

std::size_t worker_count_for(long online_processors) noexcept {
    if (online_processors <= 1) return 1;
    return static_cast<std::size_t>(online_processors - 1);
}

bool Pool::submit(const std::shared_ptr<Drain>& job) noexcept {
    if (shared_->queue.try_push(job)) return false;
    shared_->wake.fetch_add(1, std::memory_order_seq_cst);
    shared_->wake.notify_one();
    return true;
}

namespace detail {

StartHooks system_hooks() {
    return StartHooks{
        [] { return sysconf(_SC_NPROCESSORS_ONLN); },
        spawn_detached,
        pin_own_binary,
    };
}

std::unique_ptr<Pool> start(const StartHooks& hooks) {
    auto shared = std::make_shared<Shared>();
    const std::size_t wanted = worker_count_for(hooks.online_processors());
    std::vector<pthread_t> workers;
    workers.reserve(wanted);
    for (std::size_t i = 0; i < wanted; ++i) {
        auto* arg = new std::shared_ptr<Shared>(shared);
        pthread_t handle{};
        if (const int err = hooks.spawn(worker_main, arg, &handle); err != 0) {
            delete arg;
            std::fprintf(stderr, "[plarn] task-pool worker spawn failed: %s\n", error_text(err).c_str());
            break;
        }
        workers.push_back(handle);
    }
    if (!workers.empty()) hooks.pin_binary();
    return std::make_unique<Pool>(std::move(workers), std::move(shared));
}

}  // namespace detail

Pool& pool() {
    // Never destroyed: detached workers may still be running at exit.
    static Pool* const instance = detail::start(detail::system_hooks()).release();
    return *instance;
}

}  // namespace plarn::tasks
