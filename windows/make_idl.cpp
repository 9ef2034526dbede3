// Writes the interface definition of QXPROBIXLib from the member table, for widl to compile into
// the Windows module's type library: the same types, declaration order, DISPIDs, help strings and
// library attributes as the library our platform builds from the same table.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>

#include "member_table.h"
#include "probix/ascii.h"
#include "probix/type_names.h"
#include "type_library.h"

namespace {

using namespace qxprobix;
namespace tl = qxprobix::type_library;

std::string uuid(const GUID& g) {
  char text[36];
  char* out = probix::write_hex(text, g.Data1, 8);
  *out++ = '-';
  out = probix::write_hex(out, g.Data2, 4);
  *out++ = '-';
  out = probix::write_hex(out, g.Data3, 4);
  *out++ = '-';
  for (int i = 0; i < 8; ++i) {
    if (i == 2) *out++ = '-';
    out = probix::write_hex(out, g.Data4[i], 2);
  }
  return std::string(text, out);
}

std::string idl_type(VARTYPE vt, const char* declaring) {
  const char* name = probix::variant_type_name(vt, probix::TypeSpelling::kIdl);
  if (!name) throw std::runtime_error(std::string("no IDL type for ") + declaring);
  return name;
}

std::string idl_type(const MemberInfo& m) {
  if (m.enumerated()) return std::string("enum ") + m.enumeration.name;
  return idl_type(declared_type(m), m.name);
}

void write_idl(std::ostream& out) {
  char lcid[16];
  std::snprintf(lcid, sizeof lcid, "0x%04X", static_cast<unsigned>(tl::kLcid));
  out << "// Generated from control/member_table.h by make_idl; do not edit.\n"
      // widl knows these automation types by name; declaring them is all it needs.
      << "typedef wchar_t* BSTR;\ntypedef short VARIANT_BOOL;\ninterface IDispatch;\n\n"
      << "[\n  uuid(" << uuid(kLibraryId) << "),\n  version(" << tl::kLibraryVersionMajor << "."
      << tl::kLibraryVersionMinor << "),\n  lcid(" << lcid << "),\n  helpstring(\"" << tl::kDoc
      << "\"),\n  helpfile(\"" << tl::kHelpFile << "\"),\n  helpcontext(0),\n  control\n]\nlibrary "
      << tl::kName << "\n{\n  importlib(\"stdole2.tlb\");\n\n";

  // A tagged enumeration, not a typedef: widl makes a typedef of one an alias of a nameless type.
  out << "  [helpstring(\"" << kUnitEnum.doc << "\")] enum " << kUnitEnum.name << " {\n";
  for (size_t i = 0; i < kUnitEnum.constants.size(); ++i) {
    const EnumConstant& c = kUnitEnum.constants[i];
    // widl takes no attributes on enumeration constants: their help strings stay out.
    out << "    " << c.name << " = " << c.value
        << (i + 1 < kUnitEnum.constants.size() ? ",\n" : "\n");
  }
  out << "  };\n\n";

  out << "  [\n    uuid(" << uuid(kDispatchId)
      << "),\n    helpstring(\"Dispatch interface for Probix Control\")\n  ]\n"
      << "  dispinterface _DQXProbix\n  {\n  properties:\n";
  for (DISPID id : kTypeLibraryOrder) {
    const MemberInfo& m = *find_member(id);
    if (m.kind != kProperty) continue;
    out << "    [id(" << m.dispid << ")" << (m.access == kReadOnly ? ", readonly" : "") << "] "
        << idl_type(m) << " " << m.name << ";\n";
  }
  out << "  methods:\n";
  for (DISPID id : kTypeLibraryOrder) {
    const MemberInfo& m = *find_member(id);
    if (m.kind == kProperty) continue;
    if (m.kind == kIndexedProperty) {
      out << "    [id(" << m.dispid << "), propget] " << idl_type(m) << " " << m.name << "("
          << idl_type(kIndexParameterType, kIndexParameterName) << " " << kIndexParameterName
          << ");\n";
    } else {
      out << "    [id(" << m.dispid << ")] " << idl_type(m) << " " << m.name << "();\n";
    }
  }
  out << "  };\n\n";

  out << "  [\n    uuid(" << uuid(kEventsId)
      << "),\n    helpstring(\"Event interface for Probix Control\")\n  ]\n"
      << "  dispinterface _DQXProbixEvents\n  {\n  properties:\n  methods:\n  };\n\n";

  out << "  [\n    uuid(" << uuid(kClassId) << "),\n    helpstring(\"" << kUserTypeName
      << "\"),\n    control\n  ]\n  coclass Probix\n  {\n"
      << "    [default] dispinterface _DQXProbix;\n"
      << "    [default, source] dispinterface _DQXProbixEvents;\n  };\n};\n";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: make_idl OUTPUT.idl\n";
    return 2;
  }
  const std::string path = argv[1];
  const std::string partial = path + ".new";
  {
    std::ofstream out(partial);
    write_idl(out);
    if (!out) {
      std::cerr << "make_idl: cannot write " << partial << "\n";
      return 1;
    }
  }
  if (std::rename(partial.c_str(), path.c_str()) != 0) {
    std::cerr << "make_idl: cannot write " << path << "\n";
    return 1;
  }
  return 0;
}
