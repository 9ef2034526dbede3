// Memory running out at each allocation of an operation in turn: the operation fails with its
// out-of-memory result and keeps nothing it was given, or succeeds.
#include <gtest/gtest.h>

#include "allocation_limit.h"
#include "property_sink.h"
#include "qxprobix_ctrl.h"
#include "system/global_memory.h"
#include "test_support.h"

namespace {

using probix::testing::AllocationLimit;
using probix::testing::RecordingSink;
using probix::testing::ScopedMachine;

constexpr long kEnough = 64;  // more allocations than either operation makes

// Each pass allows one more allocation than the last, and the first pass whose Advise succeeds
// ends the loop. Every failed pass must return E_OUTOFMEMORY, leave the cookie at 0 and give back
// the reference it took on the sink.
TEST(OutOfMemory, AdviseThatCannotListItsSinkKeepsNoReferenceToIt) {
  ScopedMachine machine("{}");
  auto* ctrl = new CQXProbixCtrl;
  IConnectionPointContainer* container = nullptr;
  ASSERT_EQ(
      ctrl->QueryInterface(IID_IConnectionPointContainer, reinterpret_cast<void**>(&container)),
      S_OK);
  IConnectionPoint* point = nullptr;
  ASSERT_EQ(container->FindConnectionPoint(IID_IPropertyNotifySink, &point), S_OK);
  RecordingSink sink;
  long allowed = 0;
  for (; allowed < kEnough; ++allowed) {
    DWORD cookie = 0;
    HRESULT hr;
    {
      AllocationLimit limit(allowed);
      hr = point->Advise(&sink, &cookie);
    }
    if (SUCCEEDED(hr)) {
      // A successful connection holds one reference on the sink in addition to the count of 1 it
      // has when unconnected.
      EXPECT_EQ(sink.refs, 2u);
      EXPECT_EQ(point->Unadvise(cookie), S_OK);
      break;
    }
    EXPECT_EQ(hr, E_OUTOFMEMORY) << allowed;
    EXPECT_EQ(cookie, 0u) << allowed;
    EXPECT_EQ(sink.refs, 1u) << allowed;
  }
  // A pass that succeeded with no allocations allowed would mean the limit never came into play.
  EXPECT_GT(allowed, 0);  // the first try did run out
  EXPECT_LT(allowed, kEnough);
  EXPECT_EQ(sink.refs, 1u);
  point->Release();
  container->Release();
  ctrl->Release();
}

// For each flag, every failed GlobalAlloc must set ERROR_NOT_ENOUGH_MEMORY and leave the block
// count unchanged. The first success adds exactly one block, and freeing it returns null.
TEST(OutOfMemory, GlobalAllocThatCannotRecordItsBlockFreesIt) {
  ScopedMachine machine("{}");
  for (UINT flags : {UINT{GMEM_FIXED}, UINT{GMEM_MOVEABLE}}) {
    const size_t before = probix::global_memory_block_count();
    long allowed = 0;
    for (; allowed < kEnough; ++allowed) {
      HGLOBAL block;
      {
        AllocationLimit limit(allowed);
        block = GlobalAlloc(flags, 16);
      }
      if (block) {
        EXPECT_EQ(probix::global_memory_block_count(), before + 1);
        EXPECT_EQ(GlobalFree(block), nullptr);
        break;
      }
      EXPECT_EQ(GetLastError(), DWORD{ERROR_NOT_ENOUGH_MEMORY}) << allowed;
      EXPECT_EQ(probix::global_memory_block_count(), before) << allowed;
    }
    EXPECT_GT(allowed, 0) << flags;
    EXPECT_LT(allowed, kEnough) << flags;
  }
}

}  // namespace
