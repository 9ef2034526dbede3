/*
 * Wraps a parsed JSON document so that each typed read checks the value and, on a mismatch, throws
 * MachineFileError naming the file and the field's path. A field holds references to its value and
 * to the file name, plus a shared chain of Steps back to the top. at(), members() and items() add
 * one step, and path() walks the chain only when an error is raised. The document and the file
 * name must outlive every field taken from them.
 */
#include "machine/simulated/json_field.h"

#include <algorithm>
#include <limits>

namespace probix {

// An empty field reads "(top)", e.g. "machine file m.json: field (top): expected an object".
MachineFileError::MachineFileError(const std::string& file, const std::string& field,
                                   const std::string& reason)
    : std::runtime_error("machine file " + file + ": field " + (field.empty() ? "(top)" : field) +
                         ": " + reason) {}

std::string JsonField::path() const {
  std::vector<const Step*> steps;
  // Steps link child to parent, so they are gathered leaf first and joined in reverse. An index
  // attaches without a dot: keys drives, index 1 and key letter give "drives[1].letter".
  for (const Step* step = step_.get(); step; step = step->parent.get()) steps.push_back(step);
  std::string path;
  for (auto it = steps.rbegin(); it != steps.rend(); ++it) {
    const Step& step = **it;
    if (step.is_index) {
      path += "[" + std::to_string(step.index) + "]";
    } else {
      if (!path.empty()) path += ".";
      path += step.key;
    }
  }
  return path;
}

JsonField JsonField::member(const std::string& key, const Json& value) const {
  return JsonField(value, file_, std::make_shared<const Step>(Step{step_, key, 0, false}));
}

void JsonField::fail(const std::string& reason) const {
  throw MachineFileError(file_, path(), reason);
}

void JsonField::expect_object() const {
  if (!value_.is_object()) fail("expected an object");
}

void JsonField::allow_only(std::initializer_list<std::string_view> keys) const {
  expect_object();
  for (const auto& [key, _] : value_.items()) {
    if (std::find(keys.begin(), keys.end(), key) == keys.end()) {
      // The error names the unknown key itself, e.g. "printers[0].colour: unknown field".
      member(key, value_.at(key)).fail("unknown field");
    }
  }
}

bool JsonField::has(std::string_view key) const {
  // False for a non-object too, so the optional readers below return their fallback rather than
  // fail when this field is not an object.
  return value_.is_object() && value_.contains(key);
}

JsonField JsonField::at(std::string_view key) const {
  expect_object();
  auto it = value_.find(key);
  // fail() never returns, so the end iterator is never dereferenced. The error still carries the
  // missing key in its path.
  if (it == value_.end()) member(std::string(key), value_).fail("missing");
  return member(std::string(key), *it);
}

std::vector<std::pair<std::string, JsonField>> JsonField::members() const {
  expect_object();
  std::vector<std::pair<std::string, JsonField>> out;
  for (const auto& [key, value] : value_.items()) {
    out.emplace_back(key, member(key, value));
  }
  return out;
}

std::vector<JsonField> JsonField::items() const {
  if (!value_.is_array()) fail("expected an array");
  std::vector<JsonField> out;
  for (size_t i = 0; i < value_.size(); ++i) {
    out.push_back(
        JsonField(value_[i], file_, std::make_shared<const Step>(Step{step_, {}, i, true})));
  }
  return out;
}

std::string JsonField::as_text() const {
  if (!value_.is_string()) fail("expected a text");
  return value_.get<std::string>();
}

std::uint64_t JsonField::as_u64() const {
  // Negative and fractional numbers are refused here; only values the parser stored as unsigned
  // integers pass.
  if (!value_.is_number_unsigned()) fail("expected a whole number of 0 or more");
  return value_.get<std::uint64_t>();
}

std::uint32_t JsonField::as_u32() const {
  std::uint64_t v = as_u64();
  // The range is checked on the 64-bit value, so 4294967296 fails instead of wrapping to 0.
  if (v > std::numeric_limits<std::uint32_t>::max()) fail("expected a number up to 4294967295");
  return static_cast<std::uint32_t>(v);
}

std::uint8_t JsonField::as_u8() const {
  std::uint64_t v = as_u64();
  if (v > 255) fail("expected a number up to 255");
  return static_cast<std::uint8_t>(v);
}

bool JsonField::as_bool() const {
  if (!value_.is_boolean()) fail("expected true or false");
  return value_.get<bool>();
}

std::string JsonField::text(std::string_view key, std::string fallback) const {
  // The fallback applies only when the key is absent; a present key of the wrong type still fails.
  return has(key) ? at(key).as_text() : fallback;
}
std::uint64_t JsonField::u64(std::string_view key, std::uint64_t fallback) const {
  return has(key) ? at(key).as_u64() : fallback;
}
std::uint32_t JsonField::u32(std::string_view key, std::uint32_t fallback) const {
  return has(key) ? at(key).as_u32() : fallback;
}
std::uint8_t JsonField::u8(std::string_view key, std::uint8_t fallback) const {
  return has(key) ? at(key).as_u8() : fallback;
}
bool JsonField::boolean(std::string_view key, bool fallback) const {
  return has(key) ? at(key).as_bool() : fallback;
}

}  // namespace probix
