// Saving, loading and resetting the control's persistent properties, as containers do it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dispatch_calls.h"
#include "ole_container.h"
#include "qxprobix_ctrl.h"

using namespace probix::testing;

namespace {

using Bytes = std::vector<BYTE>;

// The stream form: MajorVer, MinorVer, Unit (2 bytes each) and Disk as a counted text.
Bytes stream_form(USHORT major, USHORT minor, SHORT unit, const std::string& disk) {
  // Each 16-bit field is written low byte first, so a Unit of -1 is written as FF FF and 0x1234 as
  // 34 12.
  Bytes bytes = {BYTE(major),      BYTE(major >> 8), BYTE(minor),
                 BYTE(minor >> 8), BYTE(unit),       BYTE(USHORT(unit) >> 8)};
  const size_t n = disk.size();
  // Lengths under 255 take one byte. Lengths from 255 to 65534 take FF and a 16-bit length, and
  // longer ones take FF FF FF and a 32-bit length. So 254 gives FE, 255 gives FF FF 00, and 65535
  // gives FF FF FF FF FF 00 00.
  if (n < 0xFF) {
    bytes.push_back(BYTE(n));
  } else if (n < 0xFFFF) {
    bytes.insert(bytes.end(), {0xFF, BYTE(n), BYTE(n >> 8)});
  } else {
    bytes.insert(bytes.end(),
                 {0xFF, 0xFF, 0xFF, BYTE(n), BYTE(n >> 8), BYTE(n >> 16), BYTE(n >> 24)});
  }
  // The text follows with no terminating zero.
  bytes.insert(bytes.end(), disk.begin(), disk.end());
  return bytes;
}

// The fixture owns the one reference its control starts with and releases it on destruction.
// object() converts through IDispatch to get a single IUnknown pointer for the helpers.
class PersistenceTest : public ::testing::Test {
 protected:
  ~PersistenceTest() override { ctrl_->Release(); }
  IUnknown* object() { return static_cast<IDispatch*>(ctrl_); }
  // Loads Unit and Disk through the stream, as a container's form would hold them.
  void hold(SHORT unit, const std::string& disk) {
    // Version 1.1 is the one the control writes itself.
    ASSERT_EQ(load_stream(object(), stream_form(1, 1, unit, disk)), S_OK);
  }

  CQXProbixCtrl* ctrl_ = new CQXProbixCtrl;
};

TEST_F(PersistenceTest, SavedFormIsTheValuesInOrderWithoutNames) {
  struct Case {
    SHORT unit;
    const char* disk;
    Bytes saved;
  };
  // The rows cover a negative Unit, which is written as FF FF, an empty Disk, which is written as
  // a single zero length byte, and a Unit whose high byte is not zero.
  const Case cases[] = {
      {0, "D:", {0x01, 0x00, 0x01, 0x00, 0x00, 0x00, 0x02, 0x44, 0x3A}},  // the viewer's form
      {2, "E:", {0x01, 0x00, 0x01, 0x00, 0x02, 0x00, 0x02, 0x45, 0x3A}},
      {-1, "", {0x01, 0x00, 0x01, 0x00, 0xFF, 0xFF, 0x00}},
      {0x1234, "A", {0x01, 0x00, 0x01, 0x00, 0x34, 0x12, 0x01, 0x41}},
  };
  for (const Case& c : cases) {
    hold(c.unit, c.disk);
    EXPECT_EQ(save_stream(object()), c.saved) << c.disk;
    EXPECT_EQ(ctrl_->m_unit, c.unit);
    EXPECT_EQ(ctrl_->m_disk.str(), c.disk);
  }
}

TEST_F(PersistenceTest, NewControlTakesTheDefaults) {
  // Puts, not a load: InitNew is refused once the object was loaded from a stream.
  ctrl_->m_unit = 2;
  ctrl_->m_disk = "E:";
  ctrl_->SetModifiedFlag();
  // InitNew restores Unit 0 and Disk "C:", and leaves the control unmodified even though the puts
  // had set the flag.
  ASSERT_EQ(init_new(object()), S_OK);
  EXPECT_EQ(ctrl_->m_unit, 0);
  EXPECT_EQ(ctrl_->m_disk.str(), "C:");
  EXPECT_EQ(save_stream(object()), (Bytes{0x01, 0x00, 0x01, 0x00, 0x00, 0x00, 0x02, 0x43, 0x3A}));
  EXPECT_FALSE(is_dirty(object()));
}

// Script hosts create the object and use it without InitNew or a load.
TEST_F(PersistenceTest, ControlNeverInitialisedHasTheDefaults) {
  EXPECT_EQ(ctrl_->m_unit, 0);
  EXPECT_EQ(ctrl_->m_disk.str(), "C:");
}

TEST_F(PersistenceTest, StoredVersionIsReadAndSavedBackAsTheControlsOwn) {
  // The stored version 2.7 is read past, and the save writes 1.1 regardless.
  ASSERT_EQ(load_stream(object(), stream_form(2, 7, 1, "F:")), S_OK);
  EXPECT_EQ(save_stream(object()), stream_form(1, 1, 1, "F:"));
}

TEST_F(PersistenceTest, StoredValuesAreTakenUnchecked) {
  struct Case {
    SHORT unit;
    std::string disk;
  };
  // The last Disk is built with length 5, so the zero byte and the x after it belong to the text.
  // This shows the text is counted, not zero-terminated.
  const Case cases[] = {{9, "D:"},          {-3, "D:"}, {32767, "d"},
                        {0, "not a drive"}, {1, ""},    {2, std::string("\xC3\xA9:\0x", 5)}};
  for (const Case& c : cases) {
    hold(c.unit, c.disk);
    // Dispid 1 is Unit, and the get must return the stored value as a short even when it lies
    // outside the enumeration.
    EXPECT_EQ(get(ctrl_, 1).value.iVal, c.unit);
    EXPECT_EQ(ctrl_->m_disk.str(), c.disk);
    EXPECT_EQ(save_stream(object()), stream_form(1, 1, c.unit, c.disk));
  }
  // A stored Unit outside 0 to 2 counts as bytes.
  hold(9, "D:");
  // With Unit at 9, ScaleUnits returns 1 MiB unchanged.
  EXPECT_EQ(ctrl_->ScaleUnits(1u << 20), 1u << 20);
}

TEST_F(PersistenceTest, LongDiskTextsRoundTripWithTheirLengthPrefix) {
  struct Case {
    size_t length;
    Bytes prefix;  // what follows MajorVer, MinorVer and Unit
  };
  const Case cases[] = {
      {254, {0xFE}},
      {255, {0xFF, 0xFF, 0x00}},
      {65534, {0xFF, 0xFE, 0xFF}},
      {65535, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00}},
      {70000, {0xFF, 0xFF, 0xFF, 0x70, 0x11, 0x01, 0x00}},
  };
  for (const Case& c : cases) {
    // The distinct first and last characters make a truncated or shifted text show up in the
    // comparison.
    std::string disk(c.length, 'x');
    disk.front() = 'Z';
    disk.back() = '!';
    hold(1, disk);
    EXPECT_EQ(ctrl_->m_disk.str(), disk) << c.length;
    Bytes saved = save_stream(object());
    // The saved form is 6 header bytes, then the length prefix, then the text.
    ASSERT_EQ(saved.size(), 6 + c.prefix.size() + c.length) << c.length;
    EXPECT_EQ(Bytes(saved.begin() + 6, saved.begin() + 6 + long(c.prefix.size())), c.prefix);
    EXPECT_EQ(saved, stream_form(1, 1, 1, disk));

    auto* persist = static_cast<IPersistStreamInit*>(nullptr);
    ASSERT_EQ(ctrl_->QueryInterface(IID_IPersistStreamInit, reinterpret_cast<void**>(&persist)),
              S_OK);
    ULARGE_INTEGER size{};
    // GetSizeMax must equal the saved size exactly, not merely bound it.
    EXPECT_EQ(persist->GetSizeMax(&size), S_OK);
    EXPECT_EQ(size.QuadPart, saved.size());
    persist->Release();
  }
}

TEST_F(PersistenceTest, DamagedStreamIsRefusedAndChangesNothing) {
  const Bytes viewer = {0x01, 0x00, 0x01, 0x00, 0x00, 0x00, 0x02, 0x44, 0x3A};
  std::vector<std::pair<std::string, Bytes>> damaged;
  // Every shorter prefix of the viewer's form, from 0 to 8 bytes, including the empty stream.
  for (size_t cut = 0; cut < viewer.size(); ++cut) {
    damaged.push_back(
        {"cut at " + std::to_string(cut), Bytes(viewer.begin(), viewer.begin() + long(cut))});
  }
  damaged.push_back({"length 5 of 2", {0x01, 0x00, 0x01, 0x00, 0x00, 0x00, 0x05, 0x44, 0x3A}});
  // The 16-bit length reads as 0x100, which is 256, yet only one byte of text follows.
  damaged.push_back(
      {"16-bit length", {0x01, 0x00, 0x01, 0x00, 0x00, 0x00, 0xFF, 0x00, 0x01, 0x44}});
  // The 32-bit length reads as 0x7FFFFFFF, yet only one byte of text follows.
  damaged.push_back(
      {"32-bit length",
       {0x01, 0x00, 0x01, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F, 0x44}});
  // The whole check runs once with the modified flag clear and once with it set. A refused load
  // must leave the flag as it was, along with Unit, Disk and the extent.
  for (bool modified : {false, true}) {
    hold(2, "E:");
    ASSERT_EQ(set_extent_pixels(object(), 100, 50), S_OK);
    const SIZEL size = extent(object());
    ctrl_->SetModifiedFlag(modified);
    for (const auto& [name, bytes] : damaged) {
      HRESULT hr = load_stream(object(), bytes);
      EXPECT_TRUE(FAILED(hr)) << name;
      EXPECT_EQ(ctrl_->m_unit, 2) << name;
      EXPECT_EQ(ctrl_->m_disk.str(), "E:") << name;
      EXPECT_EQ(is_dirty(object()), modified) << name;
      EXPECT_EQ(extent(object()).cx, size.cx) << name;
      EXPECT_EQ(extent(object()).cy, size.cy) << name;
    }
  }
}

TEST_F(PersistenceTest, ModifiedFlagFollowsPutsAndSavesButNotResizes) {
  ASSERT_EQ(init_new(object()), S_OK);
  EXPECT_FALSE(is_dirty(object()));
  ASSERT_EQ(set_extent_pixels(object(), 100, 50), S_OK);
  EXPECT_FALSE(is_dirty(object())) << "after a resize";

  // An i2 of 1 is the kilobyte unit.
  Variant kilobytes = Variant::i2(1);
  ASSERT_EQ(put(ctrl_, 1, kilobytes.v).hr, S_OK);
  EXPECT_TRUE(is_dirty(object())) << "after a put";
  ASSERT_EQ(set_extent_pixels(object(), 27, 27), S_OK);
  EXPECT_TRUE(is_dirty(object())) << "after a resize of a modified control";

  HRESULT hr;
  // A save that passes FALSE for clearing leaves the modified flag set; passing TRUE clears it.
  save_stream(object(), FALSE, &hr);
  ASSERT_EQ(hr, S_OK);
  EXPECT_TRUE(is_dirty(object())) << "after a save that keeps the flag";
  save_stream(object(), TRUE, &hr);
  ASSERT_EQ(hr, S_OK);
  EXPECT_FALSE(is_dirty(object())) << "after a save that clears it";

  ASSERT_EQ(put(ctrl_, 1, kilobytes.v).hr, S_OK);
  // A load replaces the values and leaves the control unmodified, even right after a put.
  hold(0, "D:");
  EXPECT_FALSE(is_dirty(object())) << "after a load";
}

TEST_F(PersistenceTest, PropertyBagTakesDefaultsForMissingProperties) {
  struct Case {
    const char* name;
    std::vector<std::pair<const char*, const char*>> stored;
    SHORT unit;
    const char* disk;
  };
  const Case cases[] = {
      {"all", {{"MajorVer", "1"}, {"MinorVer", "1"}, {"Unit", "2"}, {"Disk", "E:"}}, 2, "E:"},
      {"no Unit", {{"MajorVer", "1"}, {"MinorVer", "1"}, {"Disk", "E:"}}, 0, "E:"},
      {"no Disk", {{"MajorVer", "1"}, {"MinorVer", "1"}, {"Unit", "1"}}, 1, "C:"},
      {"no versions", {{"Unit", "9"}, {"Disk", "Q"}}, 9, "Q"},
      {"empty", {}, 0, "C:"},
      {"Unit not a number", {{"Unit", "many"}, {"Disk", "E:"}}, 0, "E:"},
  };
  for (const Case& c : cases) {
    // Unit 1 and Disk "F:" are loaded first, so a default taken from the bag can be told apart
    // from a value kept from before.
    hold(1, "F:");
    MemoryPropertyBag bag;
    for (const auto& [name, value] : c.stored) bag.set_text(name, value);
    IPersistPropertyBag* persist = nullptr;
    ASSERT_EQ(ctrl_->QueryInterface(IID_IPersistPropertyBag, reinterpret_cast<void**>(&persist)),
              S_OK);
    EXPECT_EQ(persist->Load(&bag, nullptr), S_OK) << c.name;
    EXPECT_EQ(ctrl_->m_unit, c.unit) << c.name;
    EXPECT_EQ(ctrl_->m_disk.str(), c.disk) << c.name;

    MemoryPropertyBag saved;
    // The save writes all four properties whatever the bag held, with versions 1 and 1 and the
    // values the load produced.
    EXPECT_EQ(persist->Save(&saved, TRUE, TRUE), S_OK);
    EXPECT_EQ(saved.text("MajorVer"), "1");
    EXPECT_EQ(saved.text("MinorVer"), "1");
    EXPECT_EQ(saved.text("Unit"), std::to_string(c.unit));
    EXPECT_EQ(saved.text("Disk"), c.disk);
    persist->Release();
  }
}

TEST_F(PersistenceTest, ClassIdIsTheControlsThroughEveryInterface) {
  // GetClassID must give the control's class through IPersist and through both persistence
  // interfaces.
  for (const IID* iid : {&IID_IPersist, &IID_IPersistStreamInit, &IID_IPersistPropertyBag}) {
    IPersist* persist = nullptr;
    ASSERT_EQ(ctrl_->QueryInterface(*iid, reinterpret_cast<void**>(&persist)), S_OK);
    CLSID clsid{};
    EXPECT_EQ(persist->GetClassID(&clsid), S_OK);
    EXPECT_EQ(clsid, CLSID_Probix);
    persist->Release();
  }
}

}  // namespace
