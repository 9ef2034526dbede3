// The Windows build's answers to the Invoke cases (tests/module/invoke): creates the registered
// control by its ProgID, as script hosts do, and prints one line per case of the table named on
// its command line, for run_wine_tests.sh to compare with the answers both builds share.
#include <fcntl.h>
#include <io.h>

#include <fstream>
#include <iostream>

#include "../../tests/module/invoke_runner.h"
#include "probix/dispatch_client.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: invoke_answers CASES\n";
    return 2;
  }
  std::ifstream cases(argv[1]);
  if (!cases) {
    std::cerr << argv[1] << ": cannot be read\n";
    return 2;
  }
  _setmode(_fileno(stdout), _O_BINARY);  // lines end in \n alone, as on Linux
  CoInitialize(nullptr);
  probix::client::Ref<IDispatch> control;
  if (FAILED(probix::client::create(L"QXPROBIX.Probix", control))) {
    std::cerr << "QXPROBIX.Probix cannot be created\n";
    return 1;
  }
  std::string line;
  while (std::getline(cases, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (conversions::is_case(line)) {
      std::cout << invoke_cases::answer_line(control.get(), line) << '\n';
    }
  }
  control.reset();
  CoUninitialize();
  return 0;
}
