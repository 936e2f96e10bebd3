// The exit's wait for the order loggers: bounded, silent when quick, and naming what it could not
// write, against a real SQLite file whose write lock the test holds.

#include "order_log_exit.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "../../core/tests/diag_capture.hpp"
#include "order_log/order_log.hpp"
#include "process_testlib.hpp"

namespace kv {
namespace {

using namespace std::chrono_literals;

std::vector<Order> numbered(int first, int size) {
  std::vector<Order> orders;
  for (int i = first; i < first + size; ++i) {
    Order o;
    o.orderId = std::to_string(i);
    o.version = 1;
    orders.push_back(std::move(o));
  }
  return orders;
}

long long row_count(const std::string& db_path) {
  sqlite3* db = nullptr;
  sqlite3_stmt* stmt = nullptr;
  long long count = -1;
  if (sqlite3_open_v2(db_path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK &&
      // The logger may still be closing the database, which locks it for a moment.
      sqlite3_busy_timeout(db, 5000) == SQLITE_OK &&
      sqlite3_prepare_v2(db, "SELECT count(*) FROM orders", -1, &stmt, nullptr) == SQLITE_OK &&
      sqlite3_step(stmt) == SQLITE_ROW) {
    count = sqlite3_column_int64(stmt, 0);
  }
  sqlite3_finalize(stmt);
  sqlite3_close_v2(db);
  return count;
}

TEST(OrderLogExit, ALoggerThatCannotKeepUpEndsTheWaitAtTheBoundAndIsNamed) {
  const std::string db = test::make_temp_dir() + "/orders.db";
  {
    // The database and its table, made the way any connect makes them.
    auto [tx, rx] = make_channel<OrderLogBatch>();
    tx.send(OrderLogBatch::Stop{});
    ASSERT_TRUE(run_order_logger(db, std::move(rx)).has_value());
  }
  // Another program holds the write lock: every insert waits in SQLite's busy handler.
  sqlite3* locker = nullptr;
  ASSERT_EQ(sqlite3_open(db.c_str(), &locker), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(locker, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);

  auto tx = start_order_log(db);
  ASSERT_TRUE(tx.has_value()) << tx.error();
  send_order_batch(*tx, "ACC-1", numbered(0, 1500));
  send_order_batch(*tx, "ACC-2", numbered(1500, 1500));
  tx->send(OrderLogBatch::Stop{});

  std::uint64_t left = 0;
  const auto started = std::chrono::steady_clock::now();
  const std::string said = capture_diag_lines([&] { left = finish_order_logs(800ms, 200ms); });
  // Ended by its own bound, well before SQLite's busy timeout would have given up.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 4s);
  EXPECT_EQ(left, 3000u);
  EXPECT_EQ(said,
            "Writing 3000 order updates…\n"
            "Order log: 3000 order updates not written\n");

  // The lock gone, the logger catches up: a wait that ends before `moment` says nothing.
  sqlite3_exec(locker, "COMMIT", nullptr, nullptr, nullptr);
  sqlite3_close_v2(locker);
  const std::string quiet = capture_diag_lines([&] { left = finish_order_logs(120s, 120s); });
  EXPECT_EQ(left, 0u);
  EXPECT_EQ(quiet, "");
  EXPECT_EQ(row_count(db), 3000);
}

TEST(OrderLogExit, UpdatesForALoggerThatCouldNotOpenItsDatabaseAreNamed) {
  const auto now = [] { return std::chrono::steady_clock::now(); };
  // What earlier tests of this process left unwritten is part of every later figure.
  const std::uint64_t before = wait_for_order_logs(now() + 120s).unwritten();
  // A folder where the database should be: the logger cannot open it and ends at once.
  const std::string db = test::make_temp_dir() + "/orders.db";
  ASSERT_TRUE(std::filesystem::create_directories(db));
  auto tx = start_order_log(db);
  ASSERT_TRUE(tx.has_value()) << tx.error();
  send_order_batch(*tx, "ACC-1", numbered(0, 2));
  // Settled with something pending: the logger has ended.
  ASSERT_TRUE(wait_for_order_logs(now() + 120s).settled);
  // The session goes on after the logger's silent end; none of these reaches the database.
  send_order_batch(*tx, "ACC-1", numbered(2, 5));
  send_order_batch(*tx, "ACC-2", numbered(7, 3));

  std::uint64_t left = 0;
  const std::string said = capture_diag_lines([&] { left = finish_order_logs(800ms, 200ms); });
  EXPECT_EQ(left, before + 10);
  EXPECT_EQ(said, fmt::format("Order log: {} order updates not written\n", before + 10));
}

TEST(OrderLogExit, BoundFromTheEnvironment) {
  struct Case {
    std::optional<const char*> value;
    std::chrono::milliseconds bound;
  };
  const Case cases[] = {
      {std::nullopt, 10000ms}, {"1500", 1500ms}, {"0", 0ms},      {"", 10000ms},
      {"-5", 10000ms},         {"2s", 10000ms},  {" 7", 10000ms}, {"99999999999", 10000ms},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value.value_or("(unset)"));
    if (c.value)
      ::setenv("KVTRADER_ORDER_LOG_WAIT_MS", *c.value, 1);
    else
      ::unsetenv("KVTRADER_ORDER_LOG_WAIT_MS");
    EXPECT_EQ(order_log_exit_bound(), c.bound);
  }
  ::unsetenv("KVTRADER_ORDER_LOG_WAIT_MS");
}

}  // namespace
}  // namespace kv
