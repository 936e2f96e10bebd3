#pragma once
// Folders for the trader's own files (order log, diagnostics): nobody else's business.

#include <filesystem>
#include <system_error>

namespace kv {

// Creates `dir` and every missing folder above it with mode 0700, whatever the umask. Folders
// that exist keep their mode. One made meanwhile by someone else is fine if it is a folder.
std::error_code create_private_directories(const std::filesystem::path& dir);

}  // namespace kv
