// The framework's COM edge: the exception boundary's mapping, and nested interfaces forwarding
// to their outer object.
#include <gtest/gtest.h>

#include <functional>
#include <new>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>

#include "afxcom.h"
#include "olectl.h"
#include "probix/seam/text.h"

namespace {

// A CObject with its own runtime class record. Under Invoke, an automation error takes its source
// name from this class, so the EXCEPINFO test expects "Raiser" in bstrSource.
class Raiser : public CObject {
 public:
  static const CRuntimeClass classRaiser;
  const CRuntimeClass* GetRuntimeClass() const override { return &classRaiser; }
};
const CRuntimeClass Raiser::classRaiser = {"Raiser", static_cast<int>(sizeof(Raiser)),
                                           &CObject::classCObject, nullptr};

// Each case throws one kind of exception and gives two expected results: one from guarded alone
// and one from guarded with an InvokeContext. Only COleDispatchException differs between the two.
// Alone it yields its own code, except that a success code such as S_FALSE turns into
// E_UNEXPECTED, so a throw never reads as success. With a context it always yields
// DISP_E_EXCEPTION.
TEST(ComBoundary, MapsEachExceptionToOneResult) {
  struct Case {
    const char* what;
    std::function<void()> raise;
    HRESULT outside_invoke, under_invoke;
  };
  const Case cases[] = {
      {"out of memory", [] { throw std::bad_alloc(); }, E_OUTOFMEMORY, E_OUTOFMEMORY},
      {"member this build lacks", [] { throw MemberNotAvailable(); }, DISP_E_MEMBERNOTFOUND,
       DISP_E_MEMBERNOTFOUND},
      {"automation error", [] { throw COleDispatchException(CTL_E_SETNOTSUPPORTED, "read-only"); },
       CTL_E_SETNOTSUPPORTED, DISP_E_EXCEPTION},
      {"automation error with a success code", [] { throw COleDispatchException(S_FALSE, ""); },
       E_UNEXPECTED, DISP_E_EXCEPTION},
      {"platform error",
       [] {
         // A std::system_error is mapped like logic_error and a thrown int: only bad_alloc and the
         // two framework exceptions have codes of their own.
         throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
       },
       E_UNEXPECTED, E_UNEXPECTED},
      {"logic error", [] { throw std::logic_error("x"); }, E_UNEXPECTED, E_UNEXPECTED},
      {"not an exception class", [] { throw 7; }, E_UNEXPECTED, E_UNEXPECTED},
  };
  const Raiser raiser;
  for (const Case& c : cases) {
    EXPECT_EQ(afx::guarded(c.raise), c.outside_invoke) << c.what;
    // The context carries no EXCEPINFO, yet the result still becomes DISP_E_EXCEPTION. The mapping
    // depends on a context being present, not on having somewhere to write the details.
    const afx::InvokeContext without_excepinfo{raiser, nullptr};
    EXPECT_EQ(afx::guarded(c.raise, &without_excepinfo), c.under_invoke) << c.what;
  }
}

// A body that returns an HRESULT has it passed through unchanged, success and failure codes alike.
// A void body yields S_OK.
TEST(ComBoundary, PassesResultsThroughUnchanged) {
  for (HRESULT hr : {S_OK, S_FALSE, E_FAIL, DISP_E_BADINDEX}) {
    EXPECT_EQ(afx::guarded([hr] { return hr; }), hr);
  }
  bool ran = false;
  EXPECT_EQ(afx::guarded([&] { ran = true; }), S_OK);
  EXPECT_TRUE(ran);
}

// An object that belongs to the thread that made it, as a control does.
struct ThreadOwned {
  // The owner is captured when the object is constructed, so the thread that builds it is the only
  // one whose calls pass.
  std::thread::id owner = std::this_thread::get_id();
  bool OnOwnerThread() const { return std::this_thread::get_id() == owner; }
};

TEST(ComBoundary, RefusesACallFromAnotherThreadBeforeTheBodyRuns) {
  const ThreadOwned object;
  int runs = 0;
  HRESULT elsewhere = S_OK;
  // The call runs on a second thread that is joined before the checks, so `elsewhere` and `runs`
  // are read only after that thread has finished. `runs` staying 0 proves the body never started.
  std::thread([&] { elsewhere = afx::guarded(object, [&] { ++runs; }); }).join();
  EXPECT_EQ(elsewhere, RPC_E_WRONG_THREAD);
  EXPECT_EQ(runs, 0);

  // On the owner thread the object form behaves as plain guarded: void gives S_OK, returned codes
  // pass, exceptions map, and a context still turns automation errors into DISP_E_EXCEPTION.
  EXPECT_EQ(afx::guarded(object, [&] { ++runs; }), S_OK);
  EXPECT_EQ(runs, 1);
  EXPECT_EQ(afx::guarded(object, [] { return S_FALSE; }), S_FALSE);
  EXPECT_EQ(afx::guarded(object, [] { throw std::bad_alloc(); }), E_OUTOFMEMORY);
  const Raiser raiser;
  const afx::InvokeContext context{raiser, nullptr};
  EXPECT_EQ(afx::guarded(
                object, [] { throw COleDispatchException(CTL_E_SETNOTSUPPORTED, ""); }, &context),
            DISP_E_EXCEPTION);
}

TEST(ComBoundary, AutomationErrorUnderInvokeFillsTheCallersExcepinfo) {
  const Raiser raiser;
  EXCEPINFO excep;
  excep.wCode = 1;  // whatever the caller left there is overwritten
  const afx::InvokeContext context{raiser, &excep};
  EXPECT_EQ(afx::guarded([] { throw COleDispatchException(CTL_E_SETNOTSUPPORTED, "Read-only."); },
                         &context),
            DISP_E_EXCEPTION);
  EXPECT_EQ(excep.scode, CTL_E_SETNOTSUPPORTED);
  EXPECT_EQ(excep.wCode, 0);
  // The source is the runtime class name of the context's object, and the description is the
  // exception's text.
  EXPECT_EQ(probix::utf8_from_bstr(excep.bstrSource), "Raiser");
  EXPECT_EQ(probix::utf8_from_bstr(excep.bstrDescription), "Read-only.");
  // Both BSTRs belong to the caller once guarded has filled them, so the test frees them.
  SysFreeString(excep.bstrSource);
  SysFreeString(excep.bstrDescription);
}

// An outer object that counts what reaches it.
struct Outer {
  // Always answers with itself and records the IID, so the test can see that a query made through
  // the nested interface reached this object.
  HRESULT QueryInterface(REFIID riid, void** ppv) {
    ++queries;
    asked = riid;
    *ppv = this;
    return S_OK;
  }
  ULONG AddRef() { return ++refs; }
  // Only counts down and never deletes, because the Outer lives on the test's stack.
  ULONG Release() { return --refs; }
  int queries = 0;
  IID asked = IID_NULL;
  ULONG refs = 1;
};

// NestedInterface supplies the IUnknown methods. The two IClassFactory methods return codes that
// appear nowhere else, so a call that lands in the wrong vtable slot would show.
class Nested : public afx::NestedInterface<Outer, IClassFactory> {
 public:
  using NestedInterface::NestedInterface;
  HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown*, REFIID, void**) override { return E_FAIL; }
  HRESULT STDMETHODCALLTYPE LockServer(BOOL) override { return S_FALSE; }
};

TEST(NestedInterface, ForwardsIUnknownToItsOuterObjectThroughTheInterface) {
  Outer outer;
  Nested nested(outer);
  IClassFactory* face = &nested;  // called as a container calls it, through the vtable
  // refs starts at 1, so the first forwarded AddRef returns 2.
  EXPECT_EQ(face->AddRef(), 2u);
  EXPECT_EQ(face->AddRef(), 3u);
  EXPECT_EQ(face->Release(), 2u);
  EXPECT_EQ(outer.refs, 2u);
  void* found = nullptr;
  EXPECT_EQ(face->QueryInterface(IID_IClassFactory, &found), S_OK);
  EXPECT_EQ(found, &outer);
  EXPECT_EQ(outer.queries, 1);
  EXPECT_EQ(outer.asked, IID_IClassFactory);
  // The interface's own methods keep their places after IUnknown's.
  EXPECT_EQ(face->LockServer(TRUE), S_FALSE);
  EXPECT_EQ(face->CreateInstance(nullptr, IID_IUnknown, &found), E_FAIL);
  // No reference count or other state of its own: the nested object's IUnknown can only work by
  // reaching the outer object.
  static_assert(sizeof(Nested) == sizeof(IClassFactory) + sizeof(Outer*),
                "a vtable pointer and the outer object, nothing more");
}

}  // namespace
