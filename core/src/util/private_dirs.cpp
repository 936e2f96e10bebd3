/*
 * Walks up from `dir`, collecting the paths that stat cannot find, until it reaches one that
 * exists or the root, then creates the collected folders from the top down with mode 0700.
 */
#include "util/private_dirs.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <vector>

namespace kv {

std::error_code create_private_directories(const std::filesystem::path& dir) {
  std::vector<std::filesystem::path> missing;
  for (std::filesystem::path p = dir; !p.empty(); p = p.parent_path()) {
    struct stat st {};
    if (::stat(p.c_str(), &st) == 0) break;
    if (errno != ENOENT && errno != ENOTDIR) return {errno, std::system_category()};
    missing.push_back(p);
    if (p == p.parent_path()) break;
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    if (::mkdir(it->c_str(), 0700) == 0) continue;
    // errno is saved before stat can overwrite it. An EEXIST caused by someone else creating the
    // folder meanwhile counts as success only when the path is a directory.
    const int err = errno;
    struct stat st {};
    if (err == EEXIST && ::stat(it->c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
    return {err, std::system_category()};
  }
  return {};
}

}  // namespace kv
