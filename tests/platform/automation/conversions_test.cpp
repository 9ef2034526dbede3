// Our platform's answers to the conversion cases, against the real OLE runtime's answers kept
// beside the table. A case may differ only where the differences list names it with our answer and
// the reason we stay apart.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "objbase.h"
#include "oleauto.h"
#include "case_runner.h"

namespace {

// Every table is read from this folder under the test data directory. The differences list is read
// from here too.
const std::string kFolder = std::string(PROBIX_TEST_DATA) + "/platform/automation/";
// The separator between a case and its answer is four characters long. That is why every slice
// below skips `arrow + 4`.
constexpr const char* kArrow = "\t=>\t";

// With `cases_only` set, only lines that `conversions::is_case` accepts are kept, so all three
// tables line up case for case. A file that cannot be opened fails the test but still yields an
// empty list.
std::vector<std::string> lines_of(const std::string& path, bool cases_only) {
  std::ifstream in(path);
  EXPECT_TRUE(in) << path;
  std::vector<std::string> lines;
  std::string line;
  while (std::getline(in, line)) {
    if (!cases_only || conversions::is_case(line)) lines.push_back(line);
  }
  return lines;
}

struct Difference {
  std::string ours;
  std::string reason;
};

// Each line: the case, "=>", our answer, then the reason after a tab.
std::map<std::string, Difference> differences() {
  std::map<std::string, Difference> listed;
  for (const std::string& line : lines_of(kFolder + "differences.tsv", true)) {
    // Because `kArrow` itself ends in a tab, `rfind` always finds at least that tab once an arrow
    // exists. For an arrow at 5, a line with no reason gives `reason` = 8, which is below 9 and so
    // counts as malformed.
    size_t arrow = line.find(kArrow);
    size_t reason = line.rfind('\t');
    if (arrow == std::string::npos || reason < arrow + 4) {
      ADD_FAILURE() << "malformed difference: " << line;
      continue;
    }
    // For `"c\t=>\tX\twhy"`, `arrow` is 1 and `reason` is 6. Our answer is `substr(5, 1)` = "X",
    // and the reason is "why".
    listed[line.substr(0, arrow)] = {line.substr(arrow + 4, reason - arrow - 4),
                                     line.substr(reason + 1)};
  }
  return listed;
}

TEST(Conversions, AgreeWithTheRealRuntimeOrDifferForAListedReason) {
  std::vector<std::string> cases = lines_of(kFolder + "cases.tsv", true);
  std::vector<std::string> runtime = lines_of(kFolder + "runtime-answers.tsv", true);
  // Cases are matched by position, so the two tables must have the same length before any index is
  // used.
  ASSERT_EQ(cases.size(), runtime.size()) << "the runtime's answers are out of date";
  std::map<std::string, Difference> listed = differences();
  // Every answer of ours is written here in the same case-arrow-answer form as the runtime's
  // table.
  std::ofstream ours(std::string(PROBIX_BINARY_DIR) + "/conversions-ours.tsv");
  size_t differing = 0;
  for (size_t i = 0; i < cases.size(); ++i) {
    const std::string& c = cases[i];
    // This check proves the runtime line at this index is for this very case.
    ASSERT_EQ(runtime[i].substr(0, runtime[i].find(kArrow)), c) << "answers out of date at " << c;
    std::string answer = conversions::run_case(c);
    ours << c << kArrow << answer << '\n';
    std::string expected = runtime[i].substr(runtime[i].find(kArrow) + 4);
    auto found = listed.find(c);
    if (answer == expected) {
      EXPECT_EQ(found, listed.end()) << c << ": listed as a difference but agrees";
      continue;
    }
    ++differing;
    if (found == listed.end()) {
      ADD_FAILURE() << c << "\n  real runtime: " << expected << "\n  ours:         " << answer;
    } else {
      EXPECT_EQ(answer, found->second.ours) << c << " (listed: " << found->second.reason << ")";
    }
  }
  // An unlisted difference has already failed above, so any extra listed entries show up here as a
  // gap.
  EXPECT_EQ(differing, listed.size()) << "a listed difference names no case";
}

}  // namespace
