/*
 * Picks the home folder from $HOME, falling back to the current folder.
 */
#include "home_dir.hpp"

#include <cstdlib>

#include "util/utf8.hpp"

namespace kv {

std::string home_or_dot() {
  const char* home = std::getenv("HOME");
  if (home == nullptr || !utf8_valid(home)) return ".";
  return home;
}

}  // namespace kv
