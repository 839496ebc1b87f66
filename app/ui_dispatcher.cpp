#include "app/ui_dispatcher.h"

namespace tunnelyard {

UiDispatcher::UiDispatcher(QObject* parent) : QObject(parent) {}

void UiDispatcher::post(std::function<void()> fn) {
    enqueue(std::move(fn), Qt::QueuedConnection);
}

void UiDispatcher::enqueue(std::function<void()> fn, Qt::ConnectionType connection) {
    {
        const std::lock_guard lock(mutex_);
        pending_.push_back(std::move(fn));
    }
    // Every call gets its own wake-up, so a blocking hand-over returns only after the queue up to
    // and including its own call has run.
    QMetaObject::invokeMethod(this, "run_pending", connection);
}

void UiDispatcher::run_pending() {
    // One call at a time, so that a call which runs a nested event loop keeps the order intact.
    for (;;) {
        std::function<void()> fn;
        {
            const std::lock_guard lock(mutex_);
            if (pending_.empty()) return;
            fn = std::move(pending_.front());
            pending_.pop_front();
        }
        fn();
    }
}

}  // namespace tunnelyard
