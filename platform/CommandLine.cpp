#include "platform/CommandLine.h"

namespace zel {
namespace {

bool HasBlank(const std::wstring& item) { return item.find_first_of(L" \t") != std::wstring::npos; }

// The argument rules of CommandLineToArgvW: 2n backslashes before a quote give n backslashes
// and end or start quoting, 2n+1 give n backslashes and a literal quote; backslashes
// elsewhere are literal.
std::wstring QuoteArgument(const std::wstring& item, const std::wstring& quote) {
  std::wstring out = quote;
  size_t backslashes = 0;
  for (size_t i = 0; i < item.size();) {
    if (item[i] == L'\\') {
      ++backslashes;
      ++i;
      continue;
    }
    if (!quote.empty() && item.compare(i, quote.size(), quote) == 0) {
      out.append(backslashes * 2 + 1, L'\\');
      out += quote;
      i += quote.size();
    } else {
      out.append(backslashes, L'\\');
      out += item[i];
      ++i;
    }
    backslashes = 0;
  }
  out.append(backslashes * 2, L'\\');
  out += quote;
  return out;
}

}  // namespace

std::wstring BuildCommandLine(const std::vector<std::wstring>& items, const std::wstring& separator,
                              const std::wstring& quote) {
  std::wstring line;
  bool first = true;
  for (const std::wstring& item : items) {
    if (item.empty()) continue;
    if (!first) line += separator;
    bool hasQuote = !quote.empty() && item.find(quote) != std::wstring::npos;
    if (first) {
      // A path cannot hold a quote; such an item is passed on as the caller wrote it.
      line += (HasBlank(item) && !hasQuote) ? quote + item + quote : item;
    } else if (HasBlank(item) || hasQuote) {
      line += QuoteArgument(item, quote);
    } else {
      line += item;
    }
    first = false;
  }
  return line;
}

}  // namespace zel
