// The tree HKEY_LOCAL_MACHINE\Enum from its entries, in a stable natural order.
#include <algorithm>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "machine/devices/hardware_tree.h"
#include "probix/ascii.h"

namespace probix {

namespace {

// Case-insensitive, with runs of digits compared by value: "input9" before "input10".
bool natural_less(std::string_view a, std::string_view b) {
  size_t i = 0, j = 0;
  auto digit = [](char c) { return c >= '0' && c <= '9'; };
  while (i < a.size() && j < b.size()) {
    if (digit(a[i]) && digit(b[j])) {
      size_t ei = i, ej = j;
      while (ei < a.size() && a[ei] == '0') ++ei;
      while (ej < b.size() && b[ej] == '0') ++ej;
      size_t si = ei, sj = ej;
      while (ei < a.size() && digit(a[ei])) ++ei;
      while (ej < b.size() && digit(b[ej])) ++ej;
      if (ei - si != ej - sj) return ei - si < ej - sj;
      int order = a.substr(si, ei - si).compare(b.substr(sj, ej - sj));
      if (order != 0) return order < 0;
      i = ei;
      j = ej;
      continue;
    }
    char x = ascii_lower(a[i]), y = ascii_lower(b[j]);
    if (x != y) return x < y;
    ++i;
    ++j;
  }
  return a.size() - i < b.size() - j;
}

void sort_subkeys(RegistryTreeNode& node) {
  std::stable_sort(node.subkeys.begin(), node.subkeys.end(),
                   [](const auto& a, const auto& b) { return natural_less(a.first, b.first); });
  for (auto& [name, child] : node.subkeys) sort_subkeys(*child);
}

}  // namespace

// Keys are found through an index of their paths in lower case (names compare without case), so
// that the build is linear in the number of entries however many share a device id.
std::unique_ptr<RegistryTreeNode> build_hardware_tree(std::vector<HardwareTreeEntry> entries) {
  auto root = std::make_unique<RegistryTreeNode>();
  std::unordered_map<std::string, RegistryTreeNode*> keys;
  std::string path;
  auto key = [&](RegistryTreeNode& parent, std::string_view name,
                 bool& added) -> RegistryTreeNode& {
    if (!path.empty()) path.push_back('\\');
    for (char c : name) path.push_back(ascii_lower(c));
    auto [it, is_new] = keys.try_emplace(path, nullptr);
    added = is_new;
    if (is_new) {
      parent.subkeys.emplace_back(std::string(name), std::make_unique<RegistryTreeNode>());
      it->second = parent.subkeys.back().second.get();
    }
    return *it->second;
  };
  for (HardwareTreeEntry& entry : entries) {
    path.clear();
    bool added = false;
    RegistryTreeNode& enumerator = key(*root, entry.enumerator, added);
    RegistryTreeNode& device = key(enumerator, entry.device_id, added);
    RegistryTreeNode& instance = key(device, entry.instance, added);
    if (!added) continue;  // the first of two entries with the same key wins
    instance.set_text("DeviceDesc", entry.description);
    instance.set_text("Class", entry.device_class);
  }
  sort_subkeys(*root);
  return root;
}

}  // namespace probix
