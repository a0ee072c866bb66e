#include "util/thread.hpp"

#include <cxxabi.h>
#include <pthread.h>

#include <cstdio>
#include <exception>
#include <memory>
#include <string>

namespace corvanta {

namespace {

void* thread_entry(void* arg) {
    std::unique_ptr<std::function<void()>> body(static_cast<std::function<void()>*>(arg));
    // What a body throws ends its thread, never the whole process.
    try {
        (*body)();
    } catch (abi::__forced_unwind&) {
        throw;  // a thread being cancelled must unwind to its end
    } catch (const std::exception& error) {
        std::fprintf(stderr, "[shell] a thread ended on an exception: %s\n", error.what());
    } catch (...) {
        std::fprintf(stderr, "[shell] a thread ended on an exception\n");
    }
    return nullptr;
}

Result<pthread_t> start_thread(size_t stack_bytes, std::function<void()> body) {
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    int rc = pthread_attr_setstacksize(&attr, stack_bytes);
    pthread_t thread{};
    auto* heap_body = new std::function<void()>(std::move(body));
    if (rc == 0) rc = pthread_create(&thread, &attr, thread_entry, heap_body);
    pthread_attr_destroy(&attr);
    if (rc != 0) {
        delete heap_body;
        return Error{os_error_text(rc)};
    }
    return thread;
}

}  // namespace

Status run_on_thread_and_join(size_t stack_bytes, std::function<void()> body,
                              std::string_view start_failure, std::string_view join_failure) {
    auto thread = start_thread(stack_bytes, std::move(body));
    if (!thread) return Error{std::string(start_failure) + thread.error()};
    int rc = pthread_join(*thread, nullptr);
    if (rc != 0) return Error{std::string(join_failure) + os_error_text(rc)};
    return ok_status();
}

Status spawn_detached(size_t stack_bytes, std::function<void()> body) {
    auto thread = start_thread(stack_bytes, std::move(body));
    if (!thread) return Error{thread.error()};
    pthread_detach(*thread);
    return ok_status();
}

}  // namespace corvanta
