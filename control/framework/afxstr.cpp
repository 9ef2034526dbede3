/*
 * Implements ASCII case mapping and BSTR copying for CString, and the storage growth of
 * CStringArray, which reserves capacity in steps before it resizes.
 */
#include "afxstr.h"

#include <new>

#include "probix/ascii.h"
#include "probix/seam/text.h"

void CString::MakeUpper() {
  for (char& c : text_) c = probix::ascii_upper(c);
}

void CString::MakeLower() {
  for (char& c : text_) c = probix::ascii_lower(c);
}

BSTR CString::AllocSysString() const {
  BSTR result = probix::bstr_from_utf8(text_);
  // A null BSTR is taken to mean allocation failed.
  if (!result) throw std::bad_alloc();
  return result;
}

void CStringArray::reserve_for(size_t count) {
  if (count <= items_.capacity()) return;
  // Growing to 17 items with grow_by_ 0 and 16 items held gives a step of 16 / 8 + 4 = 6, so 22
  // slots are reserved.
  size_t step = grow_by_ > 0 ? static_cast<size_t>(grow_by_) : items_.size() / 8 + 4;
  items_.reserve(count + step - 1);
}

void CStringArray::SetSize(int new_size, int grow_by) {
  if (grow_by >= 0) grow_by_ = grow_by;
  size_t size = new_size > 0 ? static_cast<size_t>(new_size) : 0;
  reserve_for(size);
  items_.resize(size);
}

void CStringArray::SetAtGrow(int index, const char* text) {
  // A negative index is ignored without any error.
  if (index < 0) return;
  size_t i = static_cast<size_t>(index);
  if (i >= items_.size()) {
    reserve_for(i + 1);
    items_.resize(i + 1);
  }
  items_[i] = text;
}

int CStringArray::Add(const char* text) {
  int index = GetSize();
  SetAtGrow(index, text);
  return index;
}
