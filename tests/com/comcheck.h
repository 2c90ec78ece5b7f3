// Shared pieces of the comcheck program.
#pragma once

#include <windows.h>
#include <oaidl.h>

#include <string>

namespace comcheck {

extern int failures;
void Check(bool ok, const std::string& name, const std::string& detail);
void CheckHr(HRESULT got, HRESULT want, const std::string& name);
std::string Hex(HRESULT hr);

DISPID IdOf(IDispatch* d, const wchar_t* name, HRESULT* hr);
HRESULT Put(IDispatch* d, const wchar_t* name, VARIANT value, bool named);
HRESULT Get(IDispatch* d, const wchar_t* name, VARIANT* out);
HRESULT Call(IDispatch* d, const wchar_t* name, std::wstring* description);
VARIANT I4(LONG v);
VARIANT I8(LONGLONG v);
VARIANT Bool(VARIANT_BOOL v);

// comcheck raw STEP...: see raw.cpp.
int Raw(int argc, wchar_t** argv);
// comcheck collect ...: the collector's own register access against a register.
int Collect(int argc, wchar_t** argv);

}  // namespace comcheck
