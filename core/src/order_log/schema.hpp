#pragma once
// The order log's table and its insert. Nothing reads the table back; it is for the trader's own
// records and tools.

#include <string_view>

namespace kv {

inline constexpr std::string_view kOrdersTableSql =
    "CREATE TABLE IF NOT EXISTS orders (\n"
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
    "        );";

inline constexpr std::string_view kWalJournalSql = "PRAGMA journal_mode=WAL;";

// An update of the same order id and version replaces the earlier row (which gets a new id).
inline constexpr std::string_view kInsertOrderSql =
    "INSERT OR REPLACE INTO orders (account_id, order_id, order_chain_id, version, instrument, "
    "side, order_type, status, final_status, quantity, limit_price, average_price, "
    "filled_quantity, tif, issue_time, transaction_time, raw_json) VALUES (?1, ?2, ?3, ?4, ?5, "
    "?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17)";

inline constexpr int kInsertOrderParams = 17;

}  // namespace kv
