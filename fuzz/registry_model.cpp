// Random sequences of registry operations on the user's store over a machine store, each checked
// against a plain model of docs/registry.md: a map of keys by root and folded path. Any difference
// in an answer, a value's bytes or type, a size, a name or an order is a finding.
//
// Each input gets a registry file of its own; the machine's file of classes is made once, with a
// few keys the user's HKEY_CLASSES_ROOT shows and cannot write.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_support.h"
#include "probix/registry.h"
#include "windows.h"

namespace {

using probix::fuzz::Input;

constexpr std::size_t kMaxName = 255;
constexpr DWORD kMaxValueBytes = 400 << 10;
constexpr int kMaxOperations = 64;

// ---- The model ---------------------------------------------------------------------------------

enum Root { kClasses, kUser, kMachineRoot, kRootCount };
const HKEY kRootHandles[kRootCount] = {HKEY_CLASSES_ROOT, HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE};

struct Value {
  std::string name;  // first spelling
  DWORD type;
  std::string data;
};

struct Node {
  std::uint64_t id;
  std::string name;  // first spelling
  std::vector<Value> values;
};

std::string folded(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  }
  return out;
}

std::string parent_of(const std::string& path) {
  std::size_t slash = path.rfind('\\');
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

std::string join(const std::string& base, const std::string& sub) {
  if (base.empty()) return sub;
  if (sub.empty()) return base;
  return base + "\\" + sub;
}

// Keys of one file: by root and folded path; the roots themselves are the empty path.
struct Store {
  std::map<std::string, Node> keys[kRootCount];
  std::uint64_t next_id = 1;

  Store() {
    for (auto& root : keys) root[""] = Node{next_id++, "", {}};
  }
  const Node* find(int root, const std::string& path) const {
    auto it = keys[root].find(path);
    return it == keys[root].end() ? nullptr : &it->second;
  }
  Node* find(int root, const std::string& path) {
    auto it = keys[root].find(path);
    return it == keys[root].end() ? nullptr : &it->second;
  }
  // Subkey names (first spelling) of `path`, in the order of folded names.
  std::vector<std::pair<std::string, std::string>> children(int root,
                                                            const std::string& path) const {
    std::vector<std::pair<std::string, std::string>> out;  // folded name, name
    for (const auto& [key_path, node] : keys[root]) {
      if (key_path.empty() || parent_of(key_path) != path) continue;
      out.emplace_back(key_path.substr(path.empty() ? 0 : path.size() + 1), node.name);
    }
    return out;  // the map orders folded paths, and siblings share their prefix
  }
};

// A handle the model knows: the key it was opened on (its store, root, path and id).
struct Handle {
  HKEY key;
  bool machine;  // a key that only the machine's file had when it was opened
  int root;
  std::string path;
  std::uint64_t id;
  REGSAM access;
};

Store g_user;
Store g_machine;  // HKEY_CLASSES_ROOT's keys of the machine's file
std::vector<Handle> g_handles;
std::vector<HKEY> g_closed;
std::string g_trace;

[[noreturn]] void finding(const std::string& what) {
  std::fprintf(stderr, "registry differs from the model: %s\noperations:\n%s", what.c_str(),
               g_trace.c_str());
  std::abort();
}

void expect(LONG got, LONG want, const char* what) {
  if (got != want) {
    finding(std::string(what) + ": answered " + std::to_string(got) + ", the model says " +
            std::to_string(want));
  }
}

bool alive(const Handle& h) {
  const Store& store = h.machine ? g_machine : g_user;
  const Node* node = store.find(h.root, h.path);
  return node && node->id == h.id;
}

const Node* node_of(const Handle& h) {
  return alive(h) ? (h.machine ? g_machine : g_user).find(h.root, h.path) : nullptr;
}

// A subkey path as the registry takes it: the folded path, or the error.
LONG check_path(std::string_view text, std::string& path, std::string* last_name) {
  path.clear();
  // A leading backslash is refused even where it is the only character.
  if (!text.empty() && text.front() == '\\') return ERROR_BAD_PATHNAME;
  while (!text.empty() && text.back() == '\\') text.remove_suffix(1);
  while (!text.empty()) {
    std::size_t end = text.find('\\');
    std::string_view name = text.substr(0, end);
    if (name.empty()) return ERROR_BAD_PATHNAME;
    if (name.size() > kMaxName) return ERROR_INVALID_PARAMETER;
    if (last_name) *last_name = std::string(name);
    path = join(path, folded(name));
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
  }
  return ERROR_SUCCESS;
}

bool starts_in_enum(const Handle& base, const std::string& sub) {
  return base.root == kMachineRoot && base.path.empty() && !sub.empty() &&
         sub.substr(0, sub.find('\\')) == "ENUM";
}

// What opening `path` (folded, from the root) from `base` reaches, as a handle without its key.
LONG model_find(const Handle& base, const std::string& path, Handle& found) {
  if (!base.machine && !alive(base)) return ERROR_KEY_DELETED;
  found = Handle{nullptr, false, base.root, path, 0, 0};
  if (const Node* node = g_user.find(base.root, path)) {
    found.id = node->id;
    return ERROR_SUCCESS;
  }
  if (base.root == kClasses) {
    if (const Node* node = g_machine.find(kClasses, path)) {
      found.machine = true;
      found.id = node->id;
      return ERROR_SUCCESS;
    }
  }
  return ERROR_FILE_NOT_FOUND;
}

// ---- The input's pieces
// --------------------------------------------------------------------------

const char* const kWords[] = {
    "a",      "A",      "b",           "Sub",  "SUB",  "CLSID",    "clsid",    "{M}",      "{m}",
    "Shared", "shared", "MachineOnly", "Enum", "enum", "\xc3\x84", "\xc3\xa4", "\xff\xfe", "\xc3",
    " ",      "x y",    ".",           "..",   "_x",   "Zulu",     "~"};

std::string take_name(Input& in) {
  std::uint8_t pick = in.take<std::uint8_t>();
  switch (pick % 8) {
    case 0:
      return "";
    case 1:
      return std::string(kMaxName, "kK\xc3"[pick / 8 % 3]);
    case 2:
      return std::string(kMaxName + 1, 'k');
    case 3: {
      std::string name(in.bytes(24));
      return name.substr(0, name.find('\0'));  // the registry takes C strings
    }
    default: {
      std::string name = kWords[pick / 8 % std::size(kWords)];
      std::uint8_t more = in.take<std::uint8_t>();
      if (more & 1) name += "\\";
      if (more & 2) name += kWords[more / 4 % std::size(kWords)];
      if (more & 128) name = "\\" + name;
      return name;
    }
  }
}

std::string take_data(Input& in) {
  std::uint8_t shape = in.take<std::uint8_t>();
  if (shape % 4 == 0) {
    std::uint32_t size = in.take<std::uint32_t>() % (kMaxValueBytes + 1);
    std::string data(size, '\0');
    for (std::uint32_t i = 0; i < size; ++i) data[i] = static_cast<char>((i * 131 + shape) >> 3);
    return data;
  }
  return std::string(in.bytes(64));
}

const REGSAM kAccess[] = {
    KEY_ALL_ACCESS,         KEY_READ, KEY_WRITE, KEY_QUERY_VALUE, KEY_SET_VALUE, KEY_CREATE_SUB_KEY,
    KEY_ENUMERATE_SUB_KEYS, 0};

// A handle of the model's (an index past them names a root), and the base it stands for.
Handle take_base(Input& in) {
  std::uint8_t pick = in.take<std::uint8_t>();
  if (!g_handles.empty() && pick % 4 != 0) return g_handles[pick / 4 % g_handles.size()];
  int root = pick / 4 % kRootCount;
  return Handle{kRootHandles[root], false, root, "", g_user.find(root, "")->id, KEY_ALL_ACCESS};
}

void note(const char* what, const Handle& base, const std::string& name) {
  char line[96];
  std::snprintf(line, sizeof line, "%s on %p (%s%s) ", what, static_cast<void*>(base.key),
                base.machine ? "machine " : "", base.path.substr(0, 32).c_str());
  g_trace += line;
  g_trace +=
      name.substr(0, 40) + (name.size() > 40 ? "...(" + std::to_string(name.size()) + ")" : "");
  g_trace += '\n';
}

// ---- The operations ----------------------------------------------------------------------------

void keep(Handle handle, HKEY key) {
  handle.key = key;
  if (g_handles.size() < 32) {
    g_handles.push_back(handle);
  } else {
    RegCloseKey(key);
  }
}

void open_key(Input& in) {
  Handle base = take_base(in);
  std::string name = take_name(in);
  REGSAM access = kAccess[in.take<std::uint8_t>() % std::size(kAccess)];
  note("open", base, name);
  HKEY key = nullptr;
  LONG rc = RegOpenKeyExA(base.key, name.c_str(), 0, access, &key);
  std::string sub;
  LONG want = check_path(name, sub, nullptr);
  Handle found;
  if (want == ERROR_SUCCESS) {
    if (starts_in_enum(base, sub)) {
      want = ERROR_FILE_NOT_FOUND;
    } else {
      want = model_find(base, join(base.path, sub), found);
    }
  }
  expect(rc, want, "open");
  if (rc != ERROR_SUCCESS) return;
  found.access = access;
  keep(found, key);
}

void create_key(Input& in) {
  Handle base = take_base(in);
  std::string name = take_name(in);
  REGSAM access = kAccess[in.take<std::uint8_t>() % std::size(kAccess)];
  note("create", base, name);
  HKEY key = nullptr;
  DWORD disposition = 0;
  LONG rc =
      RegCreateKeyExA(base.key, name.c_str(), 0, nullptr, 0, access, nullptr, &key, &disposition);
  std::string sub;
  LONG want = check_path(name, sub, nullptr);
  if (want == ERROR_SUCCESS && starts_in_enum(base, sub)) {
    want = ERROR_ACCESS_DENIED;
  } else if (want == ERROR_SUCCESS &&
             ((base.access & KEY_CREATE_SUB_KEY) != KEY_CREATE_SUB_KEY || base.machine)) {
    want = ERROR_ACCESS_DENIED;
  } else if (want == ERROR_SUCCESS && !alive(base)) {
    want = ERROR_KEY_DELETED;
  }
  expect(rc, want, "create");
  if (rc != ERROR_SUCCESS) return;
  // Every missing key of the path is made, each in the spelling the caller gave.
  std::string path = base.path;
  bool created = false;
  std::string_view rest = name;
  while (!rest.empty() && rest.back() == '\\') rest.remove_suffix(1);
  while (!rest.empty()) {
    std::size_t end = rest.find('\\');
    std::string component(rest.substr(0, end));
    path = join(path, folded(component));
    created = g_user.find(base.root, path) == nullptr;
    if (created) g_user.keys[base.root][path] = Node{g_user.next_id++, component, {}};
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
  }
  expect(static_cast<LONG>(disposition), created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY,
         "create's disposition");
  keep(Handle{nullptr, false, base.root, path, g_user.find(base.root, path)->id, access}, key);
}

Value* find_value(Node& node, const std::string& name) {
  for (Value& value : node.values) {
    if (folded(value.name) == folded(name)) return &value;
  }
  return nullptr;
}

void set_value(Input& in) {
  Handle base = take_base(in);
  std::string name = take_name(in);
  DWORD type = in.take<std::uint8_t>() % 13;
  std::string data = take_data(in);
  bool null_data = data.empty() && (type & 1);
  note("set", base, name);
  LONG rc = RegSetValueExA(base.key, name.c_str(), 0, type,
                           null_data ? nullptr : reinterpret_cast<const BYTE*>(data.data()),
                           static_cast<DWORD>(data.size()));
  LONG want = ERROR_SUCCESS;
  if ((base.access & KEY_SET_VALUE) != KEY_SET_VALUE || base.machine) {
    want = ERROR_ACCESS_DENIED;
  } else if (!alive(base)) {
    want = ERROR_KEY_DELETED;
  }
  expect(rc, want, "set");
  if (rc != ERROR_SUCCESS) return;
  Node& node = *g_user.find(base.root, base.path);
  if (Value* value = find_value(node, name)) {
    value->type = type;
    value->data = data;
  } else {
    node.values.push_back(Value{name, type, data});
  }
}

// A buffer of the asked size with a guard byte pattern, to see that nothing is written on
// ERROR_MORE_DATA.
constexpr char kUntouched = 0x5A;

void query_value(Input& in) {
  Handle base = take_base(in);
  std::string name = take_name(in);
  std::uint8_t shape = in.take<std::uint8_t>();
  const Node* node = node_of(base);
  const Value* value = nullptr;
  if (node) value = find_value(const_cast<Node&>(*node), name);
  DWORD size = value ? static_cast<DWORD>(value->data.size()) : 0;
  DWORD buffer_size = shape % 3 == 0 ? size : shape % 3 == 1 ? size + 1 : (size ? size - 1 : 0);
  std::string buffer(buffer_size + 1, kUntouched);
  bool with_data = shape & 8;
  bool with_type = shape & 16;
  DWORD type = 0xDEAD, got_size = buffer_size;
  note("query", base, name);
  LONG rc =
      RegQueryValueExA(base.key, name.c_str(), nullptr, with_type ? &type : nullptr,
                       with_data ? reinterpret_cast<BYTE*>(buffer.data()) : nullptr, &got_size);
  LONG want = ERROR_SUCCESS;
  if ((base.access & KEY_QUERY_VALUE) != KEY_QUERY_VALUE) {
    want = ERROR_ACCESS_DENIED;
  } else if (!node) {
    want = ERROR_KEY_DELETED;
  } else if (!value) {
    want = ERROR_FILE_NOT_FOUND;
  } else if (with_data && buffer_size < size) {
    want = ERROR_MORE_DATA;
  }
  expect(rc, want, "query");
  if (rc != ERROR_SUCCESS && rc != ERROR_MORE_DATA) return;
  expect(static_cast<LONG>(got_size), static_cast<LONG>(size), "query's size");
  if (with_type) expect(static_cast<LONG>(type), static_cast<LONG>(value->type), "query's type");
  if (rc == ERROR_MORE_DATA || !with_data) {
    if (buffer.find_first_not_of(kUntouched) != std::string::npos) finding("query wrote data");
    return;
  }
  if (buffer.compare(0, size, value->data) != 0) finding("query's data");
  if (buffer[size] != kUntouched) finding("query wrote past the value");
}

void delete_value(Input& in) {
  Handle base = take_base(in);
  std::string name = take_name(in);
  note("delete value", base, name);
  LONG rc = RegDeleteValueA(base.key, name.c_str());
  LONG want = ERROR_SUCCESS;
  Node* node = alive(base) && !base.machine ? g_user.find(base.root, base.path) : nullptr;
  if ((base.access & KEY_SET_VALUE) != KEY_SET_VALUE || base.machine) {
    want = ERROR_ACCESS_DENIED;
  } else if (!node) {
    want = ERROR_KEY_DELETED;
  } else if (!find_value(*node, name)) {
    want = ERROR_FILE_NOT_FOUND;
  }
  expect(rc, want, "delete value");
  if (rc != ERROR_SUCCESS) return;
  for (auto it = node->values.begin(); it != node->values.end(); ++it) {
    if (folded(it->name) == folded(name)) {
      node->values.erase(it);
      break;
    }
  }
}

void delete_key(Input& in) {
  Handle base = take_base(in);
  std::string name = take_name(in);
  note("delete key", base, name);
  LONG rc = RegDeleteKeyA(base.key, name.c_str());
  std::string sub;
  LONG want = name.empty() ? ERROR_INVALID_PARAMETER : check_path(name, sub, nullptr);
  if (want == ERROR_SUCCESS && sub.empty()) want = ERROR_INVALID_PARAMETER;
  std::string path = join(base.path, sub);
  if (want == ERROR_SUCCESS) {
    if (starts_in_enum(base, sub)) {
      want = ERROR_FILE_NOT_FOUND;
    } else if (!base.machine && !alive(base)) {
      want = ERROR_KEY_DELETED;
    } else if (!g_user.find(base.root, path)) {
      bool machines = base.root == kClasses && g_machine.find(kClasses, path);
      want = machines ? ERROR_ACCESS_DENIED : ERROR_FILE_NOT_FOUND;
    } else if (!g_user.children(base.root, path).empty()) {
      want = ERROR_ACCESS_DENIED;
    }
  }
  expect(rc, want, "delete key");
  if (rc == ERROR_SUCCESS) g_user.keys[base.root].erase(path);
}

// The subkeys of a handle's key: the user's, and below HKEY_CLASSES_ROOT's the machine's of the
// same path, each name once in the user's spelling.
std::vector<std::string> model_subkeys(const Handle& h) {
  std::map<std::string, std::string> names;
  for (auto& [fold, name] : g_user.children(h.root, h.path)) names.emplace(fold, name);
  if (h.root == kClasses) {
    for (auto& [fold, name] : g_machine.children(kClasses, h.path)) names.emplace(fold, name);
  }
  std::vector<std::string> out;
  for (auto& [fold, name] : names) out.push_back(name);
  return out;
}

void enumerate_keys(Input& in) {
  Handle base = take_base(in);
  note("enumerate keys", base, "");
  const Node* node = node_of(base);
  std::vector<std::string> want;
  if (base.machine) {
    for (auto& [fold, name] : g_machine.children(kClasses, base.path)) want.push_back(name);
  } else if (node) {
    want = model_subkeys(base);
  }
  std::uint8_t short_at = in.take<std::uint8_t>();
  for (DWORD i = 0;; ++i) {
    char name[kMaxName + 2];
    std::memset(name, kUntouched, sizeof name);
    DWORD size = i == short_at && i < want.size() ? static_cast<DWORD>(want[i].size())
                                                  : static_cast<DWORD>(sizeof name);
    LONG rc = RegEnumKeyExA(base.key, i, name, &size, nullptr, nullptr, nullptr, nullptr);
    LONG expected = ERROR_SUCCESS;
    if ((base.access & KEY_ENUMERATE_SUB_KEYS) != KEY_ENUMERATE_SUB_KEYS) {
      expected = ERROR_ACCESS_DENIED;
    } else if (!node) {
      expected = ERROR_KEY_DELETED;
    } else if (i >= want.size()) {
      expected = ERROR_NO_MORE_ITEMS;
    } else if (i == short_at) {
      expected = ERROR_MORE_DATA;
    }
    expect(rc, expected, "enumerate keys");
    if (rc == ERROR_MORE_DATA) continue;
    if (rc != ERROR_SUCCESS) return;
    if (std::string_view(name, size) != want[i] || name[size] != '\0') {
      finding("subkey " + std::to_string(i) + " is " + std::string(name, size) + ", not " +
              want[i]);
    }
  }
}

void enumerate_values(Input& in) {
  Handle base = take_base(in);
  note("enumerate values", base, "");
  const Node* node = node_of(base);
  for (DWORD i = 0;; ++i) {
    std::string name(1024, kUntouched);  // longer than any name the inputs make
    DWORD name_size = static_cast<DWORD>(name.size());
    bool known = node && i < node->values.size();
    std::string data(known ? node->values[i].data.size() + 1 : 16, kUntouched);
    DWORD data_size = static_cast<DWORD>(data.size());
    DWORD type = 0xDEAD;
    LONG rc = RegEnumValueA(base.key, i, name.data(), &name_size, nullptr, &type,
                            reinterpret_cast<BYTE*>(data.data()), &data_size);
    LONG expected = ERROR_SUCCESS;
    if ((base.access & KEY_QUERY_VALUE) != KEY_QUERY_VALUE) {
      expected = ERROR_ACCESS_DENIED;
    } else if (!node) {
      expected = ERROR_KEY_DELETED;
    } else if (i >= node->values.size()) {
      expected = ERROR_NO_MORE_ITEMS;
    }
    expect(rc, expected, "enumerate values");
    if (rc != ERROR_SUCCESS) return;
    const Value& value = node->values[i];
    if (std::string_view(name.data(), name_size) != value.name) finding("value name");
    expect(static_cast<LONG>(type), static_cast<LONG>(value.type), "enumerated type");
    if (std::string_view(data.data(), data_size) != value.data) finding("enumerated data");
  }
}

void close_key(Input& in) {
  if (g_handles.empty()) return;
  std::size_t index = in.take<std::uint8_t>() % g_handles.size();
  note("close", g_handles[index], "");
  expect(RegCloseKey(g_handles[index].key), ERROR_SUCCESS, "close");
  g_closed.push_back(g_handles[index].key);
  g_handles.erase(g_handles.begin() + static_cast<std::ptrdiff_t>(index));
}

void use_closed(Input& in) {
  if (g_closed.empty()) return;
  HKEY key = g_closed[in.take<std::uint8_t>() % g_closed.size()];
  g_trace += "use a closed handle\n";
  HKEY out = nullptr;
  expect(RegOpenKeyExA(key, "", 0, KEY_READ, &out), ERROR_INVALID_HANDLE, "open a closed handle");
  expect(RegSetValueExA(key, "v", 0, REG_NONE, nullptr, 0), ERROR_INVALID_HANDLE,
         "set on a closed handle");
  expect(RegCloseKey(key), ERROR_INVALID_HANDLE, "close a closed handle");
}

// ---- The machine's classes and each input's own file -----------------------------------------

std::filesystem::path g_scratch;

void make_machine_classes() {
  probix::set_registry_scope(probix::RegistryScope::kMachine);
  struct Entry {
    const char* path;
    const char* value;
  };
  for (Entry e : {Entry{"CLSID\\{M}\\InprocServer32", "machine.so"}, Entry{"Shared\\Sub", "m"},
                  Entry{"MachineOnly", "m"}, Entry{"Shared", "machine's"}}) {
    HKEY key = nullptr;
    if (RegCreateKeyExA(HKEY_CLASSES_ROOT, e.path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                        nullptr) != ERROR_SUCCESS ||
        RegSetValueExA(key, "", 0, REG_SZ, reinterpret_cast<const BYTE*>(e.value),
                       static_cast<DWORD>(std::strlen(e.value))) != ERROR_SUCCESS) {
      std::fprintf(stderr, "cannot make the machine's classes: %s\n",
                   probix::registry_error().c_str());
      std::abort();
    }
    RegCloseKey(key);
    std::string path;
    std::string_view rest = e.path;
    while (!rest.empty()) {
      std::size_t end = rest.find('\\');
      std::string component(rest.substr(0, end));
      path = join(path, folded(component));
      if (!g_machine.find(kClasses, path)) {
        g_machine.keys[kClasses][path] = Node{g_machine.next_id++, component, {}};
      }
      rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    }
    g_machine.find(kClasses, path)->values = {Value{"", REG_SZ, e.value}};
  }
  probix::set_registry_scope(probix::RegistryScope::kUser);
}

void fresh_user_file() {
  static unsigned counter = 0;
  std::filesystem::path previous = g_scratch / ("user-" + std::to_string(counter) + ".db");
  for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
    std::filesystem::remove(previous.string() + suffix);
  }
  std::string next = (g_scratch / ("user-" + std::to_string(++counter) + ".db")).string();
  setenv("PROBIX_REGISTRY", next.c_str(), 1);
  g_user = Store{};
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  probix::fuzz::install_fuzz_machine();
  std::filesystem::path base = std::filesystem::temp_directory_path();
  g_scratch = base / ("probix-fuzz-registry-" + std::to_string(getpid()));
  std::filesystem::remove_all(g_scratch);
  std::filesystem::create_directories(g_scratch);
  std::atexit([] { std::filesystem::remove_all(g_scratch); });
  setenv("PROBIX_MACHINE_REGISTRY", (g_scratch / "machine.db").c_str(), 1);
  fresh_user_file();
  make_machine_classes();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fresh_user_file();
  g_trace.clear();
  Input in(data, size);
  for (int n = 0; n < kMaxOperations && !in.empty(); ++n) {
    switch (in.take<std::uint8_t>() % 11) {
      case 0:
      case 1:
        create_key(in);
        break;
      case 2:
        open_key(in);
        break;
      case 3:
      case 4:
        set_value(in);
        break;
      case 5:
        query_value(in);
        break;
      case 6:
        delete_value(in);
        break;
      case 7:
        delete_key(in);
        break;
      case 8:
        enumerate_keys(in);
        break;
      case 9:
        enumerate_values(in);
        break;
      default:
        if (in.take<std::uint8_t>() & 1) {
          close_key(in);
        } else {
          use_closed(in);
        }
        break;
    }
  }
  for (const Handle& h : g_handles) RegCloseKey(h.key);
  g_handles.clear();
  g_closed.clear();
  return 0;
}
