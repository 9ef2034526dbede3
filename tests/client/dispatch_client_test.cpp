// The automation client every container uses (client/probix/dispatch_client.h): what it sends to
// Invoke, what it makes of an automation exception, its texts against the platform's own
// conversion, and the control's answers to its gets.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "probix/dispatch_client.h"
#include "probix/seam/text.h"
#include "qxprobix_ctrl.h"
#include "test_support.h"

namespace client = probix::client;

namespace {

// Counts how many times the client invoked the deferred fill-in; each case resets it.
int g_fill_ins = 0;

// The text ends in U+00E9, so the expected description "\xc3\xa9" checks the UTF-8 conversion.
// Clearing pfnDeferredFillIn records that the fill-in has run.
HRESULT STDAPICALLTYPE fill_in(EXCEPINFO* excep) {
  ++g_fill_ins;
  excep->scode = CTL_E_SETNOTSUPPORTED;
  excep->bstrSource = SysAllocString(u"Fake");
  excep->bstrDescription = SysAllocString(u"Filled in later \u00e9");
  excep->pfnDeferredFillIn = nullptr;
  return S_OK;
}

// An object that records each Invoke and answers as it is told.
class FakeObject : public IDispatch {
 public:
  // kValue answers the text "42". kException fills EXCEPINFO at once, kDeferredException leaves it
  // for fill_in, and kFailure returns an ordinary error code.
  enum class Answer { kValue, kException, kDeferredException, kFailure };

  struct Call {
    DISPID dispid;
    WORD flags;
    std::vector<VARTYPE> arg_types;
    // Holds the value for VT_I2 and VT_I4 arguments and 0 for any other type, in the same order as
    // arg_types.
    std::vector<LONG> arg_values;  // VT_I2 and VT_I4 arguments
    std::vector<DISPID> named;
    bool had_excepinfo;
  };

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
    if (riid == IID_IUnknown || riid == IID_IDispatch) {
      *ppv = static_cast<IDispatch*>(this);
      AddRef();
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  // Release never deletes, since the object lives on the stack; the tests read refs to count
  // references.
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs; }
  ULONG STDMETHODCALLTYPE Release() override { return --refs; }
  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override {
    *count = 0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  // Records the name asked for and answers DISPID 7 for every name. Only "Missing" is refused,
  // which is why "get by name" expects dispid 7.
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR* names, UINT, LCID,
                                          DISPID* ids) override {
    asked_name = names[0];
    *ids = 7;
    return asked_name == u"Missing" ? DISP_E_UNKNOWNNAME : S_OK;
  }
  HRESULT STDMETHODCALLTYPE Invoke(DISPID dispid, REFIID, LCID, WORD flags, DISPPARAMS* params,
                                   VARIANT* result, EXCEPINFO* excep, UINT* arg_error) override {
    Call call{dispid, flags, {}, {}, {}, excep != nullptr};
    // rgvarg is stored last argument first, and it is recorded as received, so the expected lists
    // are in that order.
    for (UINT i = 0; i < params->cArgs; ++i) {
      const VARIANT& arg = params->rgvarg[i];
      call.arg_types.push_back(arg.vt);
      call.arg_values.push_back(arg.vt == VT_I2 ? arg.iVal : arg.vt == VT_I4 ? arg.lVal : 0);
    }
    for (UINT i = 0; i < params->cNamedArgs; ++i)
      call.named.push_back(params->rgdispidNamedArgs[i]);
    calls.push_back(call);
    // Emptying the result first lets the tests expect VT_EMPTY after every failing answer.
    if (result) VariantInit(result);
    switch (answer) {
      case Answer::kValue:
        if (result) {
          result->vt = VT_BSTR;
          result->bstrVal = SysAllocString(u"42");
        }
        return S_OK;
      // The exception answers write through excep without a null check; the tests rely on the
      // client always passing one, which had_excepinfo confirms.
      case Answer::kException:
        excep->scode = CTL_E_SETNOTSUPPORTED;
        excep->bstrSource = SysAllocString(u"Fake");
        excep->bstrDescription = SysAllocString(u"Property is read-only.");
        excep->bstrHelpFile = SysAllocString(u"fake.hlp");
        return DISP_E_EXCEPTION;
      case Answer::kDeferredException:
        excep->pfnDeferredFillIn = fill_in;
        return DISP_E_EXCEPTION;
      // This sets both arg_error and an EXCEPINFO description, to show the client keeps arg_error
      // but drops the description when the code is not DISP_E_EXCEPTION.
      case Answer::kFailure:
        *arg_error = 1;
        excep->bstrDescription = SysAllocString(u"not an automation exception");
        return DISP_E_TYPEMISMATCH;
    }
    return E_UNEXPECTED;
  }

  Answer answer = Answer::kValue;
  std::vector<Call> calls;
  std::u16string asked_name;
  ULONG refs = 1;
};

// Each client call form must reach Invoke with the flags, arguments and named DISPIDs that
// automation clients send.
TEST(DispatchClient, SendsEachKindOfCallAsAutomationClientsDo) {
  FakeObject object;
  const client::Variant index = client::Variant::i2(3);
  const client::Variant value = client::Variant::i4(9);
  client::Variant result;
  struct Case {
    const char* what;
    HRESULT (*call)(IDispatch*, const VARIANT&, const VARIANT&, VARIANT&);
    WORD flags;
    std::vector<VARTYPE> arg_types;  // in DISPPARAMS order
    std::vector<LONG> arg_values;
    std::vector<DISPID> named;
  };
  const Case cases[] = {
      {"get",
       [](IDispatch* o, const VARIANT&, const VARIANT&, VARIANT& r) {
         return client::get(o, 5, r);
       },
       DISPATCH_METHOD | DISPATCH_PROPERTYGET,
       {},
       {},
       {}},
      {"indexed get",
       [](IDispatch* o, const VARIANT& i, const VARIANT&, VARIANT& r) {
         return client::get(o, 5, r, nullptr, &i);
       },
       DISPATCH_METHOD | DISPATCH_PROPERTYGET,
       {VT_I2},
       {3},
       {}},
      {"get by name",
       [](IDispatch* o, const VARIANT&, const VARIANT&, VARIANT& r) {
         return client::get(o, "Seven", r);
       },
       DISPATCH_METHOD | DISPATCH_PROPERTYGET,
       {},
       {},
       {}},
      {"get of a property alone",
       [](IDispatch* o, const VARIANT& i, const VARIANT&, VARIANT& r) {
         return client::get_property(o, 5, r, nullptr, &i);
       },
       DISPATCH_PROPERTYGET,
       {VT_I2},
       {3},
       {}},
      {"put",
       [](IDispatch* o, const VARIANT&, const VARIANT& v, VARIANT&) {
         // A put sends its value as one named argument, DISPID_PROPERTYPUT, with
         // DISPATCH_PROPERTYPUT alone.
         return client::put(o, 5, v);
       },
       DISPATCH_PROPERTYPUT,
       {VT_I4},
       {9},
       {DISPID_PROPERTYPUT}},
      {"indexed put",
       [](IDispatch* o, const VARIANT& i, const VARIANT& v, VARIANT&) {
         // The value is the last argument, so it sits first in rgvarg: {VT_I4 9, VT_I2 3}.
         return client::put(o, 5, v, nullptr, &i);
       },
       DISPATCH_PROPERTYPUT,
       {VT_I4, VT_I2},
       {9, 3},
       {DISPID_PROPERTYPUT}},
      {"call",
       [](IDispatch* o, const VARIANT&, const VARIANT&, VARIANT& r) {
         return client::call(o, 5, &r);
       },
       DISPATCH_METHOD,
       {},
       {},
       {}},
  };
  for (const Case& c : cases) {
    object.calls.clear();
    // Every case shares one index (I2 3), one value (I4 9) and one result.
    EXPECT_EQ(c.call(&object, index.v, value.v, result.v), S_OK) << c.what;
    ASSERT_EQ(object.calls.size(), 1u) << c.what;
    const FakeObject::Call& sent = object.calls[0];
    EXPECT_EQ(sent.dispid, std::string(c.what) == "get by name" ? 7 : 5) << c.what;
    EXPECT_EQ(sent.flags, c.flags) << c.what;
    EXPECT_EQ(sent.arg_types, c.arg_types) << c.what;
    EXPECT_EQ(sent.arg_values, c.arg_values) << c.what;
    EXPECT_EQ(sent.named, c.named) << c.what;
    // Every call form passes an EXCEPINFO, so an exception from the object can always be reported.
    EXPECT_TRUE(sent.had_excepinfo) << c.what;
  }
  EXPECT_EQ(object.asked_name, u"Seven");
}

TEST(DispatchClient, TellsAFailureByTheObjectsOwnCodeAndWords) {
  struct Case {
    FakeObject::Answer answer;
    HRESULT hr;
    SCODE scode;
    HRESULT code;
    std::string description;
    UINT arg_error;
    int fill_ins;
  };
  const Case cases[] = {
      {FakeObject::Answer::kException, DISP_E_EXCEPTION, CTL_E_SETNOTSUPPORTED,
       CTL_E_SETNOTSUPPORTED, "Property is read-only.", 0, 0},
      {FakeObject::Answer::kDeferredException, DISP_E_EXCEPTION, CTL_E_SETNOTSUPPORTED,
       CTL_E_SETNOTSUPPORTED, "Filled in later \xc3\xa9", 0, 1},
      // EXCEPINFO means nothing beside another failure: its text is freed, not shown.
      {FakeObject::Answer::kFailure, DISP_E_TYPEMISMATCH, 0, DISP_E_TYPEMISMATCH, "", 1, 0},
  };
  for (const Case& c : cases) {
    FakeObject object;
    object.answer = c.answer;
    g_fill_ins = 0;
    // The error starts with stale fields, so each check proves the failure rewrote that field.
    client::Error error{S_OK, 1, "left over from an earlier failure", 9, "Earlier"};
    client::Variant result = client::Variant::i4(1);
    EXPECT_EQ(client::get(&object, 5, result.v, &error), c.hr);
    // The result, set to I4 1 beforehand, must come back empty after a failed get.
    EXPECT_EQ(result.v.vt, VT_EMPTY);
    EXPECT_EQ(error.hr, c.hr);
    EXPECT_EQ(error.scode, c.scode);
    // The cases show code() gives the object's scode for DISP_E_EXCEPTION and the HRESULT
    // otherwise. Example: a type mismatch has scode 0 and code DISP_E_TYPEMISMATCH.
    EXPECT_EQ(error.code(), c.code);
    EXPECT_EQ(error.description, c.description);
    EXPECT_EQ(error.arg_error, c.arg_error);
    EXPECT_EQ(error.source, c.hr == DISP_E_EXCEPTION ? "Fake" : "");
    EXPECT_EQ(g_fill_ins, c.fill_ins);
  }
}

// A successful get must leave an earlier failure's record untouched.
TEST(DispatchClient, LeavesTheErrorAloneWhenACallSucceeds) {
  FakeObject object;
  client::Error error{DISP_E_EXCEPTION, CTL_E_SETNOTSUPPORTED, "the earlier failure", 0, "Earlier"};
  client::Variant result;
  ASSERT_EQ(client::get(&object, 5, result.v, &error), S_OK);
  EXPECT_EQ(client::utf8_of(result.v.bstrVal), "42");
  EXPECT_EQ(error.hr, DISP_E_EXCEPTION);
  EXPECT_EQ(error.description, "the earlier failure");
  EXPECT_EQ(error.source, "Earlier");
}

TEST(DispatchClient, CoercesAGetOrTellsWhyNot) {
  FakeObject object;
  client::Variant result;
  client::Error error;
  // The fake answers the text "42"; asking for VT_I4 turns it into the number 42.
  ASSERT_EQ(client::get_as(&object, 5, VT_I4, result.v, &error), S_OK);
  EXPECT_EQ(result.v.vt, VT_I4);
  EXPECT_EQ(result.v.lVal, 42);
  // Text cannot become VT_DISPATCH, so the coercion fails with a type mismatch and the result is
  // emptied.
  EXPECT_EQ(client::get_as(&object, 5, VT_DISPATCH, result.v, &error), DISP_E_TYPEMISMATCH);
  EXPECT_EQ(result.v.vt, VT_EMPTY);
  EXPECT_EQ(error.code(), DISP_E_TYPEMISMATCH);
  EXPECT_EQ(client::get(&object, "Missing", result.v, &error), DISP_E_UNKNOWNNAME);
  EXPECT_EQ(error.hr, DISP_E_UNKNOWNNAME);
  // A null object is refused with E_POINTER.
  EXPECT_EQ(client::get(nullptr, 5, result.v, &error), E_POINTER);
}

// refs starts at 1. share adds one (2), copying adds one (3), and query adds one (4). Moving
// transfers without counting, and reset gives one back (3). Leaving the scope releases shared and
// unknown, returning to 1.
TEST(DispatchClient, RefHoldsOneReferencePerHolder) {
  FakeObject object;
  {
    auto shared = client::Ref<IDispatch>::share(&object);
    EXPECT_EQ(object.refs, 2u);
    client::Ref<IDispatch> copy = shared;
    EXPECT_EQ(object.refs, 3u);
    client::Ref<IUnknown> unknown;
    EXPECT_EQ(copy.query(IID_IUnknown, unknown), S_OK);
    EXPECT_EQ(object.refs, 4u);
    client::Ref<IDispatch> moved = std::move(copy);
    EXPECT_EQ(object.refs, 4u);
    moved.reset();
    EXPECT_EQ(object.refs, 3u);
  }
  EXPECT_EQ(object.refs, 1u);
}

// The client converts texts itself (the Windows build has no platform); it must agree with the
// platform's conversion on every input, valid or not.
TEST(DispatchClient, ConvertsTextsAsThePlatformDoes) {
  // Valid text of every UTF-8 length, followed by each kind of malformed sequence, whose
  // replacement must match the platform's.
  const std::string utf8_cases[] = {
      "",
      "ComputerName",
      "Caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x92\xbe",  // two, three and four bytes
      "\xff\xfe",                                   // bytes that start nothing
      "a\xc3",                                      // a sequence cut short at the end
      "\xe2\x82z",                                  // cut short by a plain byte
      "\xc0\xaf",                                   // overlong
      "\xed\xa0\x80",                               // a surrogate's code
      "\xf4\x90\x80\x80",                           // above U+10FFFF
      "\x80\x80",                                   // continuation bytes alone
  };
  for (const std::string& text : utf8_cases) {
    // ole_text and bstr_of must give the same UTF-16 units as the platform for every input.
    EXPECT_EQ(client::ole_text(text), probix::ansi_to_utf16(text)) << text;
    BSTR ours = client::bstr_of(text);
    BSTR platforms = probix::bstr_from_utf8(text);
    ASSERT_NE(ours, nullptr);
    EXPECT_EQ(std::u16string(ours, SysStringLen(ours)),
              std::u16string(platforms, SysStringLen(platforms)))
        << text;
    SysFreeString(ours);
    SysFreeString(platforms);
  }
  // A valid pair, unpaired halves in every position, and an embedded NUL, which SysAllocStringLen
  // keeps because the length is given.
  const std::u16string utf16_cases[] = {
      u"",
      u"Disk",
      u"Caf\u00e9 \u20ac",
      std::u16string{0xD83D, 0xDCBE},  // a pair
      std::u16string{0xD83D, u'x'},    // a lone high half
      std::u16string{u'x', 0xDCBE},    // a lone low half
      std::u16string{0xD83D},          // high half at the end
      std::u16string{u'a', 0, u'b'},   // an embedded NUL
  };
  for (const std::u16string& text : utf16_cases) {
    BSTR bstr = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
    EXPECT_EQ(client::utf8_of(bstr), probix::utf8_from_bstr(bstr));
    SysFreeString(bstr);
  }
  // A null BSTR reads as empty text.
  EXPECT_EQ(client::utf8_of(nullptr), "");
}

// The control on every sample and fixture machine answers a get sent as automation clients send it
// (DISPATCH_METHOD | DISPATCH_PROPERTYGET) exactly as one of the property alone, and refuses the
// latter for a method, which the combined flags would run.
class ControlGets : public ::testing::TestWithParam<std::string> {};

TEST_P(ControlGets, CombinedFlagsReadEveryPropertyAsThePropertyGetAlone) {
  // Every member is read against the simulated machine loaded from this parameter's file, for the
  // scope of the test.
  probix::testing::ScopedMachine machine{probix::SimulatedMachine::from_file(GetParam())};
  auto ctrl = client::Ref<IDispatch>::adopt(new CQXProbixCtrl);
  for (const auto& member : qxprobix::kMembers) {
    client::Variant alone;
    if (member.kind == qxprobix::kMethod) {
      // A method must refuse DISPATCH_PROPERTYGET alone.
      EXPECT_EQ(client::get_property(ctrl.get(), member.dispid, alone.v), DISP_E_MEMBERNOTFOUND)
          << member.name;
      continue;
    }
    // Indexed properties are read at indices 0, 1 and 2; the others are read once with no
    // argument.
    const SHORT last = member.kind == qxprobix::kIndexedProperty ? 2 : 0;
    for (SHORT i = 0; i <= last; ++i) {
      const client::Variant index = client::Variant::i2(i);
      const VARIANT* arg = member.kind == qxprobix::kIndexedProperty ? &index.v : nullptr;
      client::Variant combined;
      client::Error combined_error;
      client::Error alone_error;
      const HRESULT hr = client::get(ctrl.get(), member.dispid, combined.v, &combined_error, arg);
      EXPECT_EQ(client::get_property(ctrl.get(), member.dispid, alone.v, &alone_error, arg), hr)
          << member.name;
      // The result types must match even when both forms fail.
      EXPECT_EQ(combined.v.vt, alone.v.vt) << member.name;
      if (FAILED(hr)) {
        EXPECT_EQ(combined_error.code(), alone_error.code()) << member.name;
        EXPECT_EQ(combined_error.description, alone_error.description) << member.name;
        continue;
      }
      client::Variant combined_text;
      client::Variant alone_text;
      // Both results are turned into text, so values of any VARTYPE can be compared.
      ASSERT_EQ(VariantChangeType(&combined_text.v, &combined.v, 0, VT_BSTR), S_OK);
      ASSERT_EQ(VariantChangeType(&alone_text.v, &alone.v, 0, VT_BSTR), S_OK);
      EXPECT_EQ(client::utf8_of(combined_text.v.bstrVal), client::utf8_of(alone_text.v.bstrVal))
          << member.name << "(" << i << ")";
    }
  }
}

// Every .json machine description in the source and test-data machine folders, one test instance
// each.
std::vector<std::string> sample_machines() {
  std::vector<std::string> out;
  for (const std::string& folder : {std::string(PROBIX_SOURCE_DIR) + "/machines",
                                    std::string(PROBIX_TEST_DATA) + "/machines"}) {
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
      if (entry.path().extension() == ".json") out.push_back(entry.path().string());
    }
  }
  return out;
}

// Test names come from the file stem, with each character that is not a letter or digit replaced:
// "lab-pc.1.json" becomes "lab_pc_1".
INSTANTIATE_TEST_SUITE_P(SampleMachines, ControlGets, ::testing::ValuesIn(sample_machines()),
                         [](const ::testing::TestParamInfo<std::string>& info) {
                           std::string name = std::filesystem::path(info.param).stem().string();
                           for (char& c : name) {
                             // The cast to unsigned char keeps bytes above 0x7F valid input for
                             // std::isalnum.
                             if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                           }
                           return name;
                         });

}  // namespace
