/*
 * Starts detached worker threads that run a callable under a name and a fixed stack size.
 * `spawn_detached` packs the callable and name into a heap `Task`, hands its ownership to
 * `trampoline` through `pthread_create`, and blocks terminal signals while creating it. The new
 * thread names itself, runs the callable and logs any exception instead of letting it escape.
 */
#include "util/thread.hpp"

#include <signal.h>

#include <cstring>
#include <exception>
#include <memory>

#include "util/diag.hpp"

namespace kv {
namespace {

struct Task {
  std::function<void()> body;
  std::string name;
};

void* trampoline(void* raw) {
  // From here the thread owns the Task, which is freed when `trampoline` returns.
  std::unique_ptr<Task> task(static_cast<Task*>(raw));
  if (!task->name.empty()) pthread_setname_np(pthread_self(), task->name.c_str());
  try {
    task->body();
  } catch (const std::exception& e) {
    diag_line(std::string("thread ") + task->name + " ended by exception: " + e.what());
  } catch (...) {
    diag_line(std::string("thread ") + task->name + " ended by unknown exception");
  }
  return nullptr;
}

}  // namespace

std::expected<ThreadHandle, std::string> spawn_detached(std::function<void()> body,
                                                        std::string_view name) {
  auto task = std::make_unique<Task>();
  task->body = std::move(body);
  // Linux thread names hold at most 15 bytes plus the terminator; longer names make
  // `pthread_setname_np` fail.
  task->name = std::string(name.substr(0, 15));

  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kWorkerStackSize);
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);

  // Terminal and termination signals stay with the UI thread.
  sigset_t block, old;
  sigemptyset(&block);
  for (int s : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGWINCH, SIGTSTP}) sigaddset(&block, s);
  // A new thread inherits the creator's signal mask, so blocking here and restoring at 133 leaves
  // these signals blocked only in the worker.
  pthread_sigmask(SIG_BLOCK, &block, &old);

  ThreadHandle handle;
  handle.name = task->name;
  // Released before the call because the thread deletes it; on failure no thread took it, so it is
  // deleted at 136.
  Task* raw = task.release();
  int rc = pthread_create(&handle.id, &attr, trampoline, raw);

  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    delete raw;
    return std::unexpected(std::string(std::strerror(rc)));
  }
  return handle;
}

}  // namespace kv
