#include "oleauto_listing.h"

#include "oleauto_output.h"
#include "oleauto_values.h"
#include "probix/dispatch_client.h"
#include "probix/hresult_text.h"
#include "probix/seam/text.h"
#include "probix/type_names.h"
#include "probix/typelib_interfaces.h"

namespace probix::oleauto {

namespace {

using probix::client::Ref;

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

}  // namespace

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

}  // namespace probix::oleauto
