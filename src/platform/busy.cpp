/*
 * Runs blocking work on a worker thread while the thread that installed the pump keeps calling it.
 * Long work on that same thread can also call the pump itself through keepAlive, at a throttled
 * rate. Four pieces of file-level state are shared by setBusyPump, keepAlive and runWhileBusy: the
 * pump, its owning thread, the time it last ran and a reentrancy flag. Until setBusyPump installs
 * a pump, keepAlive does nothing and runWhileBusy just calls the work in place.
 */
#include "platform/busy.h"

#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>

namespace nordel::platform {

namespace {
// A function-local static, so the slot is constructed on first use rather than at an unordered
// point during static initialization.
std::function<void()>& pumpSlot() {
    static std::function<void()> pump;
    return pump;
}
// Set around every pump call, and both keepAlive and runWhileBusy check it, so the pump is never
// entered from inside itself.
bool pumping = false;
std::thread::id pumpThread;
std::chrono::steady_clock::time_point lastPump;
}  // namespace

void setBusyPump(std::function<void()> pump) {
    pumpSlot() = std::move(pump);
    pumpThread = std::this_thread::get_id();
    lastPump = std::chrono::steady_clock::now();
}

void keepAlive() {
    auto& pump = pumpSlot();
    if (!pump || pumping || std::this_thread::get_id() != pumpThread) return;
    const auto now = std::chrono::steady_clock::now();
    // Throttle: a call 20 ms after the last pump returns without pumping; one at 60 ms pumps.
    if (now - lastPump < std::chrono::milliseconds(50)) return;
    pumping = true;
    pump();
    pumping = false;
    lastPump = std::chrono::steady_clock::now();
}

void runWhileBusy(const std::function<void()>& work) {
    auto& pump = pumpSlot();
    // Nested waits (a pump that itself waits) run in place.
    if (!pump || pumping) {
        work();
        return;
    }
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    std::exception_ptr error;
    std::thread worker([&] {
        try {
            work();
        } catch (...) {
            error = std::current_exception();
        }
        std::lock_guard<std::mutex> l(m);
        done = true;
        cv.notify_one();
    });
    for (;;) {
        {
            std::unique_lock<std::mutex> l(m);
            // The predicate covers spurious wakeups. After a 30 ms timeout the lock is dropped
            // before pumping, so the worker can set done meanwhile.
            if (cv.wait_for(l, std::chrono::milliseconds(30), [&] { return done; })) break;
        }
        pumping = true;
        pump();
        pumping = false;
    }
    worker.join();
    // Rethrown only after join, so the worker thread has fully finished before the caller sees its
    // exception.
    if (error) std::rethrow_exception(error);
}

}  // namespace nordel::platform
