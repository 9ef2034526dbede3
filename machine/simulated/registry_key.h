// Registry subtrees of a machine file: the dyn_data and enum sections.
#pragma once

#include <memory>

#include "machine/registry_tree.h"
#include "machine/simulated/json_field.h"

namespace probix {

// Reads one registry key of a machine file: {"keys": {...}, "values": {...},
// "deny_full_access": bool}.
void load_registry_key(const JsonField& field, RegistryTreeNode& node);

// A whole subtree, its top key read as load_registry_key() reads one.
std::shared_ptr<RegistryTreeNode> load_registry_tree(const JsonField& field);

}  // namespace probix
