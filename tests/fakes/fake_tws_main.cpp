// A demo TWS gateway on 127.0.0.1 for end-to-end runs: paper accounts (--account, repeatable; the
// first holds one position), accepting and cancelling orders, with orders already working
// (--open-order ACCOUNT,SYMBOL,ACTION,QUANTITY,LIMIT, ids from 9001). Prints one ready line with
// its address, then "cancel ID ACCOUNT" for every cancel request, and serves until SIGINT or
// SIGTERM. SIGUSR1 closes the newest session's socket (FIN), as a gateway that goes away; SIGUSR2
// fills one more share of every working order and sends its status.

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tws/demo_gateway.hpp"
#include "tws/fake_tws.hpp"

namespace {

volatile sig_atomic_t g_stop = 0;
volatile sig_atomic_t g_close_session = 0;
volatile sig_atomic_t g_status_updates = 0;
void on_signal(int) { g_stop = 1; }
void on_close_session(int) { g_close_session = 1; }
void on_status_updates(int) { g_status_updates = 1; }

int usage() {
  std::fprintf(stderr,
               "usage: fake_tws [--port N] [--account ID]... [--next-id N]"
               " [--open-order ACCOUNT,SYMBOL,ACTION,QUANTITY,LIMIT]...\n");
  return 2;
}

// ACCOUNT,SYMBOL,ACTION,QUANTITY,LIMIT as a working limit order; false when malformed.
bool parse_open_order(const std::string& text, kv::fake::DemoOrder& order) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (;;) {
    const std::size_t comma = text.find(',', start);
    parts.push_back(text.substr(start, comma == std::string::npos ? comma : comma - start));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  if (parts.size() != 5) return false;
  order.account = parts[0];
  order.symbol = parts[1];
  order.action = parts[2];
  order.quantity = parts[3];
  order.orderType = "LMT";
  order.lmtPrice = parts[4];
  order.tif = "DAY";
  order.status = "Submitted";
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  ::signal(SIGPIPE, SIG_IGN);
  kv::fake::FakeTwsOptions options;
  std::vector<std::string> accounts;
  std::vector<kv::fake::DemoOrder> open_orders;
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
      accounts.push_back(value);
    } else if (arg == "--open-order") {
      kv::fake::DemoOrder order;
      if (!parse_open_order(value, order)) return usage();
      order.orderId = static_cast<int32_t>(9001 + open_orders.size());
      open_orders.push_back(std::move(order));
    } else {
      return usage();
    }
  }
  if (accounts.empty()) accounts.push_back("DU1234567");
  options.accounts = accounts;

  struct sigaction sa {};
  sa.sa_handler = on_signal;
  ::sigaction(SIGINT, &sa, nullptr);
  ::sigaction(SIGTERM, &sa, nullptr);
  struct sigaction close_sa {};
  close_sa.sa_handler = on_close_session;
  ::sigaction(SIGUSR1, &close_sa, nullptr);
  struct sigaction status_sa {};
  status_sa.sa_handler = on_status_updates;
  ::sigaction(SIGUSR2, &status_sa, nullptr);

  try {
    kv::fake::DemoGateway gateway(accounts);
    for (auto& order : open_orders) gateway.add_open_order(std::move(order));
    kv::fake::FakeTws fake(options);
    gateway.attach(fake);
    std::printf("fake_tws ready on %s\n", fake.address().c_str());
    std::fflush(stdout);
    std::size_t cancels_told = 0;
    while (!g_stop) {
      ::poll(nullptr, 0, 100);
      if (g_close_session) {
        g_close_session = 0;
        fake.close_fin();
      }
      if (g_status_updates) {
        g_status_updates = 0;
        gateway.push_status_updates(fake);
      }
      const auto cancels = gateway.cancels();
      for (; cancels_told < cancels.size(); ++cancels_told) {
        std::printf("cancel %d %s\n", static_cast<int>(cancels[cancels_told].orderId),
                    cancels[cancels_told].account.c_str());
      }
      std::fflush(stdout);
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
