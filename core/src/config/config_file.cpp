// Where the settings file lives and how it is replaced on save.

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

#include "config/config.hpp"
#include "util/utf8.hpp"

namespace kv {
namespace fs = std::filesystem;

namespace {

std::optional<std::string> env_text(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0' || !utf8_valid(value)) return std::nullopt;
  return std::string(value);
}

std::string errno_text(int err) { return std::system_category().message(err); }

// Follows symbolic links so that saving replaces the file a link points at, not the link.
fs::path resolve_links(fs::path target) {
  for (int depth = 0; depth < 40; ++depth) {
    std::error_code ec;
    if (!fs::is_symlink(fs::symlink_status(target, ec)) || ec) break;
    fs::path link = fs::read_symlink(target, ec);
    if (ec) break;
    target = link.is_absolute() ? link : target.parent_path() / link;
  }
  return target;
}

bool write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Writes `text` to a temporary file beside the target, flushes it, gives it the old file's mode
// and renames it over the target. The old file stays untouched on any failure.
std::optional<std::string> replace_file(const fs::path& path, std::string_view text) {
  fs::path target = resolve_links(path);
  struct stat old {};
  bool existed = ::stat(target.c_str(), &old) == 0;

  if (existed && !S_ISREG(old.st_mode)) {
    // Not a regular file (a device, a pipe): a rename would replace it, so write into it.
    if (S_ISDIR(old.st_mode)) return errno_text(EISDIR);
    int fd = ::open(target.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (fd < 0) return errno_text(errno);
    bool ok = write_all(fd, text);
    int err = errno;
    ::close(fd);
    if (!ok) return errno_text(err);
    return std::nullopt;
  }

  fs::path dir = target.parent_path();
  if (dir.empty()) dir = ".";
  std::string temp = (dir / fmt::format(".{}.tmp-XXXXXX", target.filename().string())).string();
  int fd = ::mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) return errno_text(errno);

  auto fail = [&](int err) {
    if (fd >= 0) ::close(fd);
    ::unlink(temp.c_str());
    return errno_text(err);
  };
  if (!write_all(fd, text)) return fail(errno);
  if (::fsync(fd) != 0) return fail(errno);
  if (existed) {
    if (::fchmod(fd, old.st_mode & 07777) != 0) return fail(errno);
    // Best effort: only a privileged process can hand the file back to another owner.
    if (::fchown(fd, old.st_uid, old.st_gid) != 0) {
    }
  }
  int rc = ::close(fd);
  fd = -1;
  if (rc != 0) return fail(errno);
  if (::rename(temp.c_str(), target.c_str()) != 0) return fail(errno);

  int dir_fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir_fd >= 0) {
    ::fsync(dir_fd);
    ::close(dir_fd);
  }
  return std::nullopt;
}

}  // namespace

Result<std::string> config_path() {
  // APPDATA names the settings folder on Windows; honour it when set, else use the XDG folders.
  std::optional<std::string> base = env_text("APPDATA");
  if (!base) {
    if (auto xdg = env_text("XDG_CONFIG_HOME"); xdg && fs::path(*xdg).is_absolute()) base = xdg;
  }
  if (!base) {
    if (auto home = env_text("HOME")) base = (fs::path(*home) / ".config").string();
  }
  if (!base) return std::unexpected(CoreError::Config("Cannot determine APPDATA directory"));
  return (fs::path(*base) / "kvtrader" / "config.toml").string();
}

Result<void> save_config(const Config& config, std::string_view path_text) {
  std::string path(path_text);
  if (path.empty()) {
    auto default_path = config_path();
    if (!default_path) return std::unexpected(default_path.error());
    path = std::move(*default_path);
  }

  fs::path dir = fs::path(path).parent_path();
  if (!dir.empty()) {
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) {
      return std::unexpected(CoreError::Config(
          fmt::format("Failed to create config directory {}: {}", dir.string(), ec.message())));
    }
  }

  auto text = config_to_toml(config);
  if (!text) {
    return std::unexpected(
        CoreError::Config(fmt::format("Failed to serialize config: {}", text.error())));
  }

  if (auto err = replace_file(path, *text)) {
    return std::unexpected(CoreError::Config(fmt::format("Failed to write {}: {}", path, *err)));
  }
  return {};
}

}  // namespace kv
