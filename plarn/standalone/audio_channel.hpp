#pragma once
// An unbounded request channel between the standalone's main-side threads and
// its audio worker threads: any number of senders, one receiver. The receiver
// learns that the channel closed when the last sender is gone, which is how the
// workers know to shut down. Never used on a real-time thread.
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace plarn::standalone {

namespace detail {
template <class T>
struct ChannelState {
    std::mutex mutex;
    std::condition_variable ready;
    std::deque<T> items;
    std::size_t senders = 1;
    bool receiver_alive = true;
};
}  // namespace detail

template <class T>
class Sender {
public:
    Sender() = default;
    explicit Sender(std::shared_ptr<detail::ChannelState<T>> state) : state_(std::move(state)) {}
    Sender(const Sender& other) : state_(other.state_) {
        if (state_) {
            const std::lock_guard<std::mutex> lock(state_->mutex);
            ++state_->senders;
        }
    }
    Sender(Sender&& other) noexcept : state_(std::move(other.state_)) {}
    Sender& operator=(Sender other) noexcept {
        std::swap(state_, other.state_);
        return *this;
    }
    ~Sender() { release(); }

    // [any-thread, not the audio thread] False when the receiver is gone.
    bool send(T value) const {
        if (!state_) return false;
        {
            const std::lock_guard<std::mutex> lock(state_->mutex);
            if (!state_->receiver_alive) return false;
            state_->items.push_back(std::move(value));
        }
        state_->ready.notify_one();
        return true;
    }

    // [any-thread] Drops this sender's share early.
    void reset() { release(); }

private:
    void release() {
        if (!state_) return;
        {
            const std::lock_guard<std::mutex> lock(state_->mutex);
            --state_->senders;
        }
        state_->ready.notify_all();
        state_.reset();
    }

    std::shared_ptr<detail::ChannelState<T>> state_;
};

template <class T>
class Receiver {
public:
    Receiver() = default;
    explicit Receiver(std::shared_ptr<detail::ChannelState<T>> state) : state_(std::move(state)) {}
    Receiver(Receiver&&) noexcept = default;
    Receiver& operator=(Receiver&& other) noexcept {
        close();
        state_ = std::move(other.state_);
        return *this;
    }
    Receiver(const Receiver&) = delete;
    Receiver& operator=(const Receiver&) = delete;
    ~Receiver() { close(); }

    // [any-thread, not the audio thread] Waits for the next value; none once the
    // channel is empty and every sender is gone.
    std::optional<T> recv() {
        if (!state_) return std::nullopt;
        std::unique_lock<std::mutex> lock(state_->mutex);
        state_->ready.wait(lock, [&] { return !state_->items.empty() || state_->senders == 0; });
        if (state_->items.empty()) return std::nullopt;
        T value = std::move(state_->items.front());
        state_->items.pop_front();
        return value;
    }

private:
    void close() {
        if (!state_) return;
        const std::lock_guard<std::mutex> lock(state_->mutex);
        state_->receiver_alive = false;
        state_->items.clear();
    }

    std::shared_ptr<detail::ChannelState<T>> state_;
};

template <class T>
std::pair<Sender<T>, Receiver<T>> make_channel() {
    auto state = std::make_shared<detail::ChannelState<T>>();
    return {Sender<T>(state), Receiver<T>(state)};
}

}  // namespace plarn::standalone
