#pragma once

#include <string>
#include <vector>

namespace zel {

// Joins the executable's path (the first item) and its arguments into one command line that
// CommandLineToArgvW and the C runtime read back item for item. Empty items are skipped.
// The executable's path is wrapped in quotes when it holds a blank or a tab (the first item
// is read up to the next quote, without backslash escapes). An argument holding a blank, a
// tab or the quote is wrapped in quotes, with its quotes escaped and the backslashes that
// precede a quote (or the closing quote) doubled; any other argument is used as it is.
std::wstring BuildCommandLine(const std::vector<std::wstring>& items,
                              const std::wstring& separator = L" ",
                              const std::wstring& quote = L"\"");

}  // namespace zel
