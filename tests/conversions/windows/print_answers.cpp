// The real runtime's answers to the conversion cases: built with mingw-w64 and run under Wine,
// it prints one line per case of the table named on its command line.
#include <windows.h>
#include <objbase.h>
#include <oleauto.h>

#include <fcntl.h>
#include <io.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <iostream>

#include "../case_runner.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: print_answers CASES\n";
    return 2;
  }
  std::ifstream cases(argv[1]);
  if (!cases) {
    std::cerr << argv[1] << ": cannot be read\n";
    return 2;
  }
  _setmode(_fileno(stdout), _O_BINARY);  // lines end in \n alone, as on Linux
  CoInitialize(nullptr);
  std::string line;
  while (std::getline(cases, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (conversions::is_case(line)) std::cout << conversions::answer_line(line) << '\n';
  }
  CoUninitialize();
  return 0;
}
