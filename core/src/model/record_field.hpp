#pragma once
// Shorthand for the field tables of the record readers: KV_FIELD(Order, account, read_text_field)
// binds the JSON key "account" to member Order::account through the given field reader.

#include "model/lenient.hpp"

#define KV_FIELD(Record, member, reader)                                            \
  ::kv::RecordField<Record> {                                                       \
#member, [](const nlohmann::json& v, Record& r) { return reader(v, r.member); } \
  }
