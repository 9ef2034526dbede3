// The built program, module and registration tool, for tests that run the viewer as a user does.
#pragma once

#include <filesystem>
#include <string>

namespace probix::viewer::testing {

std::filesystem::path program_path();
std::filesystem::path module_path();
// Registers `module` in the registry file `registry` with regsvr; its exit status.
int register_module(const std::filesystem::path& module, const std::string& registry);

}  // namespace probix::viewer::testing
