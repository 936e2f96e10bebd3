#pragma once
// Detached worker threads: 2 MiB stack, optional name, and a trampoline that catches everything so
// no exception ever leaves a thread body.

#include <pthread.h>

#include <cstddef>
#include <expected>
#include <functional>
#include <string>
#include <string_view>

namespace kv {

inline constexpr std::size_t kWorkerStackSize = 2 * 1024 * 1024;

// Identifies a started detached thread; it cannot be joined.
struct ThreadHandle {
  pthread_t id{};
  std::string name;
};

// Starts `body` detached. The name is cut to the 15 bytes Linux allows. The error is the
// operating system's text for why the thread could not be created.
std::expected<ThreadHandle, std::string> spawn_detached(std::function<void()> body,
                                                        std::string_view name = {});

}  // namespace kv
