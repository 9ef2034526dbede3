#include "program_support.h"

namespace probix::viewer::testing {

std::filesystem::path program_path() {
  return std::filesystem::path(PROBIX_BINARY_DIR) / "viewer" / "probix";
}

}  // namespace probix::viewer::testing
