// The floor under the tracker's cost per pass, preloaded into the program measured: a thread of
// the program's own that does nothing but wake every 250 ms. What one of its wakes costs is what
// any thread of that process pays to wake at the tracker's cadence (on a virtual machine it
// grows with the memory the process has mapped).

#include <pthread.h>

#include <chrono>
#include <cstdlib>
#include <thread>

namespace {

[[gnu::constructor]] void start_floor() {
    // The program's children (web processes) are left without it.
    unsetenv("LD_PRELOAD");
    std::thread sleeper([] {
        for (;;) std::this_thread::sleep_for(std::chrono::milliseconds(250));
    });
    pthread_setname_np(sleeper.native_handle(), "idle floor");
    sleeper.detach();
}

}  // namespace
