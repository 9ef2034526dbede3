/*
 * Implements the in-memory registry key. child() and the set_* methods build the tree while a
 * machine is loaded, and the RegistryNode overrides read it back by index or by name. Subkey and
 * value names match ignoring ASCII case, and each list keeps the order in which names were first
 * added, so reading by index follows that order.
 */
#include "machine/registry_tree.h"

#include "probix/ascii.h"

namespace probix {

bool names_equal(std::string_view a, std::string_view b) {
  return equal_ignoring_ascii_case(a, b);
}

// A name matching an existing subkey in any case returns that node and keeps its first spelling,
// so "Enum" then "ENUM" give one node. The reference stays valid as subkeys are added because each
// node lives behind a unique_ptr.
RegistryTreeNode& RegistryTreeNode::child(std::string_view name) {
  for (auto& [key, node] : subkeys) {
    if (names_equal(key, name)) return *node;
  }
  subkeys.emplace_back(std::string(name), std::make_unique<RegistryTreeNode>());
  return *subkeys.back().second;
}

void RegistryTreeNode::set_value(std::string_view name, DWORD type, std::string bytes) {
  for (auto& value : values) {
    if (names_equal(value.name, name)) {
      value.type = type;
      value.bytes = std::move(bytes);
      return;
    }
  }
  // Only a new name is appended; replacing a value keeps its place and its first spelling.
  values.push_back({std::string(name), type, std::move(bytes)});
}

void RegistryTreeNode::set_text(std::string_view name, std::string_view text) {
  std::string bytes(text);
  bytes.push_back('\0');
  set_value(name, REG_SZ, std::move(bytes));
}

void RegistryTreeNode::set_dword(std::string_view name, DWORD value) {
  std::string bytes(4, '\0');
  // Little-endian, as REG_DWORD is laid out: 0x12345678 becomes bytes 78 56 34 12.
  for (int i = 0; i < 4; ++i) bytes[i] = static_cast<char>((value >> (8 * i)) & 0xFF);
  set_value(name, REG_DWORD, std::move(bytes));
}

std::string_view RegistryTreeNode::subkey_name(size_t index) const {
  // An index past the end gives an empty name, not an error.
  return index < subkeys.size() ? std::string_view(subkeys[index].first) : std::string_view();
}

const RegistryNode* RegistryTreeNode::subkey(size_t index) const {
  return index < subkeys.size() ? subkeys[index].second.get() : nullptr;
}

const RegistryNode* RegistryTreeNode::find_subkey(std::string_view name) const {
  for (const auto& [key, node] : subkeys) {
    if (names_equal(key, name)) return node.get();
  }
  return nullptr;
}

std::string_view RegistryTreeNode::value_name(size_t index) const {
  return index < values.size() ? std::string_view(values[index].name) : std::string_view();
}

const RegistryTreeNode::Value* RegistryTreeNode::find_value(std::string_view name) const {
  for (const auto& value : values) {
    if (names_equal(value.name, name)) return &value;
  }
  return nullptr;
}

// On a miss, both outputs are left untouched.
bool RegistryTreeNode::read_value(std::string_view name, DWORD& type, std::string& bytes) const {
  const Value* value = find_value(name);
  if (!value) return false;
  type = value->type;
  bytes.assign(value->bytes);
  return true;
}

}  // namespace probix
