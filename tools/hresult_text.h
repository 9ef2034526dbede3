// HRESULTs as the tools print them: "0x80040154 (REGDB_E_CLASSNOTREG: class not registered)".
#pragma once

#include <string>

#include "objbase.h"

namespace probix::tools {

std::string hresult_text(HRESULT hr);

}  // namespace probix::tools
