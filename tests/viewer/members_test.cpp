// The viewer's own view of the control: the members it names by DISPID are the control's, and a
// refusal by the control reaches the user with the control's code and words.
#include <algorithm>
#include <iterator>
#include <string>

#include "control_caller.h"
#include "member_table.h"
#include "qxprobix_ctrl.h"
#include "test_support.h"
#include "viewer_fixture.h"

namespace probix::viewer::testing {
namespace {

TEST(Members, TheViewerNamesTheControlsMembers) {
  for (const Member& used : kUsedMembers) {
    const qxprobix::MemberInfo* member = qxprobix::find_member(used.dispid);
    ASSERT_NE(member, nullptr) << used.name;
    EXPECT_STREQ(member->name, used.name) << used.dispid;
    EXPECT_EQ(member->kind, qxprobix::kProperty) << used.name;
  }
}

// The settings stored with Probix1 ask for megabytes: in bytes every memory and disk figure of a
// machine with 4 GiB or more would read -1 in the window.
TEST(Members, StoredSettingsAreMegabytesAndDriveD) {
  const BYTE expected[] = {0x01, 0x00, 0x01, 0x00, 0x02, 0x00, 0x02, 0x44, 0x3A};
  EXPECT_TRUE(std::equal(std::begin(kProbix1Settings), std::end(kProbix1Settings),
                         std::begin(expected), std::end(expected)));
  probix::testing::ScopedMachine machine{machine_json()};
  IDispatch* ctrl = create_probix1_in_process();
  ASSERT_NE(ctrl, nullptr);
  struct Case {
    DISPID dispid;
    std::u16string text;
  };
  for (const Case& c : {Case{1, u"2"}, Case{25, u"D:"}}) {  // Unit, Disk
    DISPPARAMS none{};
    VARIANT value;
    VariantInit(&value);
    ASSERT_EQ(
        ctrl->Invoke(c.dispid, IID_NULL, 0, DISPATCH_PROPERTYGET, &none, &value, nullptr, nullptr),
        S_OK);
    VARIANT as_text;
    VariantInit(&as_text);
    ASSERT_EQ(VariantChangeType(&as_text, &value, 0, VT_BSTR), S_OK);
    EXPECT_EQ(std::u16string(as_text.bstrVal), c.text) << c.dispid;
    VariantClear(&as_text);
    VariantClear(&value);
  }
  ctrl->Release();
}

TEST(Members, RefusedPutIsReportedWithTheControlsCode) {
  probix::testing::ScopedMachine machine{machine_json()};
  auto* ctrl = new CQXProbixCtrl;
  {
    ControlCaller caller(ctrl);
    const Member page_size = members::PageSize;
    EXPECT_EQ(caller.put_text(page_size, QStringLiteral("8192")), CTL_E_SETNOTSUPPORTED);
    const CallFailure& failure = caller.last_failure();
    EXPECT_TRUE(failure.put);
    const std::string text = describe(failure);
    EXPECT_NE(text.find("Probix1.PageSize"), std::string::npos) << text;
    EXPECT_NE(text.find("0x800A017F"), std::string::npos) << text;

    LONG value = 0;
    EXPECT_EQ(caller.get_long(page_size, value), S_OK);
    EXPECT_EQ(value, 4096);
    QString name;
    EXPECT_EQ(caller.get_text(members::PageSize, name), S_OK);  // coerced, as the runtime does
    EXPECT_EQ(name, QStringLiteral("4096"));

    caller.release();
    EXPECT_EQ(caller.get_long(page_size, value), E_UNEXPECTED);
  }
  ctrl->Release();
}

}  // namespace
}  // namespace probix::viewer::testing
