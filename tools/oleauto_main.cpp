// oleauto PROGID [--load FILE] [--set NAME=VALUE]... [--save FILE]
//         [get NAME [INDEX] | call NAME | list | dump] [--json]
//
// Creates the class by ProgID through the class registry, initialises it from a saved stream
// (--load) or as new, applies the puts in order, saves its stream (--save), then gets one member,
// calls one method, lists the members from the type library or dumps every readable property.
// Errors name the member and the HRESULT on standard error; the exit status is then 1 (2 for a
// command line that cannot be understood).
#include "oleauto_main.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "file_stream.h"
#include "machine/machine.h"
#include "objidl.h"
#include "probix/activation.h"
#include "probix/dispatch_client.h"
#include "probix/hresult_text.h"
#include "probix/registry.h"
#include "probix/seam/stream.h"
#include "probix/seam/text.h"
#include "probix/type_names.h"

namespace {

using probix::client::Ref;
using probix::client::Variant;
using probix::hresult_text;
using Json = nlohmann::ordered_json;

// Stop after this many entries of an indexed property that never reads empty.
constexpr SHORT kMaxIndex = 1000;

// More than any saved state of an object takes; --load reads no further.
constexpr size_t kMaxLoadBytes = size_t{1} << 20;

struct Options {
  std::string prog_id;
  std::optional<std::string> load;
  std::vector<std::pair<std::string, std::string>> sets;
  std::optional<std::string> save;
  std::vector<std::string> command;  // the command word and its arguments
  bool json = false;
  bool help = false;
  bool version = false;
};

// Where the run in progress writes: one run at a time.
struct Streams {
  std::FILE* out = stdout;
  std::FILE* err = stderr;
};
Streams g_io;

void put_line(const char* text) {
  std::fputs(text, g_io.out);
  std::fputc('\n', g_io.out);
}

// A failure already reported.
struct Failed {};

[[noreturn]] void fail(const std::string& message) {
  std::fprintf(g_io.err, "oleauto: %s\n", message.c_str());
  throw Failed{};
}

// --help's text, also the source of the manual page (docs/packaging.md).
constexpr const char* kUsage =
    "Usage: oleauto PROGID [OPTION]... [get NAME [INDEX] | call NAME | list | dump]\n"
    "Create the automation object PROGID through the class registry, initialise it from a\n"
    "saved state or as new, apply the puts in order, save its state if asked, then run one\n"
    "command.\n"
    "\n"
    "  --load FILE        initialise the object from the state saved in FILE\n"
    "  --set NAME=VALUE   put VALUE to the property NAME (repeatable, applied in order)\n"
    "  --save FILE        save the object's state to FILE after the puts\n"
    "  --json             print results as JSON\n"
    "  --help             show this text and exit\n"
    "  --version          show the version and exit\n"
    "\n"
    "Commands:\n"
    "  get NAME [INDEX]   print the property NAME (of the entry INDEX): texts as they are,\n"
    "                     numbers in decimal, Booleans as -1 or 0\n"
    "  call NAME          call the method NAME\n"
    "  list               list the members from the type library: DISPID, name, type,\n"
    "                     access\n"
    "  dump               print every readable property\n"
    "\n"
    "QXPROBIX.Probix answers byte counts (PhysicalMemory, FreePhysicalMemory, VirtualMemory,\n"
    "FreeVirtualMemory, DiskSpace, DiskFreeSpace, DiskCacheSize, LockedMemory, SwapUsed,\n"
    "SwapSize, SwapMemory) as signed 32-bit numbers in its Unit: 0 bytes (the default),\n"
    "1 kilobytes, 2 megabytes. With Unit 0 a count from 2 GiB reads negative (the count less\n"
    "4294967296) and one of 4 GiB or more reads -1 (too large to tell): on most machines\n"
    "read them with --set Unit=2. The first ProcessorUsage read of a process is the\n"
    "average since the machine started; later reads give the recent load, so a single get\n"
    "reports the average since boot.\n"
    "\n"
    "Exit status:\n"
    "  0  success\n"
    "  1  the object or a member failed: the member and the HRESULT on standard error\n"
    "  2  a command line or a machine file that cannot be used\n"
    "\n"
    "Environment:\n"
    "  PROBIX_REGISTRY          the user's registry; default\n"
    "                           $XDG_DATA_HOME/probix/registry.db\n"
    "  PROBIX_MACHINE_REGISTRY  the machine's classes; default /var/lib/probix/registry.db\n"
    "  PROBIX_MACHINE           a simulated machine's file, used instead of this machine\n"
    "  PROBIX_DRIVES            a drive map replacing the automatic one, for example\n"
    "                           C:=/;D:=/home\n"
    "\n"
    "Examples:\n"
    "  oleauto QXPROBIX.Probix get ComputerName\n"
    "\n"
    "  oleauto QXPROBIX.Probix --set Unit=2 get PhysicalMemory\n"
    "\n"
    "  oleauto QXPROBIX.Probix --set Disk=C dump --json\n";

std::optional<Options> parse(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    auto value = [&]() -> std::optional<std::string> {
      if (i + 1 >= argc) return std::nullopt;
      return std::string(argv[++i]);
    };
    if (arg == "--help" || arg == "--version") {
      (arg == "--help" ? options.help : options.version) = true;
      return options;
    } else if (arg == "--json") {
      options.json = true;
    } else if (arg == "--load" || arg == "--save") {
      auto file = value();
      if (!file) return std::nullopt;
      (arg == "--load" ? options.load : options.save) = *file;
    } else if (arg == "--set") {
      auto assignment = value();
      if (!assignment) return std::nullopt;
      size_t equals = assignment->find('=');
      if (equals == std::string::npos || equals == 0) return std::nullopt;
      options.sets.emplace_back(assignment->substr(0, equals), assignment->substr(equals + 1));
    } else if (arg.starts_with("--")) {
      return std::nullopt;
    } else if (options.prog_id.empty()) {
      options.prog_id = arg;
    } else {
      options.command.push_back(arg);
    }
  }
  if (options.prog_id.empty()) return std::nullopt;
  if (!options.command.empty()) {
    const std::string& word = options.command[0];
    size_t args = options.command.size() - 1;
    bool ok = (word == "get" && (args == 1 || args == 2)) || (word == "call" && args == 1) ||
              ((word == "list" || word == "dump") && args == 0);
    if (!ok) return std::nullopt;
  }
  return options;
}

// A failed call as one line: the HRESULT, and for an automation exception its code and text.
std::string invoke_error(const probix::client::Error& error) {
  std::string text = hresult_text(error.code());
  if (!error.description.empty()) text += ": " + error.description;
  return text;
}

DISPID dispid_of(IDispatch* object, const std::string& name) {
  DISPID dispid = DISPID_UNKNOWN;
  HRESULT hr = probix::client::id_of(object, name, dispid);
  if (FAILED(hr)) fail("unknown member " + name + ": " + hresult_text(hr));
  return dispid;
}

// Values as `get` prints them: texts as they are, numbers in decimal, Booleans as -1 or 0.
std::string plain(const VARIANT& value) {
  switch (value.vt) {
    case VT_BSTR:
      return probix::utf8_from_bstr(value.bstrVal);
    case VT_I2:
      return std::to_string(value.iVal);
    case VT_I4:
      return std::to_string(value.lVal);
    case VT_BOOL:
      return value.boolVal ? "-1" : "0";
    case VT_EMPTY:
      return "";
    default: {
      Variant text;
      if (SUCCEEDED(VariantChangeType(&text.v, &value, 0, VT_BSTR))) {
        return probix::utf8_from_bstr(text.v.bstrVal);
      }
      return "";
    }
  }
}

Json json_of(const VARIANT& value) {
  switch (value.vt) {
    case VT_BSTR:
      return probix::utf8_from_bstr(value.bstrVal);
    case VT_I2:
      return value.iVal;
    case VT_I4:
      return value.lVal;
    case VT_BOOL:
      return value.boolVal != 0;
    case VT_EMPTY:
      return nullptr;
    default:
      return plain(value);
  }
}

void write_file(const std::string& path, const std::vector<BYTE>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  out.close();
  if (!out) fail("cannot write " + path + ": " + std::strerror(errno));
}

// ---- The type library's view of the members ------------------------------------------------

struct MemberDescription {
  DISPID dispid;
  std::string name;
  std::string kind;  // "property", "indexed property", "method"
  std::string type;
  std::string access;                                       // "read-write", "read-only", "method"
  std::vector<std::pair<std::string, std::string>> params;  // name, type
};

// A type as `list` shows it; a user-defined one (the control's enumUnit) by the name its own type
// information gives it.
std::string type_name(ITypeInfo* info, const TYPEDESC& desc) {
  if (const char* name = probix::variant_type_name(desc.vt, probix::TypeSpelling::kListing)) {
    return name;
  }
  if (desc.vt != VT_USERDEFINED) return "VARTYPE " + std::to_string(desc.vt);
  Ref<ITypeInfo> ref;
  BSTR name = nullptr;
  if (SUCCEEDED(info->GetRefTypeInfo(desc.hreftype, ref.put())) &&
      SUCCEEDED(ref->GetDocumentation(MEMBERID_NIL, &name, nullptr, nullptr, nullptr))) {
    std::string text = probix::utf8_from_bstr(name);
    SysFreeString(name);
    return text;
  }
  return "user-defined";
}

std::vector<std::string> names_of(ITypeInfo* info, MEMBERID memid) {
  BSTR names[8] = {};
  UINT count = 0;
  std::vector<std::string> result;
  if (SUCCEEDED(info->GetNames(memid, names, 8, &count))) {
    for (UINT i = 0; i < count; ++i) {
      result.push_back(probix::utf8_from_bstr(names[i]));
      SysFreeString(names[i]);
    }
  }
  return result;
}

// Every member of the object's dispatch interface, properties first, each in declaration order.
std::vector<MemberDescription> describe(IDispatch* object) {
  Ref<ITypeInfo> info;
  HRESULT hr = object->GetTypeInfo(0, LOCALE_USER_DEFAULT, info.put());
  if (FAILED(hr)) fail("no type information: " + hresult_text(hr));
  TYPEATTR* attr = nullptr;
  hr = info->GetTypeAttr(&attr);
  if (FAILED(hr)) fail("no type information: " + hresult_text(hr));
  std::vector<MemberDescription> members;
  for (UINT i = 0; i < attr->cVars; ++i) {
    VARDESC* var = nullptr;
    if (FAILED(info->GetVarDesc(i, &var))) continue;
    std::vector<std::string> names = names_of(info.get(), var->memid);
    members.push_back({var->memid,
                       names.empty() ? "" : names[0],
                       "property",
                       type_name(info.get(), var->elemdescVar.tdesc),
                       (var->wVarFlags & VARFLAG_FREADONLY) ? "read-only" : "read-write",
                       {}});
    info->ReleaseVarDesc(var);
  }
  for (UINT i = 0; i < attr->cFuncs; ++i) {
    FUNCDESC* func = nullptr;
    if (FAILED(info->GetFuncDesc(i, &func))) continue;
    std::vector<std::string> names = names_of(info.get(), func->memid);
    MemberDescription member{func->memid, names.empty() ? "" : names[0],
                             "method",    type_name(info.get(), func->elemdescFunc.tdesc),
                             "method",    {}};
    if (func->invkind == INVOKE_PROPERTYGET) {
      member.kind = func->cParams > 0 ? "indexed property" : "property";
      member.access = "read-only";
    }
    for (SHORT p = 0; p < func->cParams; ++p) {
      std::string name = static_cast<size_t>(p + 1) < names.size() ? names[p + 1] : "";
      member.params.emplace_back(name, type_name(info.get(), func->lprgelemdescParam[p].tdesc));
    }
    members.push_back(std::move(member));
    info->ReleaseFuncDesc(func);
  }
  info->ReleaseTypeAttr(attr);
  return members;
}

// ---- Commands ----------------------------------------------------------------------------------

void list(IDispatch* object, bool json) {
  Json all = Json::array();
  for (const MemberDescription& member : describe(object)) {
    std::string signature = member.name;
    if (!member.params.empty()) {
      signature += "(";
      for (size_t i = 0; i < member.params.size(); ++i) {
        if (i > 0) signature += ", ";
        signature += member.params[i].second + " " + member.params[i].first;
      }
      signature += ")";
    }
    if (!json) {
      std::fprintf(g_io.out, "%6d  %-28s %-10s %s\n", static_cast<int>(member.dispid),
                   signature.c_str(), member.type.c_str(), member.access.c_str());
      continue;
    }
    Json entry = {{"dispid", member.dispid},
                  {"name", member.name},
                  {"kind", member.kind},
                  {"type", member.type},
                  {"access", member.access}};
    Json params = Json::array();
    for (const auto& [name, type] : member.params)
      params.push_back({{"name", name}, {"type", type}});
    entry["params"] = params;
    all.push_back(entry);
  }
  if (json) put_line(all.dump(2).c_str());
}

// Every readable property: the plain ones, then the indexed ones from Index 0 until the first
// empty text. A member this build of the object does not have (DISP_E_MEMBERNOTFOUND) is left
// out. Returns false when a get failed otherwise.
bool dump(IDispatch* object, bool json) {
  Json all = Json::object();
  bool ok = true;
  for (const MemberDescription& member : describe(object)) {
    if (member.kind == "method") continue;
    if (member.kind == "property") {
      Variant value;
      probix::client::Error error;
      HRESULT hr = probix::client::get(object, member.dispid, value.v, &error);
      if (hr == DISP_E_MEMBERNOTFOUND) continue;
      if (FAILED(hr)) {
        std::fprintf(g_io.err, "oleauto: get %s failed: %s\n", member.name.c_str(),
                     invoke_error(error).c_str());
        ok = false;
        continue;
      }
      if (json) {
        all[member.name] = json_of(value.v);
      } else {
        std::fprintf(g_io.out, "%s = %s\n", member.name.c_str(), plain(value.v).c_str());
      }
      continue;
    }
    Json entries = Json::array();
    bool available = true;
    for (SHORT index = 0; index < kMaxIndex; ++index) {
      const Variant arg = Variant::i2(index);
      Variant value;
      probix::client::Error error;
      HRESULT hr = probix::client::get(object, member.dispid, value.v, &error, &arg.v);
      if (hr == DISP_E_MEMBERNOTFOUND) {
        available = false;
        break;
      }
      if (FAILED(hr)) {
        std::fprintf(g_io.err, "oleauto: get %s(%d) failed: %s\n", member.name.c_str(), index,
                     invoke_error(error).c_str());
        ok = false;
        break;
      }
      std::string text = plain(value.v);
      if (text.empty()) break;
      if (json) {
        entries.push_back(text);
      } else {
        std::fprintf(g_io.out, "%s(%d) = %s\n", member.name.c_str(), index, text.c_str());
      }
    }
    if (json && available) all[member.name] = entries;
  }
  if (json) put_line(all.dump(2).c_str());
  return ok;
}

void get(IDispatch* object, const std::string& name, const std::optional<std::string>& index,
         bool json) {
  DISPID dispid = dispid_of(object, name);
  std::optional<Variant> arg;
  if (index) {
    char* end = nullptr;
    errno = 0;
    long number = std::strtol(index->c_str(), &end, 10);
    if (index->empty() || *end || end == index->c_str()) {
      fail("get " + name + ": index '" + *index + "' is not a whole number");
    }
    if (errno == ERANGE || number < INT32_MIN || number > INT32_MAX) {
      fail("get " + name + ": index " + *index + " is out of range");
    }
    arg = Variant::i4(static_cast<LONG>(number));
  }
  // A property only: a get of a method's name is refused rather than running the method (a
  // shutdown, say), which is what `call` is for.
  Variant value;
  probix::client::Error error;
  if (FAILED(
          probix::client::get_property(object, dispid, value.v, &error, arg ? &arg->v : nullptr))) {
    fail("get " + name + " failed: " + invoke_error(error));
  }
  if (json) {
    put_line(json_of(value.v).dump().c_str());
  } else {
    std::fprintf(g_io.out, "%s\n", plain(value.v).c_str());
  }
}

void call(IDispatch* object, const std::string& name, bool json) {
  DISPID dispid = dispid_of(object, name);
  Variant value;
  probix::client::Error error;
  if (FAILED(probix::client::call(object, dispid, &value.v, &error))) {
    fail("call " + name + " failed: " + invoke_error(error));
  }
  if (json) {
    put_line(json_of(value.v).dump().c_str());
  } else if (value.v.vt != VT_EMPTY) {
    std::fprintf(g_io.out, "%s\n", plain(value.v).c_str());
  }
}

void put(IDispatch* object, const std::string& name, const std::string& text) {
  DISPID dispid = dispid_of(object, name);
  const Variant value = Variant::text(text);
  probix::client::Error error;
  if (FAILED(probix::client::put(object, dispid, value.v, &error))) {
    fail("put " + name + " failed: " + invoke_error(error));
  }
}

// Initialises the new object from the saved stream in `load`, or as new.
void initialise(IDispatch* object, const std::optional<std::string>& load) {
  Ref<IPersistStreamInit> persist;
  HRESULT hr = object->QueryInterface(IID_IPersistStreamInit, persist.put_void());
  if (FAILED(hr)) {
    if (load)
      fail("cannot load " + *load + ": the object does not load streams: " + hresult_text(hr));
    return;
  }
  if (!load) {
    hr = persist->InitNew();
    if (FAILED(hr)) fail("cannot initialise the object: " + hresult_text(hr));
    return;
  }
  std::string reason;
  auto stream = Ref<IStream>::adopt(probix::tools::open_file_stream(*load, kMaxLoadBytes, reason));
  if (!stream.get()) fail("cannot load " + *load + ": " + reason);
  hr = persist->Load(stream.get());
  if (FAILED(hr)) {
    fail("cannot load " + *load + ": not a saved state of this object: " + hresult_text(hr));
  }
}

void save(IDispatch* object, const std::string& path) {
  Ref<IPersistStreamInit> persist;
  HRESULT hr = object->QueryInterface(IID_IPersistStreamInit, persist.put_void());
  if (FAILED(hr)) fail("cannot save " + path + ": the object saves no stream: " + hresult_text(hr));
  auto stream = Ref<IStream>::adopt(probix::create_memory_stream());
  if (!stream.get()) fail("cannot save " + path + ": " + hresult_text(E_OUTOFMEMORY));
  hr = persist->Save(stream.get(), TRUE);
  if (FAILED(hr)) fail("cannot save " + path + ": " + hresult_text(hr));
  write_file(path, probix::stream_bytes(stream.get()));
}

bool run(const Options& options) {
  Ref<IDispatch> object;
  probix::client::CreateStep step = probix::client::CreateStep::kNone;
  HRESULT hr = probix::client::create(options.prog_id, object, &step);
  if (step == probix::client::CreateStep::kClassId) {
    fail(probix::last_activation_error() + ": " + hresult_text(hr));
  }
  if (FAILED(hr)) {
    fail("cannot create " + options.prog_id + ": " + probix::last_activation_error() + ": " +
         hresult_text(hr));
  }
  initialise(object.get(), options.load);
  for (const auto& [name, value] : options.sets) put(object.get(), name, value);
  if (options.save) save(object.get(), *options.save);
  if (options.command.empty()) return true;
  const std::string& word = options.command[0];
  if (word == "get") {
    std::optional<std::string> index;
    if (options.command.size() > 2) index = options.command[2];
    get(object.get(), options.command[1], index, options.json);
  } else if (word == "call") {
    call(object.get(), options.command[1], options.json);
  } else if (word == "list") {
    list(object.get(), options.json);
  } else {
    return dump(object.get(), options.json);
  }
  return true;
}

}  // namespace

int oleauto_main(int argc, char** argv, std::FILE* out, std::FILE* err) {
  g_io = {out, err};
  std::optional<Options> options = parse(argc, argv);
  if (!options) {
    std::fputs(kUsage, g_io.err);
    return 2;
  }
  if (options->help) {
    std::fputs(kUsage, g_io.out);
    return 0;
  }
  if (options->version) {
    std::fprintf(g_io.out, "oleauto %s\n", PROBIX_VERSION);
    return 0;
  }
  // A machine file that cannot be used is told once, before anything is asked of it.
  try {
    probix::load_machine_from_environment();
  } catch (const std::exception& e) {
    std::fprintf(g_io.err, "oleauto: %s\n", e.what());
    return 2;
  }
  CoInitialize(nullptr);
  int status = 1;
  try {
    status = run(*options) ? 0 : 1;
  } catch (const Failed&) {
    status = 1;
  }
  CoUninitialize();
  return status;
}
