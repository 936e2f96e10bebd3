// The order log against real SQLite files in a temporary folder.

#include "order_log/order_log.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace kv {
namespace {
namespace fs = std::filesystem;

using Rows = std::vector<std::vector<std::string>>;

// Each value as "NULL", or its storage class and text ("integer:3", "text:abc", "real:1.5").
// Empty when the database cannot be read (yet).
std::optional<Rows> try_query(const fs::path& db_path, const std::string& sql,
                              std::string* error = nullptr) {
  sqlite3* db = nullptr;
  sqlite3_stmt* stmt = nullptr;
  std::optional<Rows> rows;
  if (sqlite3_open_v2(db_path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK &&
      sqlite3_busy_timeout(db, 2000) == SQLITE_OK &&
      sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) == SQLITE_OK) {
    rows.emplace();
    int rc;
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
      std::vector<std::string> row;
      for (int i = 0; i < sqlite3_column_count(stmt); ++i) {
        switch (sqlite3_column_type(stmt, i)) {
          case SQLITE_NULL:
            row.push_back("NULL");
            break;
          case SQLITE_INTEGER:
            row.push_back("integer:" + std::to_string(sqlite3_column_int64(stmt, i)));
            break;
          case SQLITE_FLOAT: {
            std::ostringstream os;
            os << sqlite3_column_double(stmt, i);
            row.push_back("real:" + os.str());
            break;
          }
          default:
            row.push_back(std::string("text:") +
                          reinterpret_cast<const char*>(sqlite3_column_text(stmt, i)));
        }
      }
      rows->push_back(std::move(row));
    }
    if (rc != SQLITE_DONE) rows.reset();
  }
  if (!rows && error) *error = db ? sqlite3_errmsg(db) : "out of memory";
  sqlite3_finalize(stmt);
  sqlite3_close_v2(db);
  return rows;
}

Rows query(const fs::path& db_path, const std::string& sql) {
  std::string error;
  auto rows = try_query(db_path, sql, &error);
  if (!rows) ADD_FAILURE() << db_path << ": " << sql << ": " << error;
  return rows.value_or(Rows{});
}

void exec(const fs::path& db_path, const std::string& sql) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(db_path.c_str(), &db), SQLITE_OK);
  char* err = nullptr;
  EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err), SQLITE_OK) << (err ? err : "");
  sqlite3_free(err);
  sqlite3_close_v2(db);
}

Order order(const char* id, std::optional<std::int64_t> version) {
  Order o;
  if (id) o.orderId = id;
  o.version = version;
  return o;
}

Order full_order() {
  Order o;
  o.account = "order's own account";
  o.orderId = "1001";
  o.orderCode = "C-1";
  o.version = 3;
  o.clientOrderId = "cli-9";
  o.type = "LIMIT";
  o.instrument = "AAPL";
  o.status = "WORKING";
  o.finalStatus = true;
  o.side = "BUY";
  o.tif = "GTC";
  o.issueTime = "2024-05-01T13:30:00Z";
  o.transactionTime = "2024-05-01T13:30:01Z";
  o.orderChainId = "chain-7";
  o.quantity = 10.0;
  o.limitPrice = 187.25;
  o.averagePrice = 187.5;
  o.filledQuantity = 4.0;
  o.legs = std::vector<OrderLeg>{OrderLeg{}};
  return o;
}

class OrderLog : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "kv-orderlog-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
    db_ = dir_ / "nested" / "kvtrader" / "orders.db";
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Queues the batches and a Stop, then runs the logger to its end on this thread.
  std::expected<void, std::string> log(const std::vector<OrderLogBatch::Orders>& batches,
                                       const fs::path& path) {
    auto [tx, rx] = make_channel<OrderLogBatch>();
    for (const auto& b : batches) send_order_batch(tx, b.account_id, b.orders);
    tx.send(OrderLogBatch::Stop{});
    return run_order_logger(path.string(), std::move(rx));
  }
  std::expected<void, std::string> log(const std::vector<OrderLogBatch::Orders>& batches) {
    return log(batches, db_);
  }

  fs::path dir_;
  fs::path db_;
};

TEST_F(OrderLog, CreatesTheSchemaInWalMode) {
  ASSERT_TRUE(log({}).has_value());
  EXPECT_EQ(query(db_, "PRAGMA journal_mode"), (Rows{{"text:wal"}}));
  auto schema = query(db_, "SELECT sql FROM sqlite_master WHERE name = 'orders'");
  ASSERT_EQ(schema.size(), 1u);
  EXPECT_EQ(schema[0][0],
            "text:CREATE TABLE orders (\n"
            "            id               INTEGER PRIMARY KEY AUTOINCREMENT,\n"
            "            logged_at        TEXT NOT NULL DEFAULT (datetime('now')),\n"
            "            account_id       TEXT,\n"
            "            order_id         TEXT,\n"
            "            order_chain_id   TEXT,\n"
            "            version          INTEGER,\n"
            "            instrument       TEXT,\n"
            "            side             TEXT,\n"
            "            order_type       TEXT,\n"
            "            status           TEXT,\n"
            "            final_status     INTEGER,\n"
            "            quantity         REAL,\n"
            "            limit_price      REAL,\n"
            "            average_price    REAL,\n"
            "            filled_quantity  REAL,\n"
            "            tif              TEXT,\n"
            "            issue_time       TEXT,\n"
            "            transaction_time TEXT,\n"
            "            raw_json         TEXT,\n"
            "            UNIQUE(order_id, version)\n"
            "        )");
  // Opening again (a later connect) keeps the table.
  ASSERT_TRUE(log({{"A", {order("1", 1)}}}).has_value());
  EXPECT_EQ(query(db_, "SELECT count(*) FROM orders"), (Rows{{"integer:1"}}));
}

TEST_F(OrderLog, RowValuesAndNulls) {
  Order full = full_order();
  Order bare;  // every field absent
  Order unfilled = order("1002", 1);
  unfilled.finalStatus = false;
  ASSERT_TRUE(log({{"ACC-1", {full, bare}}, {"", {unfilled}}}).has_value());

  Rows rows = query(db_,
                    "SELECT account_id, order_id, order_chain_id, version, instrument, side, "
                    "order_type, status, final_status, quantity, limit_price, average_price, "
                    "filled_quantity, tif, issue_time, transaction_time FROM orders ORDER BY id");
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0],
            (std::vector<std::string>{
                "text:ACC-1", "text:1001", "text:chain-7", "integer:3", "text:AAPL", "text:BUY",
                "text:LIMIT", "text:WORKING", "integer:1", "real:10", "real:187.25", "real:187.5",
                "real:4", "text:GTC", "text:2024-05-01T13:30:00Z", "text:2024-05-01T13:30:01Z"}));
  std::vector<std::string> nulls(16, "NULL");
  nulls[0] = "text:ACC-1";
  EXPECT_EQ(rows[1], nulls);
  // An empty account id is stored as empty text, never NULL; false is stored as 0.
  EXPECT_EQ(rows[2][0], "text:");
  EXPECT_EQ(rows[2][8], "integer:0");

  Rows json = query(db_, "SELECT raw_json FROM orders ORDER BY id");
  EXPECT_EQ(json[0][0], "text:" + order_to_json(full));
  EXPECT_EQ(json[1][0], "text:" + order_to_json(bare));

  Rows stamps =
      query(db_,
            "SELECT logged_at FROM orders WHERE logged_at GLOB "
            "'[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9] [0-9][0-9]:[0-9][0-9]:[0-9][0-9]'");
  EXPECT_EQ(stamps.size(), 3u);
}

TEST_F(OrderLog, SameOrderIdAndVersionReplacesTheRow) {
  Order first = order("77", 2);
  first.status = "WORKING";
  Order again = order("77", 2);
  again.status = "FILLED";
  ASSERT_TRUE(log({{"A", {first, order("77", 3)}}, {"A", {again}}}).has_value());
  EXPECT_EQ(query(db_, "SELECT id, version, status FROM orders ORDER BY id"),
            (Rows{{"integer:2", "integer:3", "NULL"}, {"integer:3", "integer:2", "text:FILLED"}}));

  // Without an order id or a version nothing conflicts: every update adds a row.
  ASSERT_TRUE(log({{"A",
                    {order(nullptr, 1), order(nullptr, 1), order("9", std::nullopt),
                     order("9", std::nullopt)}}})
                  .has_value());
  EXPECT_EQ(query(db_, "SELECT count(*) FROM orders"), (Rows{{"integer:6"}}));
}

TEST_F(OrderLog, EmptyBatchSendsNothing) {
  auto [tx, rx] = make_channel<OrderLogBatch>();
  send_order_batch(tx, "A", {});
  EXPECT_EQ(rx.try_recv().status, RecvStatus::Empty);

  // After the logger is gone a send is dropped without complaint.
  { auto gone = std::move(rx); }
  send_order_batch(tx, "A", {order("1", 1)});
}

TEST_F(OrderLog, FailedInsertDropsTheRestOfItsBatchOnly) {
  // Batches waiting together are written under one commit. A failure that undoes only its own
  // statement (ABORT) and one that undoes the whole transaction (ROLLBACK, as a full disk may)
  // must leave the same rows as one commit per insert would.
  for (const char* raise : {"ABORT", "ROLLBACK"}) {
    SCOPED_TRACE(raise);
    const fs::path db = dir_ / (std::string(raise) + ".db");
    exec(db, std::string(
                 "CREATE TABLE orders (id INTEGER PRIMARY KEY AUTOINCREMENT, logged_at TEXT NOT "
                 "NULL DEFAULT (datetime('now')), account_id TEXT, order_id TEXT, order_chain_id "
                 "TEXT, version INTEGER, instrument TEXT, side TEXT, order_type TEXT, status TEXT, "
                 "final_status INTEGER, quantity REAL, limit_price REAL, average_price REAL, "
                 "filled_quantity REAL, tif TEXT, issue_time TEXT, transaction_time TEXT, raw_json "
                 "TEXT, UNIQUE(order_id, version));"
                 "CREATE TRIGGER refuse BEFORE INSERT ON orders WHEN NEW.order_id = 'bad' "
                 "BEGIN SELECT RAISE(") +
                 raise + ", 'refused'); END;");
    auto progress = std::make_shared<OrderLogProgress>();
    auto [raw_tx, rx] = make_channel<OrderLogBatch>();
    OrderLogSender tx(std::move(raw_tx), progress);
    send_order_batch(tx, "A", {order("0", 1)});
    send_order_batch(tx, "A", {order("1", 1), order("2", 1), order("bad", 1), order("4", 1)});
    send_order_batch(tx, "A", {order("5", 1), order("6", 1)});
    tx.send(OrderLogBatch::Stop{});
    ASSERT_TRUE(run_order_logger(db.string(), std::move(rx), progress).has_value());

    EXPECT_EQ(query(db, "SELECT order_id FROM orders ORDER BY id"),
              (Rows{{"text:0"}, {"text:1"}, {"text:2"}, {"text:5"}, {"text:6"}}));
    const OrderLogBacklog left = progress->backlog();
    EXPECT_EQ(left.pending, 0u);
    EXPECT_EQ(left.dropped, 2u);  // "bad" and the order after it
  }
}

TEST_F(OrderLog, IncompatibleTableNeitherCrashesNorBlocks) {
  fs::create_directories(db_.parent_path());
  exec(db_, "CREATE TABLE orders (id INTEGER PRIMARY KEY, note TEXT);");
  ASSERT_TRUE(log({{"A", {order("1", 1)}}, {"A", {order("2", 1)}}}).has_value());
  EXPECT_EQ(query(db_, "SELECT count(*) FROM orders"), (Rows{{"integer:0"}}));
}

TEST_F(OrderLog, PreparationFailures) {
  // A regular file where the folder should be.
  std::ofstream(dir_ / "file") << "x";
  auto no_dir = log({}, dir_ / "file" / "sub" / "orders.db");
  ASSERT_FALSE(no_dir.has_value());
  EXPECT_EQ(no_dir.error().rfind("Failed to create DB directory: ", 0), 0u) << no_dir.error();

  // A folder where the database should be.
  fs::create_directories(dir_ / "dir.db");
  auto no_open = log({}, dir_ / "dir.db");
  ASSERT_FALSE(no_open.has_value());
  EXPECT_EQ(no_open.error(), "Failed to open orders DB: unable to open database file");

  auto bad_name = log({}, dir_ / "bad\xff.db");
  ASSERT_FALSE(bad_name.has_value());
  EXPECT_EQ(bad_name.error().rfind("Failed to open orders DB: ", 0), 0u);

  // Something else already called "orders".
  fs::path viewed = dir_ / "viewed.db";
  exec(viewed, "CREATE TABLE t (x); CREATE INDEX orders ON t(x);");
  auto no_table = log({}, viewed);
  ASSERT_FALSE(no_table.has_value());
  EXPECT_EQ(no_table.error().rfind("Failed to create orders table: ", 0), 0u) << no_table.error();
}

TEST_F(OrderLog, NameBeginningWithFileIsAPlainPath) {
  // As a URI this would open a throw-away in-memory database and lose every order.
  fs::path cwd = fs::current_path();
  fs::current_path(dir_);
  auto logged = log({{"A", {order("1", 1)}}}, "file:x.db?mode=memory");
  fs::current_path(cwd);
  ASSERT_TRUE(logged.has_value()) << logged.error();
  ASSERT_TRUE(fs::exists(dir_ / "file:x.db?mode=memory"));
  EXPECT_EQ(query(dir_ / "file:x.db?mode=memory", "SELECT order_id FROM orders"),
            (Rows{{"text:1"}}));
}

TEST_F(OrderLog, PathUnderHome) {
  const char* old = std::getenv("HOME");
  std::optional<std::string> saved = old ? std::optional<std::string>(old) : std::nullopt;
  ::setenv("HOME", "/home/trader", 1);
  EXPECT_EQ(order_log_path(), "/home/trader/.local/share/kvtrader/orders.db");
  ::unsetenv("HOME");
  EXPECT_EQ(order_log_path(), "./.local/share/kvtrader/orders.db");
  if (saved) ::setenv("HOME", saved->c_str(), 1);
}

// Sets HOME (restoring it after) and a umask that would leave new files readable by others, so
// only the logger's own choice of modes keeps them private.
class PrivateModes {
 public:
  explicit PrivateModes(const fs::path& home) : old_mask_(::umask(022)) {
    if (const char* old = std::getenv("HOME")) old_home_ = old;
    ::setenv("HOME", home.c_str(), 1);
  }
  ~PrivateModes() {
    if (old_home_)
      ::setenv("HOME", old_home_->c_str(), 1);
    else
      ::unsetenv("HOME");
    ::umask(old_mask_);
  }

 private:
  mode_t old_mask_;
  std::optional<std::string> old_home_;
};

unsigned mode_of(const fs::path& p) {
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

// Whether a thread of this process carries `name`.
bool thread_named(const std::string& name) {
  for (const auto& task : fs::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string line;
    if (std::getline(comm, line) && line == name) return true;
  }
  return false;
}

template <class F>
bool eventually(F condition) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < deadline) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return condition();
}

TEST_F(OrderLog, LoggerThreadWritesUntilStop) {
  ASSERT_FALSE(thread_named("order-logger"));
  auto [tx, rx] = make_channel<OrderLogBatch>();
  fs::create_directories(db_.parent_path());
  // Even with a table it cannot write to, the thread keeps taking batches until Stop.
  exec(db_, "CREATE TABLE orders (id INTEGER PRIMARY KEY, note TEXT);");
  ASSERT_TRUE(spawn_order_logger(db_.string(), std::move(rx)).has_value());
  ASSERT_TRUE(eventually([] { return thread_named("order-logger"); }));
  for (int i = 0; i < 3; ++i) send_order_batch(tx, "A", {order("1", i)});
  EXPECT_TRUE(
      eventually([&] { return try_query(db_, "PRAGMA journal_mode") == Rows{{"text:wal"}}; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_TRUE(thread_named("order-logger"));
  EXPECT_TRUE(tx.receiver_alive());

  tx.send(OrderLogBatch::Stop{});
  EXPECT_TRUE(eventually([] { return !thread_named("order-logger"); }));
  EXPECT_TRUE(eventually([&] { return !tx.receiver_alive(); }));
}

TEST_F(OrderLog, NewFilesAndFoldersArePrivate) {
  PrivateModes modes(dir_);
  const fs::path db = order_log_path();
  ASSERT_EQ(db, dir_ / ".local" / "share" / "kvtrader" / "orders.db");
  auto [tx, rx] = make_channel<OrderLogBatch>();
  ASSERT_TRUE(spawn_order_logger(db.string(), std::move(rx)).has_value());
  send_order_batch(tx, "A", {order("1", 1)});
  // The -wal and -shm files exist while the logger holds the database open.
  ASSERT_TRUE(eventually(
      [&] { return try_query(db, "SELECT count(*) FROM orders") == Rows{{"integer:1"}}; }));
  for (const char* suffix : {"", "-wal", "-shm"}) {
    const fs::path file = db.string() + suffix;
    ASSERT_TRUE(fs::exists(file)) << file;
    EXPECT_EQ(mode_of(file), 0600u) << file;
  }
  for (const fs::path& folder : {dir_ / ".local", dir_ / ".local" / "share", db.parent_path()})
    EXPECT_EQ(mode_of(folder), 0700u) << folder;
  tx.send(OrderLogBatch::Stop{});
  EXPECT_TRUE(eventually([&] { return !tx.receiver_alive(); }));
}

TEST_F(OrderLog, ExistingFilesAndFoldersKeepTheirModes) {
  PrivateModes modes(dir_);
  const fs::path db = order_log_path();
  fs::create_directories(db.parent_path());
  ASSERT_EQ(::chmod(db.parent_path().c_str(), 0750), 0);
  std::ofstream(db).close();  // an empty file is an empty database
  ASSERT_EQ(::chmod(db.c_str(), 0640), 0);
  ASSERT_TRUE(log({{"A", {order("1", 1)}}}, db).has_value());
  EXPECT_EQ(query(db, "SELECT count(*) FROM orders"), (Rows{{"integer:1"}}));
  EXPECT_EQ(mode_of(db), 0640u);
  EXPECT_EQ(mode_of(db.parent_path()), 0750u);
  EXPECT_EQ(mode_of(dir_ / ".local"), 0755u);  // made by the test, not the logger
}

TEST_F(OrderLog, LoggerThreadEndsWhenEverySenderIsGone) {
  auto [tx, rx] = make_channel<OrderLogBatch>();
  ASSERT_TRUE(spawn_order_logger(db_.string(), std::move(rx)).has_value());
  send_order_batch(tx, "A", {order("1", 1), order("2", 1)});
  { auto gone = std::move(tx); }
  EXPECT_TRUE(eventually(
      [&] { return try_query(db_, "SELECT count(*) FROM orders") == Rows{{"integer:2"}}; }));
  EXPECT_TRUE(eventually([] { return !thread_named("order-logger"); }));
}

// Batches of `size` updates with ids from `first` on, each its own order.
std::vector<Order> numbered(int first, int size) {
  std::vector<Order> orders;
  for (int i = first; i < first + size; ++i) orders.push_back(order(std::to_string(i).c_str(), 1));
  return orders;
}

// Holds the write lock of a database the way another program could, so every insert of the
// logger waits in its busy handler.
class WriteLock {
 public:
  explicit WriteLock(const fs::path& db) {
    EXPECT_EQ(sqlite3_open(db.c_str(), &db_), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(db_, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
  }
  ~WriteLock() { release(); }
  void release() {
    if (db_ == nullptr) return;
    sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close_v2(db_);
    db_ = nullptr;
  }

 private:
  sqlite3* db_ = nullptr;
};

TEST_F(OrderLog, ExitWaitEndsOnceEveryQueuedUpdateIsWritten) {
  // A logger stopped by an earlier disconnect may still be writing when the last one is stopped
  // by the quit: the wait covers both.
  const fs::path earlier = dir_ / "earlier.db";
  auto first = start_order_log(earlier.string());
  ASSERT_TRUE(first.has_value()) << first.error();
  for (int b = 0; b < 5; ++b) send_order_batch(*first, "A", numbered(b * 1000, 1000));
  first->send(OrderLogBatch::Stop{});
  auto last = start_order_log(db_.string());
  ASSERT_TRUE(last.has_value()) << last.error();
  for (int b = 0; b < 10; ++b) send_order_batch(*last, "B", numbered(b * 1000, 1000));
  last->send(OrderLogBatch::Stop{});

  const OrderLogBacklog left =
      wait_for_order_logs(std::chrono::steady_clock::now() + std::chrono::seconds(120));
  EXPECT_TRUE(left.settled);
  EXPECT_EQ(left.unwritten(), 0u);
  // No polling here: the wait itself must not end before the last row is in.
  EXPECT_EQ(query(earlier, "SELECT count(*), count(DISTINCT order_id) FROM orders"),
            (Rows{{"integer:5000", "integer:5000"}}));
  EXPECT_EQ(query(db_, "SELECT count(*), count(DISTINCT order_id) FROM orders"),
            (Rows{{"integer:10000", "integer:10000"}}));
  EXPECT_TRUE(eventually([] { return !thread_named("order-logger"); }));
}

TEST_F(OrderLog, ExitWaitIsBoundedWhenTheLoggerCannotWrite) {
  ASSERT_TRUE(log({}).has_value());  // the database and its table exist
  auto tx = start_order_log(db_.string());
  ASSERT_TRUE(tx.has_value()) << tx.error();
  WriteLock lock(db_);
  for (int b = 0; b < 3; ++b) send_order_batch(*tx, "A", numbered(b * 1000, 1000));
  tx->send(OrderLogBatch::Stop{});

  // Well inside SQLite's own busy timeout: the bound alone ends the wait.
  const auto started = std::chrono::steady_clock::now();
  const OrderLogBacklog stuck = wait_for_order_logs(started + std::chrono::milliseconds(300));
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(3));
  EXPECT_FALSE(stuck.settled);
  EXPECT_EQ(stuck.pending, 3000u);
  EXPECT_EQ(stuck.unwritten(), 3000u);

  // Once the lock goes, the logger catches up and a later wait sees everything written.
  lock.release();
  const OrderLogBacklog done =
      wait_for_order_logs(std::chrono::steady_clock::now() + std::chrono::seconds(120));
  EXPECT_TRUE(done.settled);
  EXPECT_EQ(done.unwritten(), 0u);
  EXPECT_EQ(query(db_, "SELECT count(*) FROM orders"), (Rows{{"integer:3000"}}));
  EXPECT_TRUE(eventually([] { return !thread_named("order-logger"); }));
}

TEST_F(OrderLog, ProgressCountsWhatALoggerCouldNotWrite) {
  struct Case {
    const char* name;
    std::function<fs::path(const fs::path& dir)> prepare;  // the database path to log to
    OrderLogBacklog expected;
  };
  const Case cases[] = {
      {"every update written", [](const fs::path& dir) { return dir / "ok.db"; }, {0, 0, true}},
      // The logger ends before taking anything: all of it stays pending, and the exit need not
      // wait for a logger that has ended.
      {"database cannot be opened",
       [](const fs::path& dir) {
         fs::create_directories(dir / "dir.db");
         return dir / "dir.db";
       },
       {3, 0, true}},
      // Taken, but the insert cannot be prepared: dropped.
      {"incompatible table",
       [](const fs::path& dir) {
         exec(dir / "old.db", "CREATE TABLE orders (id INTEGER PRIMARY KEY, note TEXT);");
         return dir / "old.db";
       },
       {0, 3, true}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto progress = std::make_shared<OrderLogProgress>();
    auto [raw_tx, rx] = make_channel<OrderLogBatch>();
    OrderLogSender tx(raw_tx, progress);
    send_order_batch(tx, "A", {order("1", 1), order("2", 1)});
    send_order_batch(tx, "B", {order("3", 1)});
    tx.send(OrderLogBatch::Stop{});
    (void)run_order_logger(c.prepare(dir_).string(), std::move(rx), progress);

    const OrderLogBacklog got = progress->backlog();
    EXPECT_EQ(got.pending, c.expected.pending);
    EXPECT_EQ(got.dropped, c.expected.dropped);
    EXPECT_EQ(got.settled, c.expected.settled);
    // A send after the logger has ended is dropped: nothing waits for it, and it counts as not
    // written (a logger that could not open its database loses every later update).
    send_order_batch(tx, "A", {order("4", 1)});
    EXPECT_EQ(progress->backlog().pending, c.expected.pending);
    EXPECT_EQ(progress->backlog().unwritten(), c.expected.unwritten() + 1);
    EXPECT_TRUE(progress->backlog().settled);
  }
}

}  // namespace
}  // namespace kv
