// The "order-logger" thread: owns its own SQLite connection and writes each order of each batch
// as one row. Errors never reach the user; a bad insert only loses the rest of its batch.

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "order_log/order_log.hpp"
#include "order_log/schema.hpp"
#include "util/private_dirs.hpp"
#include "util/utf8.hpp"

namespace kv {
namespace fs = std::filesystem;

namespace {

std::string db_error(sqlite3* db, int rc) {
  if (db != nullptr) return sqlite3_errmsg(db);
  return sqlite3_errstr(rc);
}

struct DbCloser {
  void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
using Db = std::unique_ptr<sqlite3, DbCloser>;

struct StmtFinalizer {
  void operator()(sqlite3_stmt* stmt) const { sqlite3_finalize(stmt); }
};
using Stmt = std::unique_ptr<sqlite3_stmt, StmtFinalizer>;

// Runs every statement of `sql`, ignoring the rows they return. Empty on success.
std::optional<std::string> exec_batch(sqlite3* db, std::string_view sql) {
  const char* rest = sql.data();
  const char* end = sql.data() + sql.size();
  while (rest < end) {
    sqlite3_stmt* raw = nullptr;
    const char* tail = nullptr;
    int rc = sqlite3_prepare_v3(db, rest, static_cast<int>(end - rest), 0, &raw, &tail);
    Stmt stmt(raw);
    if (rc != SQLITE_OK) return db_error(db, rc);
    if (!stmt) break;  // only whitespace or comments left
    while ((rc = sqlite3_step(stmt.get())) == SQLITE_ROW) {
    }
    if (rc != SQLITE_DONE) return db_error(db, rc);
    rest = tail;
  }
  return std::nullopt;
}

// SQLite reads a name beginning with "file:" as a URI whose query can pick another file, VFS or
// mode. A relative name is anchored with "./" so it always means the file it spells.
std::string literal_db_name(const std::string& path) {
  if (path.empty() || path.front() == '/') return path;
  return "./" + path;
}

// A new database file is made private (0600) before SQLite opens it, without touching the
// process-wide umask; SQLite gives the -wal and -shm files the database file's mode. An existing
// file keeps its mode. Whatever fails here, SQLite's own open reports.
void create_private_file(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0600);
  if (fd >= 0) ::close(fd);
}

std::expected<Db, std::string> open_database(const std::string& path) {
  if (!utf8_valid(path)) {
    return std::unexpected("Failed to open orders DB: path is not valid UTF-8");
  }
  if (path.find('\0') != std::string::npos) {
    return std::unexpected("Failed to open orders DB: path contains a NUL character");
  }
  create_private_file(path);
  sqlite3* raw = nullptr;
  int rc = sqlite3_open_v2(
      literal_db_name(path).c_str(), &raw,
      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_EXRESCODE,
      nullptr);
  Db db(raw);  // closed on every way out, also after a failed open
  if (rc != SQLITE_OK) return std::unexpected("Failed to open orders DB: " + db_error(raw, rc));
  rc = sqlite3_busy_timeout(raw, 5000);
  if (rc != SQLITE_OK) return std::unexpected("Failed to open orders DB: " + db_error(raw, rc));
  return db;
}

// A batch beyond this size still goes under one commit; more batches are not added to it.
constexpr std::size_t kOrdersPerCommit = 5000;

class OrderWriter {
 public:
  explicit OrderWriter(sqlite3* db) : db_(db) {}

  // Writes one batch; stops at the first order that cannot be written. The number written.
  std::size_t write(const OrderLogBatch::Orders& batch) {
    if (!insert_) {
      sqlite3_stmt* raw = nullptr;
      int rc =
          sqlite3_prepare_v3(db_, kInsertOrderSql.data(), static_cast<int>(kInsertOrderSql.size()),
                             SQLITE_PREPARE_PERSISTENT, &raw, nullptr);
      insert_.reset(raw);
      if (rc != SQLITE_OK || !insert_) {
        insert_.reset();
        return 0;  // e.g. an older incompatible table: drop the batch, try again next time
      }
    }
    std::size_t written = 0;
    for (const Order& order : batch.orders) {
      if (!insert_one(batch.account_id, order)) break;
      ++written;
    }
    sqlite3_clear_bindings(insert_.get());
    return written;
  }

  // Writes the batches under one commit: a commit per insert waits for the disk every time and
  // falls behind a broker's flood of updates. A failed insert still drops only the rest of its
  // batch (SQLite undoes just that statement). When the transaction cannot begin, commit or
  // survive a failure (a full disk rolls it back), the batches are written again one insert per
  // commit, as nothing of them is in the database. The number written of each batch.
  std::vector<std::size_t> write_all(const std::vector<OrderLogBatch::Orders>& batches) {
    auto run = [&](std::string_view sql) { return !exec_batch(db_, sql).has_value(); };
    auto in_transaction = [&] { return sqlite3_get_autocommit(db_) == 0; };
    std::vector<std::size_t> written;
    if (run("BEGIN")) {
      for (const auto& batch : batches) {
        written.push_back(write(batch));
        if (!in_transaction()) break;
      }
      if (in_transaction() && run("COMMIT")) return written;
      if (in_transaction()) (void)run("ROLLBACK");
    }
    written.clear();
    for (const auto& batch : batches) written.push_back(write(batch));
    return written;
  }

 private:
  bool bind_text(int index, std::string_view text) {
    return sqlite3_bind_text64(insert_.get(), index, text.data(), text.size(), SQLITE_TRANSIENT,
                               SQLITE_UTF8) == SQLITE_OK;
  }
  bool bind_text(int index, const std::optional<std::string>& text) {
    if (!text) return sqlite3_bind_null(insert_.get(), index) == SQLITE_OK;
    return bind_text(index, std::string_view(*text));
  }
  bool bind_int(int index, std::optional<std::int64_t> value) {
    if (!value) return sqlite3_bind_null(insert_.get(), index) == SQLITE_OK;
    return sqlite3_bind_int64(insert_.get(), index, *value) == SQLITE_OK;
  }
  bool bind_real(int index, std::optional<double> value) {
    if (!value) return sqlite3_bind_null(insert_.get(), index) == SQLITE_OK;
    return sqlite3_bind_double(insert_.get(), index, *value) == SQLITE_OK;
  }

  bool insert_one(const std::string& account_id, const Order& o) {
    std::string raw_json = order_to_json(o);
    if (sqlite3_bind_parameter_count(insert_.get()) != kInsertOrderParams) return false;
    std::optional<std::int64_t> final_status;
    if (o.finalStatus) final_status = *o.finalStatus ? 1 : 0;
    bool bound = bind_text(1, std::string_view(account_id)) && bind_text(2, o.orderId) &&
                 bind_text(3, o.orderChainId) && bind_int(4, o.version) &&
                 bind_text(5, o.instrument) && bind_text(6, o.side) && bind_text(7, o.type) &&
                 bind_text(8, o.status) && bind_int(9, final_status) && bind_real(10, o.quantity) &&
                 bind_real(11, o.limitPrice) && bind_real(12, o.averagePrice) &&
                 bind_real(13, o.filledQuantity) && bind_text(14, o.tif) &&
                 bind_text(15, o.issueTime) && bind_text(16, o.transactionTime) &&
                 bind_text(17, std::string_view(raw_json));
    if (!bound) return false;
    int step = sqlite3_step(insert_.get());
    int reset = sqlite3_reset(insert_.get());
    return step == SQLITE_DONE && reset == SQLITE_OK;
  }

  sqlite3* db_;
  Stmt insert_;
};

}  // namespace

OrderLogSender::OrderLogSender(Sender<OrderLogBatch> tx, std::shared_ptr<OrderLogProgress> progress)
    : tx_(std::move(tx)), progress_(std::move(progress)) {}

bool OrderLogSender::send(OrderLogBatch batch) const {
  const auto* orders = std::get_if<OrderLogBatch::Orders>(&batch.value);
  const std::uint64_t count = orders != nullptr ? orders->orders.size() : 0;
  // Counted before the send, so the logger can never have handled more than was queued.
  if (progress_) progress_->add_queued(count);
  const bool sent = tx_.send(std::move(batch));
  // A logger that has ended (one that could not open its database) writes none of them: the exit
  // names them with the rest that was not written.
  if (!sent && progress_) progress_->add_handled(count, 0);
  return sent;
}

void send_order_batch(const OrderLogSender& tx, std::string_view account_id,
                      const std::vector<Order>& orders) {
  if (orders.empty()) return;
  tx.send(OrderLogBatch::Orders{std::string(account_id), orders});
}

void send_order_batch(const Sender<OrderLogBatch>& tx, std::string_view account_id,
                      const std::vector<Order>& orders) {
  if (orders.empty()) return;
  tx.send(OrderLogBatch::Orders{std::string(account_id), orders});
}

void send_order_batches_by_account(const OrderLogSender& tx, const std::string& fallback,
                                   const std::vector<Order>& orders) {
  for (auto& [owner, batch] : orders_by_owner(orders, fallback)) {
    tx.send(OrderLogBatch::Orders{std::move(owner), std::move(batch)});
  }
}

std::string order_log_path() {
  const char* home = std::getenv("HOME");
  std::string base = home != nullptr && utf8_valid(home) ? std::string(home) : std::string(".");
  return (fs::path(base) / ".local" / "share" / "kvtrader" / "orders.db").string();
}

std::expected<void, std::string> run_order_logger(std::string db_path, Receiver<OrderLogBatch> rx,
                                                  std::shared_ptr<OrderLogProgress> progress) {
  // Whichever way the logger ends, what is still queued will never be written: an exit waiting
  // for it must not wait on.
  struct FinishOnExit {
    OrderLogProgress* progress;
    ~FinishOnExit() {
      if (progress) progress->finish();
    }
  } finish_on_exit{progress.get()};

  fs::path parent = fs::path(db_path).parent_path();
  if (!parent.empty()) {
    if (std::error_code ec = create_private_directories(parent)) {
      return std::unexpected("Failed to create DB directory: " + ec.message());
    }
  }
  auto db = open_database(db_path);
  if (!db) return std::unexpected(db.error());
  if (auto err = exec_batch(db->get(), kWalJournalSql)) {
    return std::unexpected("Failed to set WAL mode: " + *err);
  }
  if (auto err = exec_batch(db->get(), kOrdersTableSql)) {
    return std::unexpected("Failed to create orders table: " + *err);
  }

  // Declared after the connection so the cached insert is finalized before it closes.
  OrderWriter writer(db->get());
  std::vector<OrderLogBatch::Orders> group;
  bool stop = false;
  while (!stop) {
    std::optional<OrderLogBatch> next = rx.recv();
    if (!next) break;
    // What else is already waiting goes under the same commit, up to a bounded amount.
    std::size_t orders = 0;
    while (next) {
      if (std::holds_alternative<OrderLogBatch::Stop>(next->value)) {
        stop = true;
        break;
      }
      group.push_back(std::get<OrderLogBatch::Orders>(std::move(next->value)));
      orders += group.back().orders.size();
      next.reset();
      if (orders >= kOrdersPerCommit) break;
      TryRecv<OrderLogBatch> more = rx.try_recv();
      if (more.status == RecvStatus::Item) next = std::move(more.item);
    }
    if (group.empty()) continue;
    const std::vector<std::size_t> written = writer.write_all(group);
    if (progress) {
      for (std::size_t i = 0; i < group.size(); ++i) {
        progress->add_handled(group[i].orders.size(), i < written.size() ? written[i] : 0);
      }
    }
    group.clear();
  }
  return {};
}

void order_logger_thread_main(std::string db_path, Receiver<OrderLogBatch> rx,
                              std::shared_ptr<OrderLogProgress> progress) {
  // Failures of the log are deliberately silent: they must never disturb trading.
  (void)run_order_logger(std::move(db_path), std::move(rx), std::move(progress));
}

std::expected<ThreadHandle, std::string> spawn_order_logger(
    std::string db_path, Receiver<OrderLogBatch> rx, std::shared_ptr<OrderLogProgress> progress) {
  // std::function needs a copyable callable; the receiver travels in a shared holder.
  auto holder = std::make_shared<std::optional<Receiver<OrderLogBatch>>>(std::move(rx));
  return spawn_detached(
      [path = std::move(db_path), holder, progress = std::move(progress)]() mutable {
        Receiver<OrderLogBatch> receiver = std::move(**holder);
        holder->reset();
        order_logger_thread_main(std::move(path), std::move(receiver), std::move(progress));
      },
      "order-logger");
}

std::expected<OrderLogSender, std::string> start_order_log(std::string db_path) {
  std::shared_ptr<OrderLogProgress> progress = register_order_log_progress();
  auto [tx, rx] = make_channel<OrderLogBatch>();
  auto spawned = spawn_order_logger(std::move(db_path), std::move(rx), progress);
  if (!spawned) {
    progress->finish();
    return std::unexpected(spawned.error());
  }
  return OrderLogSender(std::move(tx), std::move(progress));
}

}  // namespace kv
