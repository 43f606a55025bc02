#pragma once
#include <functional>

namespace nordel::platform {

// Keeps the windows alive while the run waits on the network or a long job.
// The program installs the pump that lets the window system paint (without
// one, in headless runs and the tools, nothing changes).
void setBusyPump(std::function<void()> pump);

// Runs `work` to its end. With a pump installed, `work` runs on a worker
// thread while this thread runs the pump every 30 ms; the pump never runs
// inside itself and `work` is the only thing running the operation, so a
// window event cannot start it again. An exception of `work` is rethrown here.
// `work` must not touch the windows.
void runWhileBusy(const std::function<void()>& work);

// Called from inside long work on the window thread (rows read, pages
// drawn): runs the pump at most every 50 ms, only on the thread that
// installed it and never inside itself. Cheap when no pump is installed.
void keepAlive();

}  // namespace nordel::platform
