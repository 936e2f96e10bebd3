// A demo TWS gateway on 127.0.0.1 for end-to-end runs: one paper account with one position,
// accepting and cancelling orders. Prints one ready line with its address, then serves until
// SIGINT or SIGTERM. SIGUSR1 closes the newest session's socket (FIN), as a gateway that goes away.

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "tws/demo_gateway.hpp"
#include "tws/fake_tws.hpp"

namespace {

volatile sig_atomic_t g_stop = 0;
volatile sig_atomic_t g_close_session = 0;
void on_signal(int) { g_stop = 1; }
void on_close_session(int) { g_close_session = 1; }

int usage() {
  std::fprintf(stderr, "usage: fake_tws [--port N] [--account ID] [--next-id N]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  ::signal(SIGPIPE, SIG_IGN);
  kv::fake::FakeTwsOptions options;
  std::string account = "DU1234567";
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (i + 1 >= argc) return usage();
    std::string value = argv[++i];
    char* end = nullptr;
    long n = std::strtol(value.c_str(), &end, 10);
    if (arg == "--port") {
      if (*end != '\0' || n < 0 || n > 65535) return usage();
      options.port = static_cast<uint16_t>(n);
    } else if (arg == "--next-id") {
      if (*end != '\0' || n < 1 || n > 1'000'000'000) return usage();
      options.next_valid_id = static_cast<int32_t>(n);
    } else if (arg == "--account") {
      account = value;
    } else {
      return usage();
    }
  }
  options.accounts = {account};

  struct sigaction sa {};
  sa.sa_handler = on_signal;
  ::sigaction(SIGINT, &sa, nullptr);
  ::sigaction(SIGTERM, &sa, nullptr);
  struct sigaction close_sa {};
  close_sa.sa_handler = on_close_session;
  ::sigaction(SIGUSR1, &close_sa, nullptr);

  try {
    kv::fake::DemoGateway gateway(account);
    kv::fake::FakeTws fake(options);
    gateway.attach(fake);
    std::printf("fake_tws ready on %s\n", fake.address().c_str());
    std::fflush(stdout);
    while (!g_stop) {
      ::poll(nullptr, 0, 100);
      if (g_close_session) {
        g_close_session = 0;
        fake.close_fin();
      }
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "fake_tws: %s\n", e.what());
    std::fflush(stderr);
    std::_Exit(1);
  }
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(0);
}
