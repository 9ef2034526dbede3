// Values and failed calls as oleauto prints them.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "probix/dispatch_client.h"

namespace probix::oleauto {

using Json = nlohmann::ordered_json;

// A failed call as one line: the HRESULT, and for an automation exception its code and text.
std::string invoke_error(const probix::client::Error& error);

// Values as `get` prints them: texts as they are, numbers in decimal, Booleans as -1 or 0.
std::string plain(const VARIANT& value);

// Values as --json prints them: texts, numbers, Booleans and null; other types as plain text.
Json json_of(const VARIANT& value);

}  // namespace probix::oleauto
