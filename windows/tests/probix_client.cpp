// A C++ client of QXPROBIX.dll under the real OLE runtime, for what scripts cannot do: the class
// factory and DllCanUnloadNow, the nine-byte stream through IPersistStreamInit, property-change
// notifications, by-reference arguments as script hosts pass them, and the type information
// walked against the member table. Prints "ok NAME" or "FAIL NAME: detail" per check, then "done";
// exits 1 on any failure. The module's path is the one argument.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "checks.h"
#include "member_table.h"
#include "probix/dispatch_client.h"
#include "../../tests/support/property_sink.h"
#include "qxprobix_ctrl.h"

namespace {

using namespace qxprobix;
using namespace probix::wine;
namespace client = probix::client;

client::Ref<IStream> stream_of(const std::vector<BYTE>& bytes) {
  client::Ref<IStream> stream;
  CreateStreamOnHGlobal(nullptr, TRUE, stream.put());
  ULONG written = 0;
  stream->Write(bytes.data(), static_cast<ULONG>(bytes.size()), &written);
  stream->Seek(LARGE_INTEGER{}, STREAM_SEEK_SET, nullptr);
  return stream;
}

std::vector<BYTE> bytes_of(IStream* stream) {
  STATSTG stat = {};
  stream->Stat(&stat, STATFLAG_NONAME);
  std::vector<BYTE> bytes(static_cast<size_t>(stat.cbSize.QuadPart));
  stream->Seek(LARGE_INTEGER{}, STREAM_SEEK_SET, nullptr);
  ULONG read = 0;
  if (!bytes.empty()) stream->Read(bytes.data(), static_cast<ULONG>(bytes.size()), &read);
  return bytes;
}

// Disk as the control reports it, read as a property alone (DISPATCH_PROPERTYGET).
std::string disk_of(IDispatch* object) {
  client::Variant value;
  client::get_property(object, 25, value.v);
  return value.v.vt == VT_BSTR ? client::utf8_of(value.v.bstrVal) : "not a text";
}

void persistence(IDispatch* object) {
  client::Ref<IPersistStreamInit> persist;
  check("IPersistStreamInit",
        SUCCEEDED(object->QueryInterface(IID_IPersistStreamInit, persist.put_void())));
  if (!persist) return;
  check("InitNew", persist->InitNew() == S_OK);

  const std::vector<BYTE> saved_form = {0x01, 0x00, 0x01, 0x00, 0x02, 0x00, 0x02, 'D', ':'};
  check("Load of the nine-byte form", persist->Load(stream_of(saved_form).get()) == S_OK);
  client::Variant unit;
  client::get_property(object, 1, unit.v);
  check("Unit after the load", unit.v.vt == VT_I2 && unit.v.iVal == 2);
  check("Disk after the load", disk_of(object) == "D:");

  client::Ref<IStream> out;
  CreateStreamOnHGlobal(nullptr, TRUE, out.put());
  check("Save", persist->Save(out.get(), TRUE) == S_OK);
  check("the saved form is the loaded one", bytes_of(out.get()) == saved_form);

  // A stream that ends early, and one whose Disk length runs past its end: refused, and the
  // control keeps what it had.
  for (size_t cut : {size_t{3}, size_t{6}, size_t{8}}) {
    const HRESULT hr = persist->Load(
        stream_of(std::vector<BYTE>(saved_form.begin(), saved_form.begin() + cut)).get());
    check(("damaged form of " + std::to_string(cut) + " bytes refused").c_str(), FAILED(hr),
          hex(hr));
  }
  check("Disk kept after the refused loads", disk_of(object) == "D:");
}

void notifications(IDispatch* object) {
  client::Ref<IConnectionPointContainer> container;
  object->QueryInterface(IID_IConnectionPointContainer, container.put_void());
  check("IConnectionPointContainer", bool(container));
  if (!container) return;
  client::Ref<IConnectionPoint> point;
  container->FindConnectionPoint(IID_IPropertyNotifySink, point.put());
  check("property-notification connection point", bool(point));
  if (!point) return;
  probix::testing::RecordingSink sink;
  DWORD cookie = 0;
  check("Advise", point->Advise(&sink, &cookie) == S_OK);
  client::put(object, 1, client::Variant::i2(1).v);
  client::put(object, 25, client::Variant::text("E").v);
  check("Unit and Disk notified", sink.changed == std::vector<DISPID>{1, 25},
        std::to_string(sink.changed.size()) + " notifications");
  check("Unadvise", point->Unadvise(cookie) == S_OK);
}

// Arguments as script hosts pass variables: a VARIANT by reference to a VARIANT.
void by_reference(IDispatch* object) {
  VARIANT inner;
  inner.vt = VT_I4;
  inner.lVal = 2;
  VARIANT ref;
  ref.vt = VT_BYREF | VT_VARIANT;
  ref.pvarVal = &inner;
  check("Unit put by reference", SUCCEEDED(client::put(object, 1, ref)));
  client::Variant value;
  client::get_property(object, 1, value.v);
  check("Unit read back", value.v.vt == VT_I2 && value.v.iVal == 2);
  inner.vt = VT_I2;
  inner.iVal = 0;
  const HRESULT hr = client::get_property(object, 58, value.v, nullptr, &ref);
  check("PrinterName with an Index by reference", SUCCEEDED(hr) && value.v.vt == VT_BSTR, hex(hr));
}

void type_information(IDispatch* object) {
  UINT count = 0;
  object->GetTypeInfoCount(&count);
  check("one type info", count == 1);
  ITypeInfo* info = nullptr;
  check("GetTypeInfo", SUCCEEDED(object->GetTypeInfo(0, 0x0409, &info)));
  if (!info) return;
  TYPEATTR* attr = nullptr;
  info->GetTypeAttr(&attr);
  check("_DQXProbix is a dispatch interface",
        attr->typekind == TKIND_DISPATCH && attr->guid == kDispatchId);
  int properties = 0;
  for (DISPID id : kTypeLibraryOrder) properties += find_member(id)->kind == kProperty ? 1 : 0;
  check("variables and functions",
        attr->cVars == properties && attr->cFuncs >= kMemberCount - properties,
        std::to_string(attr->cVars) + " and " + std::to_string(attr->cFuncs));
  // Functions of IDispatch come first when the library describes the interface's own methods.
  const int own_start = attr->cFuncs - (kMemberCount - properties);
  int var = 0, func = own_start;
  bool order_ok = true;
  std::string detail;
  for (DISPID id : kTypeLibraryOrder) {
    const MemberInfo& m = *find_member(id);
    MEMBERID memid = 0;
    bool read_only = false;
    if (m.kind == kProperty) {
      VARDESC* desc = nullptr;
      if (FAILED(info->GetVarDesc(var++, &desc))) {
        order_ok = false;
        continue;
      }
      memid = desc->memid;
      read_only = (desc->wVarFlags & VARFLAG_FREADONLY) != 0;
      info->ReleaseVarDesc(desc);
    } else {
      FUNCDESC* desc = nullptr;
      if (FAILED(info->GetFuncDesc(func++, &desc))) {
        order_ok = false;
        continue;
      }
      memid = desc->memid;
      const bool indexed = m.kind == kIndexedProperty;
      if ((desc->invkind == INVOKE_PROPERTYGET) != indexed || desc->cParams != (indexed ? 1 : 0)) {
        order_ok = false;
        detail += std::string(" ") + m.name + " kind";
      }
      info->ReleaseFuncDesc(desc);
    }
    BSTR name = nullptr;
    info->GetDocumentation(memid, &name, nullptr, nullptr, nullptr);
    if (memid != m.dispid || client::utf8_of(name) != m.name ||
        (m.kind == kProperty && read_only != (m.access == kReadOnly))) {
      order_ok = false;
      detail += std::string(" ") + m.name;
    }
    SysFreeString(name);
  }
  check("members in declaration order with their DISPIDs, names and access", order_ok, detail);
  info->ReleaseTypeAttr(attr);

  ITypeLib* library = nullptr;
  UINT index = 0;
  info->GetContainingTypeLib(&library, &index);
  info->Release();
  if (!library) return;
  TLIBATTR* lib = nullptr;
  library->GetLibAttr(&lib);
  check("library attributes", lib->guid == kLibraryId && lib->wMajorVerNum == 1 &&
                                  lib->wMinorVerNum == 0 && lib->lcid == 0x0409 &&
                                  (lib->wLibFlags & LIBFLAG_FCONTROL));
  library->ReleaseTLibAttr(lib);
  BSTR name = nullptr, doc = nullptr;
  library->GetDocumentation(-1, &name, &doc, nullptr, nullptr);
  check("library name and help string", client::utf8_of(name) == "QXPROBIXLib" &&
                                            client::utf8_of(doc) == "Torvel Probix OLE Control");
  SysFreeString(name);
  SysFreeString(doc);
  ITypeInfo* units = nullptr;
  library->GetTypeInfo(0, &units);
  TYPEATTR* units_attr = nullptr;
  BSTR units_name = nullptr;
  if (units) {
    units->GetTypeAttr(&units_attr);
    units->GetDocumentation(MEMBERID_NIL, &units_name, nullptr, nullptr, nullptr);
  }
  check("enumUnit first, with three constants",
        units_attr && units_attr->typekind == TKIND_ENUM && units_attr->cVars == 3 &&
            client::utf8_of(units_name) == "enumUnit",
        units_attr ? client::utf8_of(units_name) + " kind " + std::to_string(units_attr->typekind) +
                         " vars " + std::to_string(units_attr->cVars)
                   : "none");
  SysFreeString(units_name);
  if (units_attr) units->ReleaseTypeAttr(units_attr);
  if (units) units->Release();
  library->Release();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: probix_client MODULE\n");
    return 2;
  }
  CoInitialize(nullptr);
  HMODULE module = LoadLibraryA(argv[1]);
  check("module loads", module != nullptr);
  if (!module) return 1;
  using CanUnload = HRESULT(STDAPICALLTYPE*)();
  using GetClassObject = HRESULT(STDAPICALLTYPE*)(REFCLSID, REFIID, void**);
  auto can_unload = reinterpret_cast<CanUnload>(
      reinterpret_cast<void*>(GetProcAddress(module, "DllCanUnloadNow")));
  auto get_class = reinterpret_cast<GetClassObject>(
      reinterpret_cast<void*>(GetProcAddress(module, "DllGetClassObject")));
  check("exports", can_unload && get_class);
  if (!can_unload || !get_class) return 1;

  IClassFactory* factory = nullptr;
  check("class factory",
        get_class(kClassId, IID_IClassFactory, reinterpret_cast<void**>(&factory)) == S_OK);
  void* none = nullptr;
  check("no factory for another class",
        get_class(kLibraryId, IID_IClassFactory, &none) == CLASS_E_CLASSNOTAVAILABLE);
  IDispatch* object = nullptr;
  check("CreateInstance",
        factory->CreateInstance(nullptr, IID_IDispatch, reinterpret_cast<void**>(&object)) == S_OK);
  IUnknown* aggregated = nullptr;
  check("aggregation refused",
        factory->CreateInstance(reinterpret_cast<IUnknown*>(object), IID_IUnknown,
                                reinterpret_cast<void**>(&aggregated)) == CLASS_E_NOAGGREGATION);
  factory->LockServer(TRUE);
  factory->Release();
  check("DllCanUnloadNow while locked and an object lives", can_unload() == S_FALSE);

  persistence(object);
  notifications(object);
  by_reference(object);
  type_information(object);

  object->Release();
  check("DllCanUnloadNow while locked", can_unload() == S_FALSE);
  get_class(kClassId, IID_IClassFactory, reinterpret_cast<void**>(&factory));
  factory->LockServer(FALSE);
  factory->Release();
  check("DllCanUnloadNow when all is released", can_unload() == S_OK);

  // The registered class, found by its ProgID as a script host finds it.
  CLSID clsid = {};
  check("CLSIDFromProgID",
        CLSIDFromProgID(L"QXPROBIX.Probix", &clsid) == S_OK && clsid == kClassId);
  client::Ref<IDispatch> created;
  client::CreateStep step = client::CreateStep::kNone;
  const HRESULT hr = client::create(L"QXPROBIX.Probix", created, &step);
  check("CoCreateInstance", hr == S_OK && step == client::CreateStep::kNone, hex(hr));
  created.reset();
  CoUninitialize();
  std::printf("done\n");
  return g_failures == 0 ? 0 : 1;
}
