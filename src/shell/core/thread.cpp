/*
 * Runs a body on a new pthread with a chosen stack size and waits for it, turning any exception
 * into a flag that is read after the join. It also reads the calling thread's stack size, and runs
 * a body with its exceptions printed to standard error.
 */
#include "shell/core/thread.h"

#include <cstdio>
#include <exception>

#include <pthread.h>

#include <cstring>

namespace shell {

namespace {
struct Job {
    std::function<void()> body;
    bool fatal = false;
};

void* thread_main(void* arg) {
    auto* job = static_cast<Job*>(arg);
    try {
        job->body();
    } catch (...) {
        job->fatal = true;
    }
    return nullptr;
}
}  // namespace

Result<bool> start_and_join(const std::string& name, size_t stack_size,
                            std::function<void()> body) {
    // Job lives on this frame; the thread can use it because the join below happens before the
    // return.
    Job job{std::move(body)};
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    int rc = pthread_attr_setstacksize(&attr, stack_size);
    pthread_t thread;
    if (rc == 0) rc = pthread_create(&thread, &attr, thread_main, &job);
    pthread_attr_destroy(&attr);
    if (rc != 0) return Error{std::strerror(rc)};
    // The name is cut to 15 characters, the most pthread_setname_np takes with its terminating
    // NUL.
    pthread_setname_np(thread, name.substr(0, 15).c_str());
    pthread_join(thread, nullptr);
    return !job.fatal;
}

size_t current_stack_size() {
    pthread_attr_t attr;
    if (pthread_getattr_np(pthread_self(), &attr) != 0) return 0;
    size_t size = 0;
    pthread_attr_getstacksize(&attr, &size);
    pthread_attr_destroy(&attr);
    return size;
}

void run_reporting_failure(const std::function<void()>& body, const char* what) {
    try {
        body();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s failed: %s\n", what, e.what());
    } catch (...) {
        std::fprintf(stderr, "%s failed\n", what);
    }
}

}  // namespace shell
