/*
 * Turns the registry sections of a machine file into a RegistryTreeNode tree. load_registry_key()
 * sets a key's access flag, then its values, then recurses into each named subkey through child().
 * Two JSON keys that differ only in case therefore become one node. A value is a bare text, a bare
 * number, or an object giving its bytes by one source and optionally its type. Every error goes
 * through JsonField, so it names the field.
 */
#include "machine/simulated/registry_key.h"

#include <utility>

#include "probix/ascii.h"

namespace probix {

namespace {

DWORD parse_value_type(const JsonField& field) {
  // Any unsigned 32-bit number is taken as a type, including types the name list does not hold.
  if (field.value().is_number_unsigned()) return field.as_u32();
  static const std::pair<const char*, DWORD> kNames[] = {
      {"REG_NONE", REG_NONE},     {"REG_SZ", REG_SZ},       {"REG_EXPAND_SZ", REG_EXPAND_SZ},
      {"REG_BINARY", REG_BINARY}, {"REG_DWORD", REG_DWORD}, {"REG_MULTI_SZ", REG_MULTI_SZ},
      {"REG_QWORD", REG_QWORD}};
  std::string name = field.as_text();
  for (const auto& [text, type] : kNames) {
    // Names match exactly and with case, so "reg_sz" is refused.
    if (name == text) return type;
  }
  field.fail(
      "expected a value type: a number or REG_NONE, REG_SZ, REG_EXPAND_SZ, REG_BINARY, "
      "REG_DWORD, REG_MULTI_SZ, REG_QWORD");
}

std::string parse_hex(const JsonField& field) {
  std::string text = field.as_text();
  std::string bytes;
  auto digit = [&](char c) -> int {
    int value = hex_digit_value(c);
    if (value < 0) field.fail("expected hexadecimal digits in pairs");
    return value;
  };
  std::string digits;
  for (char c : text) {
    // Spaces are dropped before pairing, so "de ad be ef" and "deadbeef" give the same four bytes.
    // Any other separator fails as a non-digit.
    if (c != ' ') digits.push_back(c);
  }
  if (digits.size() % 2 != 0) field.fail("expected hexadecimal digits in pairs");
  for (size_t i = 0; i < digits.size(); i += 2) {
    // High digit first: the pair "1f" gives 1*16+15 = 31.
    bytes.push_back(static_cast<char>(digit(digits[i]) * 16 + digit(digits[i + 1])));
  }
  return bytes;
}

std::string dword_bytes(DWORD value) {
  std::string bytes(4, '\0');
  for (int i = 0; i < 4; ++i) bytes[i] = static_cast<char>((value >> (8 * i)) & 0xFF);
  return bytes;
}

// A value is a text (REG_SZ), a number (REG_DWORD) or an object that gives its type and bytes.
void load_registry_value(const JsonField& field, const std::string& name, RegistryTreeNode& node) {
  const Json& v = field.value();
  if (v.is_string()) {
    node.set_text(name, v.get<std::string>());
    return;
  }
  if (v.is_number_unsigned()) {
    node.set_dword(name, field.as_u32());
    return;
  }
  // The byte sources are tried in the order text, dword, hex, repeat. If several are given, only
  // the first present one is used.
  field.allow_only({"type", "text", "terminated", "dword", "hex", "repeat", "count"});
  std::string bytes;
  // REG_BINARY is the type used for hex and repeat. A "type" member, read last, overrides any
  // source's type, so a text can be stored as REG_EXPAND_SZ.
  DWORD type = REG_BINARY;
  if (field.has("text")) {
    bytes = field.at("text").as_text();
    // "terminated" defaults to true, so "ab" gives three bytes: 'a', 'b' and NUL.
    if (field.boolean("terminated", true)) bytes.push_back('\0');
    type = REG_SZ;
  } else if (field.has("dword")) {
    bytes = dword_bytes(field.at("dword").as_u32());
    type = REG_DWORD;
  } else if (field.has("hex")) {
    bytes = parse_hex(field.at("hex"));
  } else if (field.has("repeat")) {
    std::string unit = field.at("repeat").as_text();
    if (unit.empty()) field.at("repeat").fail("expected a text of at least one character");
    std::uint64_t count = field.at("count").as_u64();
    // "count" is required once "repeat" is given and is capped at 16777216 bytes. The unit is
    // cycled to fill exactly count bytes: unit "ab" with count 5 gives "ababa", and count 0 gives
    // an empty value.
    if (count > (1u << 24)) field.at("count").fail("expected a count up to 16777216");
    while (bytes.size() < count) bytes.push_back(unit[bytes.size() % unit.size()]);
  } else {
    field.fail("expected one of text, dword, hex or repeat");
  }
  if (field.has("type")) type = parse_value_type(field.at("type"));
  node.set_value(name, type, std::move(bytes));
}

}  // namespace

void load_registry_key(const JsonField& field, RegistryTreeNode& node) {
  field.allow_only({"keys", "values", "deny_full_access"});
  node.deny_full_access = field.boolean("deny_full_access", false);
  if (field.has("values")) {
    // Values are set before subkeys are read. Both come in file order, since the document keeps
    // member order.
    for (const auto& [name, value] : field.at("values").members()) {
      load_registry_value(value, name, node);
    }
  }
  if (field.has("keys")) {
    for (const auto& [name, key] : field.at("keys").members()) {
      // A path is split at its backslashes, so such a key could never be reached by name.
      if (name.empty()) key.fail("a key name cannot be empty");
      if (name.find('\\') != std::string::npos) key.fail("a key name cannot hold a backslash");
      // The recursion is as deep as the key nesting in the JSON.
      load_registry_key(key, node.child(name));
    }
  }
}

// The top key has no name; its own members are read like any other key's.
std::shared_ptr<RegistryTreeNode> load_registry_tree(const JsonField& field) {
  auto tree = std::make_shared<RegistryTreeNode>();
  load_registry_key(field, *tree);
  return tree;
}

}  // namespace probix
