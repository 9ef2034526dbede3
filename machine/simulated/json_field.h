// Reading a machine file: typed field access whose errors name the file and the field.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace probix {

using Json = nlohmann::ordered_json;

// A machine file that cannot be used. what() reads "machine file F: field P: reason".
class MachineFileError : public std::runtime_error {
 public:
  MachineFileError(const std::string& file, const std::string& field, const std::string& reason);
};

class JsonField {
 public:
  // The top of the document.
  JsonField(const Json& value, const std::string& file) : value_(value), file_(file) {}

  const Json& value() const { return value_; }
  // "drives[1].letter"; empty for the top. Built only when asked for (an error), so that a
  // deep document costs no more than its size.
  std::string path() const;

  [[noreturn]] void fail(const std::string& reason) const;

  // Object access. Every key of an object must be one that the reader knows.
  void expect_object() const;
  void allow_only(std::initializer_list<std::string_view> keys) const;
  bool has(std::string_view key) const;
  JsonField at(std::string_view key) const;
  std::vector<std::pair<std::string, JsonField>> members() const;
  std::vector<JsonField> items() const;

  // Leaf conversions of this field.
  std::string as_text() const;
  std::uint64_t as_u64() const;
  std::uint32_t as_u32() const;
  std::uint8_t as_u8() const;
  bool as_bool() const;

  // Optional members with a default.
  std::string text(std::string_view key, std::string fallback = {}) const;
  std::uint64_t u64(std::string_view key, std::uint64_t fallback = 0) const;
  std::uint32_t u32(std::string_view key, std::uint32_t fallback = 0) const;
  std::uint8_t u8(std::string_view key, std::uint8_t fallback = 0) const;
  bool boolean(std::string_view key, bool fallback = false) const;

 private:
  // One step from the top: a member's key or an item's index. Steps are shared with the parent.
  struct Step {
    std::shared_ptr<const Step> parent;
    std::string key;
    size_t index = 0;
    bool is_index = false;
  };

  JsonField(const Json& value, const std::string& file, std::shared_ptr<const Step> step)
      : value_(value), file_(file), step_(std::move(step)) {}
  JsonField member(const std::string& key, const Json& value) const;

  const Json& value_;
  const std::string& file_;
  std::shared_ptr<const Step> step_;
};

}  // namespace probix
