// The Windows build's answers to the Invoke cases (tests/control/module/invoke): creates the registered
// control by its ProgID, as script hosts do, and prints one line per case of the table named on
// its command line, for run_wine_tests.sh to compare with the answers both builds share.
#include <iostream>

#include "../../tests/control/module/invoke_runner.h"
#include "probix/dispatch_client.h"
#include "program_args.h"

int main(int argc, char** argv) {
  auto cases = probix::wine::open_table(argc, argv, 2, "invoke_answers CASES");
  if (!cases) return 2;
  CoInitialize(nullptr);
  probix::client::Ref<IDispatch> control;
  if (FAILED(probix::client::create(L"QXPROBIX.Probix", control))) {
    std::cerr << "QXPROBIX.Probix cannot be created\n";
    return 1;
  }
  std::string line;
  while (probix::wine::next_case(*cases, line)) {
    std::cout << invoke_cases::answer_line(control.get(), line) << '\n';
  }
  control.reset();
  CoUninitialize();
  return 0;
}
