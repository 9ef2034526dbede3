// The real runtime's answers to the conversion cases: built with mingw-w64 and run under Wine,
// it prints one line per case of the table named on its command line.
#include <windows.h>
#include <objbase.h>
#include <oleauto.h>

#include <cmath>
#include <cstdio>
#include <iostream>

#include "../../../../windows/tests/program_args.h"
#include "../case_runner.h"

int main(int argc, char** argv) {
  auto cases = probix::wine::open_table(argc, argv, 2, "print_answers CASES");
  if (!cases) return 2;
  CoInitialize(nullptr);
  std::string line;
  while (probix::wine::next_case(*cases, line)) std::cout << conversions::answer_line(line) << '\n';
  CoUninitialize();
  return 0;
}
