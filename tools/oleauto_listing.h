// The members of an object as its type library describes them, and the `list` command that
// prints them.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "oleauto.h"

namespace probix::oleauto {

struct MemberDescription {
  DISPID dispid;
  std::string name;
  std::string kind;  // "property", "indexed property", "method"
  std::string type;
  std::string access;                                       // "read-write", "read-only", "method"
  std::vector<std::pair<std::string, std::string>> params;  // name, type
};

// Every member of the object's dispatch interface, properties first, each in declaration order.
// Without type information the run fails.
std::vector<MemberDescription> describe(IDispatch* object);

// Prints the members: one line each (DISPID, signature, type, access), or a JSON array.
void list(IDispatch* object, bool json);

}  // namespace probix::oleauto
