// What the test programs under Wine take from their command line: arguments as the wide text the
// API wants, and the table of cases an argument names, read a case line at a time.
#pragma once

#include <fcntl.h>
#include <io.h>

#include <fstream>
#include <iostream>
#include <istream>
#include <optional>
#include <string>
#include <string_view>

namespace probix::wine {

// Each byte one character: the paths and locales the scripts pass are ASCII.
inline std::wstring wide(std::string_view text) {
  std::wstring out;
  for (char c : text) out += static_cast<wchar_t>(static_cast<unsigned char>(c));
  return out;
}

// The table named by the last of the `count` arguments (the program's name included); nothing,
// after `usage` or the reason on standard error, when the count is wrong or the file unreadable.
// Standard output then ends lines in \n alone, so that the answers compare with Linux's.
inline std::optional<std::ifstream> open_table(int argc, char** argv, int count,
                                               const char* usage) {
  if (argc != count) {
    std::cerr << "usage: " << usage << '\n';
    return std::nullopt;
  }
  std::ifstream table(argv[count - 1]);
  if (!table) {
    std::cerr << argv[count - 1] << ": cannot be read\n";
    return std::nullopt;
  }
  _setmode(_fileno(stdout), _O_BINARY);
  return table;
}

// The next line of the table that is a case (not empty, not a # comment), without a carriage
// return at its end; false at the end of the table.
inline bool next_case(std::istream& table, std::string& line) {
  while (std::getline(table, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty() && line[0] != '#') return true;
  }
  return false;
}

}  // namespace probix::wine
