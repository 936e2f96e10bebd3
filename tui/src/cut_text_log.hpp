#pragma once
// Texts the trader must be able to read whole (the status text, a popup's message) can be longer
// than the screen shows. A draw reports them, and each one is written whole as a diagnostic line
// (standard error, or stderr.log while the screen is up) once, not on every turn it stays cut.
//
//   CutTextLog cut_log;
//   CutTexts cut = render(frame, frame.area(), app);
//   cut_log.note(cut);

#include <string>

namespace kv {

// What one draw showed cut; an empty text was shown whole (or there was none).
struct CutTexts {
  std::string status;
  std::string popup_message;
};

class CutTextLog {
 public:
  // Writes "[status] {text}" and "[popup] {text}" for a cut text that was not already cut in the
  // previous draw.
  void note(const CutTexts& cut);

 private:
  CutTexts last_;
};

}  // namespace kv
