#pragma once

// What the start-up benchmark's child programs report on standard output, one "key value" line
// each: when the window was first drawn (steady-clock nanoseconds, the clock the parent reads),
// the resident memory once start-up has ended, and the longest gap between ticks of a 1 ms timer
// on the UI thread.
#include <QByteArray>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QFile>
#include <QObject>
#include <QTimer>
#include <QWidget>

#include <chrono>
#include <cstdio>
#include <functional>

namespace tunnelyard::bench {

inline long long steady_now_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

inline long resident_kib() {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:")) return line.mid(6).trimmed().split(' ').first().toLong();
    return -1;
}

// Calls `drawn` once, right after the window's first paint has been handled.
class FirstPaint : public QObject {
public:
    FirstPaint(QWidget* window, std::function<void()> drawn) : drawn_(std::move(drawn)) {
        window->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint && drawn_) {
            watched->removeEventFilter(this);
            QTimer::singleShot(0, this, [this] {
                drawn_();
                drawn_ = nullptr;
            });
        }
        return false;
    }

private:
    std::function<void()> drawn_;
};

// The longest gap between ticks of a 1 ms precise timer on this thread.
class StallMeter : public QObject {
public:
    StallMeter() {
        timer_.setTimerType(Qt::PreciseTimer);
        timer_.setInterval(1);
        QObject::connect(&timer_, &QTimer::timeout, this, [this] {
            if (clock_.isValid()) longest_ns_ = std::max(longest_ns_, clock_.nsecsElapsed());
            clock_.start();
        });
        timer_.start();
    }
    double longest_ms() const { return longest_ns_ / 1e6; }

private:
    QTimer timer_;
    QElapsedTimer clock_;
    qint64 longest_ns_ = 0;
};

inline void report(const char* key, double value) {
    std::printf("%s %.3f\n", key, value);
    std::fflush(stdout);
}

}  // namespace tunnelyard::bench
