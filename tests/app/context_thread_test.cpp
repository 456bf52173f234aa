// A context thread that cannot start stops the program with its one line, not an abort.

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>

#include "app/main.h"
#include "sim/sim.h"

namespace {

// Leaves the process too little address space for the context thread's 8 MiB stack.
void start_without_room_for_the_context_thread() {
    size_t pages = 0;
    std::ifstream("/proc/self/statm") >> pages;
    rlimit limit{};
    getrlimit(RLIMIT_AS, &limit);
    limit.rlim_cur = pages * static_cast<size_t>(sysconf(_SC_PAGESIZE)) + (4u << 20);
    if (setrlimit(RLIMIT_AS, &limit) != 0) return;
    const int code = zandrel::run_program(std::make_unique<sim::SimBackend>());
    std::fflush(stderr);
    _exit(code);
}

TEST(ContextThreadDeathTest, AThreadThatCannotStartStopsWithItsMessage) {
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "a sanitizer needs the address space this test takes away";
#endif
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(start_without_room_for_the_context_thread(),
                testing::ExitedWithCode(shell::kFatalExitCode),
                "^unable to create thread with 8MiB stack: [^\n]+\n$");
}

}  // namespace
