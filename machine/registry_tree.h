// A registry subtree held in memory: what a simulated machine describes, and what the live
// machine synthesises for the hardware tree.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "machine/machine.h"

namespace probix {

class RegistryTreeNode : public RegistryNode {
 public:
  struct Value {
    std::string name;
    DWORD type = REG_NONE;
    std::string bytes;
  };

  bool deny_full_access = false;
  std::vector<Value> values;
  std::vector<std::pair<std::string, std::unique_ptr<RegistryTreeNode>>> subkeys;

  // Returns the named subkey, creating it at the end of the order if it does not exist.
  RegistryTreeNode& child(std::string_view name);
  // Sets the named value, replacing one of the same name (ignoring case).
  void set_value(std::string_view name, DWORD type, std::string bytes);
  void set_text(std::string_view name, std::string_view text);  // REG_SZ with its NUL
  void set_dword(std::string_view name, DWORD value);

  bool allows_full_access() const override { return !deny_full_access; }
  size_t subkey_count() const override { return subkeys.size(); }
  std::string_view subkey_name(size_t index) const override;
  const RegistryNode* subkey(size_t index) const override;
  const RegistryNode* find_subkey(std::string_view name) const override;
  size_t value_count() const override { return values.size(); }
  std::string_view value_name(size_t index) const override;
  bool read_value(std::string_view name, DWORD& type, std::string& bytes) const override;

  const Value* find_value(std::string_view name) const;
};

// ASCII case-insensitive equality, as registry names compare.
bool names_equal(std::string_view a, std::string_view b);

}  // namespace probix
