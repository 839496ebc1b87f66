#pragma once

#include <QMetaObject>
#include <QObject>
#include <QThread>

#include <optional>
#include <type_traits>
#include <utility>

// Qt hands calls between threads through its own locks, which ThreadSanitizer cannot see in an
// uninstrumented Qt; these annotations tell it about the hand-over that the queue provides.
#if defined(__SANITIZE_THREAD__)
extern "C" void __tsan_acquire(void* address);
extern "C" void __tsan_release(void* address);
#endif

namespace tunnelyard::detail {

#if defined(__SANITIZE_THREAD__)
inline char hand_over_sync;
#endif

inline void announce_hand_over() {
#if defined(__SANITIZE_THREAD__)
    __tsan_release(&hand_over_sync);
#endif
}

inline void receive_hand_over() {
#if defined(__SANITIZE_THREAD__)
    __tsan_acquire(&hand_over_sync);
#endif
}

}  // namespace tunnelyard::detail

namespace tunnelyard {

// Queues `fn` on the thread of `context` (the UI thread) and returns at once. Calls that one thread
// posts run in the order it posted them, once the event loop runs.
template <typename Fn>
void post_to_ui(QObject* context, Fn fn) {
    detail::announce_hand_over();
    QMetaObject::invokeMethod(
        context,
        [fn = std::move(fn)]() mutable {
            detail::receive_hand_over();
            fn();
        },
        Qt::QueuedConnection);
}

// Runs `fn` on the thread of `context` and waits until it has run, returning its result. Used by
// workers only; called on the UI thread itself it runs `fn` directly.
template <typename Fn>
std::invoke_result_t<Fn> run_on_ui_and_wait(QObject* context, Fn fn) {
    using Result = std::invoke_result_t<Fn>;
    if (QThread::currentThread() == context->thread()) return fn();
    detail::announce_hand_over();
    if constexpr (std::is_void_v<Result>) {
        QMetaObject::invokeMethod(
            context,
            [&fn] {
                detail::receive_hand_over();
                fn();
                detail::announce_hand_over();
            },
            Qt::BlockingQueuedConnection);
        detail::receive_hand_over();
    } else {
        std::optional<Result> result;
        QMetaObject::invokeMethod(
            context,
            [&fn, &result] {
                detail::receive_hand_over();
                result.emplace(fn());
                detail::announce_hand_over();
            },
            Qt::BlockingQueuedConnection);
        detail::receive_hand_over();
        return std::move(*result);
    }
}

}  // namespace tunnelyard
