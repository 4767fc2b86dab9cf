// The columns a current terminal gives one code point, from ICU's character
// properties. The tool's terminal widths are built on it (char_info.cpp), and
// so is the preload library's terminal width table, which
// tools/gen_terminal_widths.cpp generates from this rule.
#ifndef CHARMAP_TOOL_TERMINAL_WIDTH_H
#define CHARMAP_TOOL_TERMINAL_WIDTH_H

#include <cwchar>

namespace thcharmap {

// 0, 1 or 2 columns, or -1 for none; any wide value, those outside Unicode
// included (-1). `ambiguous_wide`: the East Asian ambiguous characters take
// two columns, as on a terminal set up for East Asian text.
int terminal_width(wchar_t wc, bool ambiguous_wide);

}  // namespace thcharmap

#endif
