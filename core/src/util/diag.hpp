#pragma once
// Diagnostic lines on standard error: each line is written whole, under one process-wide lock, so
// lines from different threads never interleave. Control characters inside a line (a reply body
// may carry escape sequences or line breaks) are written escaped, so a line can never drive the
// terminal it lands on.

#include <string>
#include <string_view>

namespace kv {

// Writes `line` followed by a newline (one newline at its end is taken as that newline), with
// the secret of this thread's DiagScrubScope (util/line_scrub.hpp) hidden.
void diag_line(std::string_view line);

// `line` as `diag_line` writes it: one newline at its end taken as the line's own, the secret of
// this thread's scope hidden, control characters escaped (diag_escaped), then a newline. The
// debug log writes its lines the same way.
std::string diag_line_text(std::string_view line);

// The text of `line` as `diag_line` writes it, without the newline: \n, \r, \t, \0 and \u{1b}
// forms for C0 controls, DEL and the C1 controls U+0080..U+009F; everything else unchanged.
std::string diag_escaped(std::string_view line);

// Points standard error at `fd` (dup2) between two diagnostic lines, so that no line is split
// between the old and the new target. False when dup2 fails.
bool diag_replace_stderr(int fd);

}  // namespace kv
