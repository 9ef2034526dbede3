// The Invoke cases on the Linux build: the module loaded and registered as a container finds it,
// its answers compared with the ones the Windows build must also give (invoke/README.md).
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "built_module.h"
#include "invoke_runner.h"
#include "module_support.h"
#include "qxprobix_ctrl.h"
#include "scoped_registry.h"

namespace probix::testing {
namespace {

const std::string kFolder = std::string(PROBIX_TEST_DATA) + "/control/module/invoke/";

std::vector<std::string> case_lines(const std::string& path) {
  std::ifstream in(path);
  EXPECT_TRUE(in) << path;
  std::vector<std::string> lines;
  std::string line;
  while (std::getline(in, line)) {
    if (conversions::is_case(line)) lines.push_back(line);
  }
  return lines;
}

TEST(InvokeCases, TheLinuxBuildGivesTheAnswersBothBuildsShare) {
  ScopedRegistry registry;
  LoadedModule module;
  ASSERT_EQ(module.DllRegisterServer(), S_OK);
  IDispatch* control = module.create_control(qxprobix::kClassId);
  ASSERT_NE(control, nullptr);

  std::vector<std::string> cases = case_lines(kFolder + "cases.tsv");
  std::vector<std::string> answers;
  std::ofstream ours(std::string(PROBIX_BINARY_DIR) + "/invoke-ours.tsv");
  for (const std::string& c : cases) {
    answers.push_back(invoke_cases::answer_line(control, c));
    ours << answers.back() << '\n';
  }
  control->Release();
  const std::vector<std::string> expected = case_lines(kFolder + "answers.tsv");
  ASSERT_EQ(answers.size(), expected.size()) << "answers.tsv is out of date: see invoke-ours.tsv";
  for (size_t i = 0; i < answers.size(); ++i) EXPECT_EQ(answers[i], expected[i]);
}

}  // namespace
}  // namespace probix::testing
