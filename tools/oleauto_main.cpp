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

#include "file_stream.h"
#include "machine/machine.h"
#include "objidl.h"
#include "oleauto_command_line.h"
#include "oleauto_listing.h"
#include "oleauto_output.h"
#include "oleauto_values.h"
#include "probix/activation.h"
#include "probix/dispatch_client.h"
#include "probix/hresult_text.h"
#include "probix/seam/stream.h"

namespace probix::oleauto {

namespace {

using probix::hresult_text;
using probix::client::Ref;
using probix::client::Variant;

// Stop after this many entries of an indexed property that never reads empty.
constexpr SHORT kMaxIndex = 1000;

// More than any saved state of an object takes; --load reads no further.
constexpr size_t kMaxLoadBytes = size_t{1} << 20;

DISPID dispid_of(IDispatch* object, const std::string& name) {
  DISPID dispid = DISPID_UNKNOWN;
  HRESULT hr = probix::client::id_of(object, name, dispid);
  if (FAILED(hr)) fail("unknown member " + name + ": " + hresult_text(hr));
  return dispid;
}

void write_file(const std::string& path, const std::vector<BYTE>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  out.close();
  if (!out) fail("cannot write " + path + ": " + std::strerror(errno));
}

// ---- Commands ----------------------------------------------------------------------------------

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

}  // namespace probix::oleauto

int oleauto_main(int argc, char** argv, std::FILE* out, std::FILE* err) {
  using namespace probix::oleauto;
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
