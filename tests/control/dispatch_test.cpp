// The dispatch interface as automation clients see it: puts, gets, arguments and their refusals.
#include <gtest/gtest.h>

#include <cstring>
#include <system_error>
#include <thread>

#include "dispatch_calls.h"
#include "machine/fault_injection.h"
#include "property_sink.h"
#include "qxprobix_ctrl.h"
#include "test_support.h"

using namespace probix::testing;

namespace {

// The machine every fixture test runs on. Later tests read member 3 as the user name given here
// and member 9 as the page size 4096.
constexpr const char* kMachine = R"({
  "identity": {"computer_name": "PENTIUM", "user_name": "torvel",
               "version": {"major": 4, "minor": 0, "build": 67109814, "platform": 1},
               "system": {"page_size": 4096, "processor_type": 586}}
})";

// Each test gets a fresh control on the simulated machine, with a recording sink on its events so
// tests can check which dispids announced a change.
class DispatchTest : public ::testing::Test {
 protected:
  // Declared before ctrl_, and members initialise in declaration order, so the machine exists
  // before the control is constructed.
  ScopedMachine machine_{kMachine};
  // The fixture owns the reference that new returns, and TearDown drops it with Release instead of
  // delete.
  CQXProbixCtrl* ctrl_ = new CQXProbixCtrl;
  RecordingSink sink_;
  void SetUp() override { connect_sink(static_cast<IDispatch*>(ctrl_), sink_); }
  void TearDown() override { ctrl_->Release(); }
};

// Every table entry must resolve to the same dispid under its exact name and its all-lowercase
// form. AboutBox also resolves in upper case, and an unknown name gives DISPID_UNKNOWN.
TEST_F(DispatchTest, EveryMemberOfTheTableResolvesByNameInAnyCase) {
  for (const auto& member : qxprobix::kMembers) {
    std::string lower = member.name;
    // The cast to unsigned char keeps std::tolower away from negative char values, which it does
    // not accept.
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    EXPECT_EQ(dispid_of(ctrl_, member.name), member.dispid) << member.name;
    EXPECT_EQ(dispid_of(ctrl_, lower), member.dispid) << lower;
  }
  EXPECT_EQ(dispid_of(ctrl_, "ABOUTBOX"), DISPID_ABOUTBOX);
  EXPECT_EQ(dispid_of(ctrl_, "NoSuchMember"), DISPID_UNKNOWN);
}

// With two names, the second is looked up among the parameters of the member named first.
// Keyboard's Index is its parameter 0. Count is not one of its parameters, so the whole call fails
// and that slot is set to DISPID_UNKNOWN.
TEST_F(DispatchTest, ParameterNamesResolveAfterTheMemberName) {
  std::u16string member = u"keyboard", param = u"INDEX", bogus = u"Count";
  LPOLESTR names[] = {member.data(), param.data()};
  DISPID ids[2];
  EXPECT_EQ(ctrl_->GetIDsOfNames(IID_NULL, names, 2, 0, ids), S_OK);
  EXPECT_EQ(ids[0], 43);
  EXPECT_EQ(ids[1], 0);
  names[1] = bogus.data();
  EXPECT_EQ(ctrl_->GetIDsOfNames(IID_NULL, names, 2, 0, ids), DISP_E_UNKNOWNNAME);
  EXPECT_EQ(ids[1], DISPID_UNKNOWN);
}

// Each read-only member is put once, with an index where it takes one (43 and 58). Every put must
// fail as an exception carrying CTL_E_SETNOTSUPPORTED and a description. Afterwards the members
// still read the machine's values, the control is not modified and no change event has reached the
// sink.
TEST_F(DispatchTest, PutOfAReadOnlyMemberIsRefusedAndTheMemberStillReads) {
  struct Case {
    DISPID dispid;
    std::optional<SHORT> index;
  };
  // An empty index means the put is sent without an index argument.
  for (Case c : {Case{3, {}}, Case{9, {}}, Case{4, {}}, Case{43, SHORT{0}}, Case{58, SHORT{2}}}) {
    Variant value = Variant::text("x");
    CallResult r = put(ctrl_, c.dispid, value.v, c.index);
    EXPECT_EQ(r.hr, DISP_E_EXCEPTION) << c.dispid;
    EXPECT_EQ(r.error.scode, CTL_E_SETNOTSUPPORTED) << c.dispid;
    EXPECT_FALSE(r.description().empty());
  }
  EXPECT_EQ(get(ctrl_, 3).text(), "torvel");
  EXPECT_EQ(get(ctrl_, 9).i4(), 4096);
  EXPECT_FALSE(ctrl_->IsModified());
  EXPECT_TRUE(sink_.changed.empty());
}

// Keyboard (43) needs its index. Leaving it out, or sending VT_ERROR with DISP_E_PARAMNOTFOUND
// (the form clients use for an omitted argument), is refused as not optional. A text that is not a
// number is a type mismatch, and arg_error 0 points at that one argument.
TEST_F(DispatchTest, IndexedMemberWithoutIndexIsRefusedBeforeAnyHandler) {
  CallResult r = get(ctrl_, 43);
  EXPECT_EQ(r.hr, DISP_E_PARAMNOTOPTIONAL);
  VARIANT missing;
  VariantInit(&missing);
  missing.vt = VT_ERROR;
  missing.scode = DISP_E_PARAMNOTFOUND;
  EXPECT_EQ(invoke(ctrl_, 43, DISPATCH_PROPERTYGET, &missing, 1).hr, DISP_E_PARAMNOTOPTIONAL);
  Variant not_a_number = Variant::text("first");
  CallResult bad = invoke(ctrl_, 43, DISPATCH_PROPERTYGET, &not_a_number.v, 1);
  EXPECT_EQ(bad.hr, DISP_E_TYPEMISMATCH);
  EXPECT_EQ(bad.error.arg_error, 0u);
}

// Member 2 takes no arguments, so a get with one argument has the wrong count.
TEST_F(DispatchTest, ArgumentsOnAPlainPropertyAreRefused) {
  Variant extra = Variant::i2(1);
  EXPECT_EQ(invoke(ctrl_, 2, DISPATCH_PROPERTYGET, &extra.v, 1).hr, DISP_E_BADPARAMCOUNT);
}

TEST_F(DispatchTest, UnknownMembersAndMissingPutValue) {
  // Neither 59 nor 0 is a member dispid.
  EXPECT_EQ(get(ctrl_, 59).hr, DISP_E_MEMBERNOTFOUND);
  EXPECT_EQ(get(ctrl_, 0).hr, DISP_E_MEMBERNOTFOUND);
  Variant value = Variant::i2(1);
  // A put whose value is not named DISPID_PROPERTYPUT.
  EXPECT_EQ(invoke(ctrl_, 1, DISPATCH_PROPERTYPUT, &value.v, 1).hr, DISP_E_PARAMNOTOPTIONAL);
  // A put of a method.
  DISPID named = DISPID_PROPERTYPUT;
  // Member 39 is a method, so even a correctly named put value finds no property to set.
  EXPECT_EQ(invoke(ctrl_, 39, DISPATCH_PROPERTYPUT, &value.v, 1, &named, 1).hr,
            DISP_E_MEMBERNOTFOUND);
}

// A Unit put clamps into 0 to 2: 5 and 32767 read 2, and -3 and -32768 read 0. Every accepted put
// marks the control modified and sends exactly one change for dispid 1, including the repeated put
// of 1 that leaves the value unchanged.
TEST_F(DispatchTest, UnitPutsClampAndAlwaysNotify) {
  struct Case {
    SHORT put;
    SHORT reads;
  };
  const Case cases[] = {{5, 2}, {-3, 0}, {1, 1}, {1, 1}, {2, 2}, {0, 0}, {32767, 2}, {-32768, 0}};
  for (Case c : cases) {
    // The flag and the event list are reset per case, so the checks see only this put.
    ctrl_->SetModifiedFlag(FALSE);
    sink_.changed.clear();
    Variant value = Variant::i2(c.put);
    ASSERT_EQ(put(ctrl_, 1, value.v).hr, S_OK) << c.put;
    EXPECT_EQ(get(ctrl_, 1).value.iVal, c.reads) << c.put;
    EXPECT_EQ(get(ctrl_, 1).value.vt, VT_I2);
    EXPECT_TRUE(ctrl_->IsModified()) << c.put;
    EXPECT_EQ(sink_.changed, std::vector<DISPID>{1}) << c.put;
  }
}

// A put that cannot convert to a 16-bit value leaves Unit at 2, unmodified and without an event.
// 70000 is above 32767, so it overflows during conversion and is never clamped.
TEST_F(DispatchTest, UnitThatCannotBeConvertedChangesNothing) {
  Variant two = Variant::i2(2);
  ASSERT_EQ(put(ctrl_, 1, two.v).hr, S_OK);
  ctrl_->SetModifiedFlag(FALSE);
  sink_.changed.clear();
  Variant text = Variant::text("megabytes");
  Variant big = Variant::i4(70000);
  EXPECT_EQ(put(ctrl_, 1, text.v).hr, DISP_E_TYPEMISMATCH);
  EXPECT_EQ(put(ctrl_, 1, big.v).hr, DISP_E_OVERFLOW);
  EXPECT_EQ(get(ctrl_, 1).value.iVal, 2);
  EXPECT_FALSE(ctrl_->IsModified());
  EXPECT_TRUE(sink_.changed.empty());
  // A text that holds a number converts.
  Variant one = Variant::text(" 1 ");
  // The spaces around the digit are accepted by the conversion.
  EXPECT_EQ(put(ctrl_, 1, one.v).hr, S_OK);
  EXPECT_EQ(get(ctrl_, 1).value.iVal, 1);
}

// ScaleUnits keeps bytes for unit 0, shifts right by 10 for unit 1 and by 20 for unit 2, and
// saturates at 0xFFFFFFFF. For example, 5368709120 gives 5242880 and 5120 after the shifts, 1023
// >> 10 truncates to 0, and 1 << 62 shifted by 20 is still 1 << 42, so it saturates.
TEST(UnitScaling, ShiftsAndSaturates) {
  struct Case {
    ULONGLONG bytes;
    SHORT unit;
    DWORD expected;
  };
  const Case cases[] = {
      {4294967295u, 0, 0xFFFFFFFFu},  // reads -1 as a signed 32-bit integer
      {4294967295u, 1, 4194303},
      {4294967295u, 2, 4095},
      {1048575, 2, 0},
      {1023, 1, 0},
      {1024, 1, 1},
      {2147483648u, 0, 2147483648u},
      {5368709120ull, 0, 0xFFFFFFFFu},  // 5 GiB does not fit: saturates, never wraps
      {5368709120ull, 1, 5242880},
      {5368709120ull, 2, 5120},
      {1ull << 62, 2, 0xFFFFFFFFu},
      {123456, 7, 123456},  // a stored Unit outside 0 to 2 counts as bytes
      {123456, -1, 123456},
  };
  // An empty machine is enough here, because the cases set m_unit directly and call ScaleUnits.
  ScopedMachine machine{"{}"};
  CQXProbixCtrl* ctrl = new CQXProbixCtrl;
  for (Case c : cases) {
    ctrl->m_unit = c.unit;
    EXPECT_EQ(ctrl->ScaleUnits(c.bytes), c.expected) << c.bytes << " unit " << c.unit;
  }
  // A get returns the stored 7 unclamped, so clamping belongs to the put path alone.
  ctrl->m_unit = 7;  // as a container may have stored it
  EXPECT_EQ(get(ctrl, 1).value.iVal, 7);
  ctrl->Release();
}

// m_scratch is one byte longer than kScratchSize. After every counted byte is filled, the text has
// to end at the extra byte, so its length reads 256.
TEST(ScratchBuffer, AFull256ByteTextEndsInsideTheBuffer) {
  ScopedMachine machine{"{}"};
  CQXProbixCtrl* ctrl = new CQXProbixCtrl;
  std::fill(ctrl->m_scratch, ctrl->m_scratch + qxprobix::kScratchSize, 'x');
  EXPECT_EQ(sizeof ctrl->m_scratch, qxprobix::kScratchSize + 1);
  EXPECT_EQ(CString(ctrl->ScratchText()).GetLength(), 256);
  ctrl->Release();
}

// Script clients pass a variable by reference: VT_BYREF | VT_VARIANT around the value, or a typed
// reference. Every argument form converts as its plain value does.
TEST(ByReferenceArguments, IndexAndPutsOfUnitDiskAndComputerNameTakeThem) {
  // A settable computer name, drives C and D, and two keyboard devices, so that Keyboard(0) and
  // Keyboard(1) read different descriptions.
  ScopedMachine machine{R"({
    "identity": {"computer_name": "OLDNAME", "accepts_computer_name": true},
    "drives": [{"letter": "C"}, {"letter": "D"}],
    "enum": {"keys": {"Root": {"keys": {"*PNP0303": {"keys": {
      "0000": {"values": {"DeviceDesc": "First Keyboard", "Class": "Keyboard"}, "keys": {}},
      "0001": {"values": {"DeviceDesc": "Second Keyboard", "Class": "Keyboard"}, "keys": {}}
    }}}}}}
  })"};
  CQXProbixCtrl* ctrl = new CQXProbixCtrl;
  constexpr DISPID kUnit = 1, kComputerName = 2, kDisk = 25, kKeyboard = 43;
  // Storage the references point at: i2 = 1, i4 = 0 and the text "2" give the Unit values 1, 0 and
  // 2 that the cases expect.
  SHORT i2 = 1;
  LONG i4 = 0;
  BSTR text = SysAllocString(u"2");
  Variant inner_i2 = Variant::i2(1);
  Variant inner_text = Variant::text("D");
  VARIANT inner_ref;  // a typed reference inside a variant reference: followed too
  VariantInit(&inner_ref);
  inner_ref.vt = VT_BYREF | VT_I4;
  inner_ref.plVal = &i4;
  // The variant only points at `at`. The storage stays owned by this test.
  auto ref = [](VARTYPE vt, void* at) {
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_BYREF | vt;
    v.byref = at;
    return v;
  };
  struct Case {
    const char* what;
    VARIANT arg;
    SHORT unit;        // Unit after the put
    const char* disk;  // Disk after a put of the same argument, or null when not a drive text
  };
  // Unit -1 marks an argument that Unit must refuse. The text "D" is not a number, but as a drive
  // text it makes Disk read "D:".
  const Case cases[] = {
      {"I2 reference", ref(VT_I2, &i2), 1, nullptr},
      {"I4 reference", ref(VT_I4, &i4), 0, nullptr},
      {"text reference", ref(VT_BSTR, &text), 2, nullptr},
      {"variant reference to I2", ref(VT_VARIANT, &inner_i2.v), 1, nullptr},
      {"variant reference to a reference", ref(VT_VARIANT, &inner_ref), 0, nullptr},
      {"variant reference to text", ref(VT_VARIANT, &inner_text.v), -1, "D:"},
  };
  for (const Case& c : cases) {
    VARIANT arg = c.arg;
    if (c.unit >= 0) {
      ASSERT_EQ(put(ctrl, kUnit, arg).hr, S_OK) << c.what;
      EXPECT_EQ(get(ctrl, kUnit).value.iVal, c.unit) << c.what;
      // The same by-reference argument must work as Keyboard's index and match a plain get at the
      // same number.
      CallResult keyboard = invoke(ctrl, kKeyboard, DISPATCH_PROPERTYGET, &arg, 1);
      ASSERT_EQ(keyboard.hr, S_OK) << c.what;
      EXPECT_EQ(keyboard.text(), get(ctrl, kKeyboard, c.unit).text()) << c.what;
    } else {
      EXPECT_EQ(put(ctrl, kUnit, arg).hr, DISP_E_TYPEMISMATCH) << c.what;
    }
    if (c.disk) {
      ASSERT_EQ(put(ctrl, kDisk, arg).hr, S_OK) << c.what;
      EXPECT_EQ(get(ctrl, kDisk).text(), c.disk) << c.what;
    }
  }
  // Index 1 still picks the second device in the enumeration.
  EXPECT_EQ(get(ctrl, kKeyboard, 1).text(), "Second Keyboard");
  BSTR name = SysAllocString(u"NEWNAME");
  VARIANT name_ref = ref(VT_BSTR, &name);
  // The name sits two levels down, a variant reference around a BSTR reference, and both levels
  // are followed.
  VARIANT outer = ref(VT_VARIANT, &name_ref);
  EXPECT_EQ(put(ctrl, kComputerName, outer).hr, S_OK);
  // The simulated machine records exactly one set of the computer name.
  EXPECT_EQ(machine.simulated()->computer_names_set(), std::vector<std::string>{"NEWNAME"});
  // A reference to a variant reference is one level too deep.
  VARIANT too_deep = ref(VT_VARIANT, &outer);
  // One more level of reference is refused as an invalid argument, not as a type mismatch.
  EXPECT_EQ(put(ctrl, kUnit, too_deep).hr, E_INVALIDARG);
  // The BSTRs belong to the test. The variants only pointed at them.
  SysFreeString(name);
  SysFreeString(text);
  ctrl->Release();
}

// Invoke treats the result as output only: it overwrites the garbage without clearing it first. On
// success the result holds a BSTR that the test clears. On failure the result is left VT_EMPTY, so
// a caller's clear finds nothing to free.
TEST(DispatchResult, AnUninitialisedResultIsWrittenNeverFreed) {
  ScopedMachine machine{kMachine};
  CQXProbixCtrl* ctrl = new CQXProbixCtrl;
  VARIANT result;
  std::memset(&result, 0xA5, sizeof result);  // garbage that VariantClear would try to free
  result.vt = VT_BSTR;
  // No arguments, no named arguments.
  DISPPARAMS none = {nullptr, nullptr, 0, 0};
  ASSERT_EQ(ctrl->Invoke(2, IID_NULL, 0, DISPATCH_PROPERTYGET, &none, &result, nullptr, nullptr),
            S_OK);
  EXPECT_EQ(result.vt, VT_BSTR);
  VariantClear(&result);
  std::memset(&result, 0xA5, sizeof result);
  result.vt = VT_BSTR;
  EXPECT_EQ(ctrl->Invoke(9999, IID_NULL, 0, DISPATCH_PROPERTYGET, &none, &result, nullptr, nullptr),
            DISP_E_MEMBERNOTFOUND);
  EXPECT_EQ(result.vt, VT_EMPTY);  // a failed call leaves an empty result
  ctrl->Release();
}

// Invoke and GetIDsOfNames both refuse a thread other than the one that created the control. The
// same get still succeeds back on that thread afterwards.
TEST_F(DispatchTest, CallsFromAnotherThreadAreRefused) {
  HRESULT from_thread = S_OK;
  HRESULT names_from_thread = S_OK;
  std::thread other([&] {
    from_thread = get(ctrl_, 2).hr;
    std::u16string name = u"Unit";
    LPOLESTR names[] = {name.data()};
    DISPID id;
    names_from_thread = ctrl_->GetIDsOfNames(IID_NULL, names, 1, 0, &id);
  });
  // The results are read only after join, so the lambda's captured references are no longer
  // written.
  other.join();
  EXPECT_EQ(from_thread, RPC_E_WRONG_THREAD);
  EXPECT_EQ(names_from_thread, RPC_E_WRONG_THREAD);
  EXPECT_EQ(get(ctrl_, 2).hr, S_OK);
}

TEST_F(DispatchTest, QueryInterfaceOffersTheDispatchInterfacesAndConnectionPoints) {
  for (const IID* iid :
       {&IID_IUnknown, &IID_IDispatch, &DIID__DQXProbix, &IID_IConnectionPointContainer}) {
    void* p = nullptr;
    EXPECT_EQ(ctrl_->QueryInterface(*iid, &p), S_OK);
    // Each successful QueryInterface adds a reference, which is dropped at once so that TearDown's
    // Release stays the last one.
    static_cast<IUnknown*>(p)->Release();
  }
  void* p = nullptr;
  EXPECT_EQ(ctrl_->QueryInterface(IID_IClassFactory, &p), E_NOINTERFACE);
  IConnectionPoint* events = nullptr;
  EXPECT_EQ(ctrl_->FindConnectionPoint(DIID__DQXProbixEvents, &events), S_OK);
  events->Release();
}

}  // namespace

namespace {

// The number of connection points, counted by Next one at a time.
ULONG count_points(IEnumConnectionPoints* e) {
  // Reset first, so the count starts at the beginning whatever position the enumerator had.
  e->Reset();
  ULONG n = 0;
  IConnectionPoint* point = nullptr;
  // Next returns S_FALSE once nothing is left to fetch, which ends the loop. Each fetched point is
  // released.
  while (e->Next(1, &point, nullptr) == S_OK) {
    point->Release();
    ++n;
  }
  return n;
}

}  // namespace

// Skip returns S_OK only when it passed every element asked for. Otherwise it passes what remains
// and returns S_FALSE. For example, with 3 points, skipping 1 then 3 passes only 2 on the second
// call. Skipping 0 at the end succeeds, and past the end every later skip fails.
TEST_F(DispatchTest, EnumeratorSkipSucceedsWhenItSkipsAllItWasAsked) {
  IConnectionPointContainer* container = nullptr;
  ASSERT_EQ(
      ctrl_->QueryInterface(IID_IConnectionPointContainer, reinterpret_cast<void**>(&container)),
      S_OK);
  IEnumConnectionPoints* points = nullptr;
  ASSERT_EQ(container->EnumConnectionPoints(&points), S_OK);
  const ULONG total = count_points(points);
  // At least two points are needed, so that total - 1 is at least 1 and the cases stay distinct.
  ASSERT_GE(total, 2u);
  struct Case {
    ULONG first, then;  // two skips from the start
    HRESULT first_hr, then_hr;
  };
  const Case cases[] = {
      {0, total, S_OK, S_OK},            // exactly what remains
      {total - 1, 1, S_OK, S_OK},        // the last one alone
      {1, total, S_OK, S_FALSE},         // one more than remains
      {total, 0, S_OK, S_OK},            // nothing asked at the end
      {total + 1, 1, S_FALSE, S_FALSE},  // past the end
  };
  for (const Case& c : cases) {
    points->Reset();
    EXPECT_EQ(points->Skip(c.first), c.first_hr) << c.first << " then " << c.then;
    EXPECT_EQ(points->Skip(c.then), c.then_hr) << c.first << " then " << c.then;
  }
  points->Release();
  container->Release();
}

// A machine whose every operation raises what a thread or mutex of the platform may raise.
class ThrowingMachine final : public probix::Machine, public probix::FaultInjection {
 public:
  // std::errc::resource_unavailable_try_again is the error std::thread and std::mutex may throw.
  // [[noreturn]] lets each override end without a return statement.
  [[noreturn]] static void raise() {
    throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
  }
  bool computer_name(std::string&) override { raise(); }
  bool user_name(std::string&) override { raise(); }
  bool set_computer_name(std::string_view) override { raise(); }
  std::optional<probix::OsVersion> os_version() override { raise(); }
  probix::ProcessorFacts processor_facts() override { raise(); }
  probix::MemoryFigures memory_figures() override { raise(); }
  std::shared_ptr<const probix::RegistryNode> dyn_data() override { raise(); }
  std::shared_ptr<const probix::RegistryNode> hardware_tree() override { raise(); }
  std::vector<probix::DriveEntry> drives() override { raise(); }
  probix::Outcome<probix::DiskSpace> disk_space(char) override { raise(); }
  UINT drive_type(char) override { raise(); }
  probix::Outcome<> volume_information(char, probix::VolumeInformation&) override { raise(); }
  char current_drive() override { raise(); }
  bool set_current_drive(char) override { raise(); }
  std::optional<probix::PowerStatus> power_status() override { raise(); }
  bool request_power_action(probix::PowerAction) override { raise(); }
  bool printers(std::vector<probix::PrinterEntry>&) override { raise(); }
  // Even the fault query throws, so no operation on this machine returns normally.
  bool fails(std::string_view) const override { raise(); }
};

// The control is created before the throwing machine is installed and released after it is
// removed. Every get that reaches the machine must come back as E_UNEXPECTED.
TEST(DispatchFailures, NoExceptionOfThePlatformLeavesInvoke) {
  auto* ctrl = new CQXProbixCtrl;
  {
    ScopedMachine machine(std::make_shared<ThrowingMachine>());
    for (const char* name : {"ComputerName", "PhysicalMemory", "ACOnLine"}) {
      EXPECT_EQ(get(ctrl, dispid_of(ctrl, name)).hr, E_UNEXPECTED) << name;
    }
    // Index 0 gets Keyboard through the argument checks, so the call reaches the machine.
    EXPECT_EQ(get(ctrl, dispid_of(ctrl, "Keyboard"), SHORT{0}).hr, E_UNEXPECTED);
  }
  ctrl->Release();
}
