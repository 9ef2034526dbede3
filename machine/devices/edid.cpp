// EDID, the block a display hands its connector: the monitor's name and Windows id.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "machine/devices/hardware_tree.h"
#include "probix/ascii.h"

namespace probix {

namespace {

// The EDID's bytes from hex text; whitespace between the digits is allowed.
std::vector<unsigned char> edid_bytes(std::string_view hex) {
  std::vector<unsigned char> bytes;
  int high = -1;
  for (char c : hex) {
    int digit = hex_digit_value(c);
    if (digit < 0) continue;
    if (high < 0) {
      high = digit;
    } else {
      bytes.push_back(static_cast<unsigned char>(high * 16 + digit));
      high = -1;
    }
  }
  return bytes;
}

bool edid_header_ok(const std::vector<unsigned char>& edid) {
  static const unsigned char kHeader[8] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};
  return edid.size() >= 128 && std::equal(kHeader, kHeader + 8, edid.begin());
}

}  // namespace

// VESA E-EDID 1.3/1.4: four 18-byte descriptors at offsets 54, 72, 90 and 108; a display
// descriptor starts with three zero bytes, its tag in byte 3 (0xFC: the product name), the text
// in bytes 5 to 17, ended by a line feed and padded with spaces.
std::string edid_monitor_name(std::string_view edid_hex) {
  std::vector<unsigned char> edid = edid_bytes(edid_hex);
  if (!edid_header_ok(edid)) return {};
  for (size_t offset = 54; offset <= 108; offset += 18) {
    if (edid[offset] != 0 || edid[offset + 1] != 0 || edid[offset + 3] != 0xFC) continue;
    std::string name;
    for (size_t i = offset + 5; i < offset + 18 && edid[i] != '\n'; ++i) {
      name.push_back(static_cast<char>(edid[i]));
    }
    while (!name.empty() && name.back() == ' ') name.pop_back();
    return name;
  }
  return {};
}

// Bytes 8 and 9: the manufacturer as three 5-bit letters (1 = 'A'); bytes 10 and 11: the product
// code, little-endian. Windows names a monitor by both, as "DEL4096".
std::string edid_monitor_id(std::string_view edid_hex) {
  std::vector<unsigned char> edid = edid_bytes(edid_hex);
  if (!edid_header_ok(edid)) return {};
  unsigned maker = (edid[8] << 8) | edid[9];
  std::string id;
  for (int shift : {10, 5, 0}) {
    unsigned letter = (maker >> shift) & 0x1F;
    if (letter < 1 || letter > 26) return {};
    id.push_back(static_cast<char>('A' + letter - 1));
  }
  char product[5];
  std::snprintf(product, sizeof product, "%04X", edid[10] | (edid[11] << 8));
  return id + product;
}

}  // namespace probix
