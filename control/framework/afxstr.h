// CString and CStringArray: the framework's 8-bit text and list of texts.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "oleauto.h"

class CString {
 public:
  CString() = default;
  CString(const char* text) : text_(text ? text : "") {}  // NOLINT: converts like the original
  CString(const char* text, int length) : text_(text, static_cast<size_t>(length)) {}
  CString(std::string_view text) : text_(text) {}  // NOLINT

  int GetLength() const { return static_cast<int>(text_.size()); }
  bool IsEmpty() const { return text_.empty(); }
  void Empty() { text_.clear(); }
  char GetAt(int index) const { return text_[static_cast<size_t>(index)]; }
  char operator[](int index) const { return GetAt(index); }
  operator const char*() const { return text_.c_str(); }  // NOLINT: LPCTSTR conversion

  CString& operator=(const char* text) {
    text_.assign(text ? text : "");
    return *this;
  }
  CString& operator+=(const char* text) {
    text_.append(text ? text : "");
    return *this;
  }
  CString& operator+=(char c) {
    text_.push_back(c);
    return *this;
  }
  friend bool operator==(const CString& a, const CString& b) { return a.text_ == b.text_; }
  friend bool operator==(const CString& a, const char* b) { return a.text_ == (b ? b : ""); }

  // ASCII letters only, as the framework's own case mapping does for these texts.
  void MakeUpper();
  void MakeLower();

  // A new automation string holding this text; the caller owns it. Throws std::bad_alloc when
  // memory runs out, which the dispatcher reports as E_OUTOFMEMORY.
  BSTR AllocSysString() const;

  const std::string& str() const { return text_; }

 private:
  std::string text_;
};

class CStringArray {
 public:
  // Sets the size, and the step by which the storage grows when the list outgrows it.
  void SetSize(int new_size, int grow_by = -1);
  int GetSize() const { return static_cast<int>(items_.size()); }
  int GetUpperBound() const { return GetSize() - 1; }
  const CString& GetAt(int index) const { return items_[static_cast<size_t>(index)]; }
  void SetAtGrow(int index, const char* text);
  int Add(const char* text);
  void RemoveAll() { items_.clear(); }

 private:
  void reserve_for(size_t count);
  std::vector<CString> items_;
  int grow_by_ = 0;
};
