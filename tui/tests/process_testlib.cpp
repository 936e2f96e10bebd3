/*
 * Test helpers: temporary directories, whole-file reads and writes, the path of the built TUI
 * binary, and a runner that starts a program with an adjusted environment. The runner waits for
 * the program and returns its exit status with its captured stdout and stderr.
 */
#include "process_testlib.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "temp_dir.hpp"

// The parent's environment is copied from here into the child's.
extern char** environ;

namespace kv::test {

std::string make_temp_dir() { return temp_dir_until_exit("kvtui-test-"); }

void write_file(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  // The stream is checked after the write, so a file that failed to open or write throws.
  if (!out) throw std::runtime_error("cannot write " + path);
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string tui_binary() { return std::string(KV_BINARY_DIR) + "/kvtrader-tui"; }

ProcessResult run_process(const std::string& program, const std::vector<std::string>& args,
                          const std::map<std::string, std::string>& env_set,
                          const std::vector<std::string>& env_unset) {
  const TempDir dir("kvtui-run-");
  const std::string out_path = (dir / "out").string();
  const std::string err_path = (dir / "err").string();

  std::vector<std::string> env_text;
  // Names in env_set are dropped here and appended below, so a set value replaces the inherited
  // one instead of appearing twice.
  for (char** e = environ; *e != nullptr; ++e) {
    std::string entry = *e;
    std::string name = entry.substr(0, entry.find('='));
    bool drop = env_set.contains(name);
    for (const auto& u : env_unset) drop = drop || u == name;
    if (!drop) env_text.push_back(entry);
  }
  for (const auto& [k, v] : env_set) env_text.push_back(k + "=" + v);

  // posix_spawn takes non-const char pointers; the strings outlive the call.
  std::vector<char*> argv{const_cast<char*>(program.c_str())};
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Stdin is /dev/null, so a child that reads input gets end-of-file.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0600);
  posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0600);
  pid_t pid = 0;
  int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) throw std::runtime_error(std::string("posix_spawn: ") + std::strerror(rc));

  int wstatus = 0;
  // waitpid is retried when a signal interrupts it.
  while (waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {
  }
  ProcessResult result;
  // A child ended by a signal has no exit code and reports -1.
  result.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
  result.out = read_file(out_path);
  result.err = read_file(err_path);
  return result;
}

}  // namespace kv::test
