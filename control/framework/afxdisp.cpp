/*
 * Defines the run-time class records of CObject and CCmdTarget, with CCmdTarget's record naming
 * CObject's as its base. It also implements the two CRuntimeClass operations: making an object
 * through the stored creation function, and walking the base chain.
 */
#include "afxdisp.h"

#include "afxcom.h"

const CRuntimeClass CObject::classCObject = {"CObject", static_cast<int>(sizeof(CObject)), nullptr,
                                             nullptr};
const CRuntimeClass* CObject::GetRuntimeClass() const {
  return &classCObject;
}

const CRuntimeClass CCmdTarget::classCCmdTarget = {
    "CCmdTarget", static_cast<int>(sizeof(CCmdTarget)), &CObject::classCObject, nullptr};
const CRuntimeClass* CCmdTarget::GetRuntimeClass() const {
  return &classCCmdTarget;
}

CObject* CRuntimeClass::CreateObject() const {
  if (!m_pfnCreateObject) return nullptr;
  CObject* object = nullptr;
  // The result of afx::guarded is discarded, and object stays null unless the creation function
  // returns a value.
  static_cast<void>(afx::guarded([&] { object = m_pfnCreateObject(); }));
  return object;
}

bool CRuntimeClass::IsDerivedFrom(const CRuntimeClass* base) const {
  // The walk starts at this class itself, so a class counts as derived from itself. It stops at a
  // record with a null m_pBaseClass, such as CObject's.
  for (const CRuntimeClass* c = this; c; c = c->m_pBaseClass) {
    if (c == base) return true;
  }
  return false;
}
