// Text from outside (a mod, a peer, a file) made safe to show on a terminal
// or in a log: control characters written as escapes.
#pragma once

#include <string>
#include <string_view>

namespace varnok {

// Appends `text` with every control character (C0, DEL and the two-byte UTF-8
// forms of C1) written as an escape: "\n", "\r", "\t" or "\u{1b}", and so
// is every character that reorders or splits the text around it
// (bidirectional marks, embeddings, overrides and isolates, the line and
// paragraph separators). What a terminal or a log reader would act on cannot
// pass through; the rest of the text, invalid UTF-8 included, is kept as it is.
void append_escaping_controls(std::string& out, std::string_view text);
std::string escape_controls(std::string_view text);

}  // namespace varnok
