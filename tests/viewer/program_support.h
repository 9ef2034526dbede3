// The built program, for tests that run the viewer as a user does (the module and its registration:
// built_module.h).
#pragma once

#include <filesystem>

namespace probix::viewer::testing {

std::filesystem::path program_path();

}  // namespace probix::viewer::testing
