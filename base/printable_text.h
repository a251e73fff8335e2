// Text from a song (title, author, names, speech) shown on a terminal. A
// control character would be obeyed by the terminal (an escape sequence can
// retitle or clear it), so it comes out escaped: \n, \r and \t, else \xHH for
// each byte. So do C1 controls (U+0080-U+009F) and bytes that are not UTF-8,
// which some terminals also obey. Other UTF-8 passes through; backslashes are
// left alone.
#pragma once

#include <string>
#include <string_view>

namespace dvz {

std::string printableText(std::string_view text);

}  // namespace dvz
