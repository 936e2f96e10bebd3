#include "cut_text_log.hpp"

#include "util/diag.hpp"

namespace kv {

namespace {

// A text seen cut for the first time since it was last shown whole is written once.
void note_one(std::string& last, const std::string& now, const char* prefix) {
  if (now == last) return;
  last = now;
  if (!now.empty()) diag_line(prefix + now);
}

}  // namespace

void CutTextLog::note(const CutTexts& cut) {
  note_one(last_.status, cut.status, "[status] ");
  note_one(last_.popup_message, cut.popup_message, "[popup] ");
}

}  // namespace kv
