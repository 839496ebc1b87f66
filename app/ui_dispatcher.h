#pragma once

#include <QObject>
#include <QThread>

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <type_traits>

namespace tunnelyard {

// Carries calls from any thread to the UI thread. Calls wait in a queue of our own and are run by
// a queued invocation of run_pending(); the queue's lock is what orders a worker's writes before
// the UI thread's reads.
class UiDispatcher : public QObject {
    Q_OBJECT

public:
    explicit UiDispatcher(QObject* parent);

    // Queues `fn` and returns at once. Calls that one thread posts run in the order it posted
    // them, once the event loop runs.
    void post(std::function<void()> fn);

    // Runs `fn` on the UI thread and waits until it has run, returning its result. Meant for
    // workers; called on the UI thread itself it runs `fn` directly.
    template <typename Fn>
    std::invoke_result_t<Fn> run_and_wait(Fn fn);

private:
    Q_INVOKABLE void run_pending();
    void enqueue(std::function<void()> fn, Qt::ConnectionType connection);

    std::mutex mutex_;
    std::deque<std::function<void()>> pending_;
};

template <typename Fn>
std::invoke_result_t<Fn> UiDispatcher::run_and_wait(Fn fn) {
    using Result = std::invoke_result_t<Fn>;
    if (QThread::currentThread() == thread()) return fn();
    using Stored = std::conditional_t<std::is_void_v<Result>, bool, Result>;
    std::mutex done_mutex;
    std::condition_variable done_changed;
    std::optional<Stored> result;
    enqueue(
        [&] {
            std::optional<Stored> value;
            if constexpr (std::is_void_v<Result>) {
                fn();
                value.emplace(true);
            } else {
                value.emplace(fn());
            }
            const std::lock_guard lock(done_mutex);
            result = std::move(value);
            done_changed.notify_all();
        },
        Qt::BlockingQueuedConnection);
    // The blocking wake-up has normally run the call already; this also covers a call that a
    // nested event loop picked up first.
    std::unique_lock lock(done_mutex);
    done_changed.wait(lock, [&] { return result.has_value(); });
    if constexpr (!std::is_void_v<Result>) return std::move(*result);
}

}  // namespace tunnelyard
