#include "pkg/platform/serial_ports.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "pkg/testing/matchers.h"

namespace platform {
namespace {

using test::IsOk;

constexpr const wchar_t* kKeyPath = L"HARDWARE\\DEVICEMAP\\SERIALCOMM";

struct SavedValue {
  std::wstring name;
  DWORD type;
  std::vector<BYTE> data;
};

// Every value of the key, in enumeration order.
std::vector<SavedValue> ReadValues(HKEY key) {
  std::vector<SavedValue> values;
  for (DWORD i = 0;; ++i) {
    wchar_t name[512];
    DWORD name_len = 512;
    BYTE data[4096];
    DWORD size = sizeof data;
    DWORD type = 0;
    if (::RegEnumValueW(key, i, name, &name_len, nullptr, &type, data, &size) != ERROR_SUCCESS) break;
    values.push_back({std::wstring(name, name_len), type, std::vector<BYTE>(data, data + size)});
  }
  return values;
}

// The key holds only the values each test sets; what a Wine prefix put there (COM1,
// linked to the host's first serial device) is put back afterwards.
class SerialCommTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(Open(), ERROR_SUCCESS);
    saved_ = ReadValues(key_);
    Clear();
  }
  void TearDown() override {
    if (key_ == nullptr) {
      ASSERT_EQ(Open(), ERROR_SUCCESS);
    }
    Clear();
    for (const SavedValue& v : saved_) {
      ::RegSetValueExW(key_, v.name.c_str(), 0, v.type, v.data.data(), static_cast<DWORD>(v.data.size()));
    }
    ::RegCloseKey(key_);
  }

  LSTATUS Open() {
    return ::RegCreateKeyExW(HKEY_LOCAL_MACHINE, kKeyPath, 0, nullptr, REG_OPTION_VOLATILE, KEY_ALL_ACCESS, nullptr,
                             &key_, nullptr);
  }
  void Clear() {
    for (const SavedValue& v : ReadValues(key_)) ::RegDeleteValueW(key_, v.name.c_str());
    ASSERT_TRUE(ReadValues(key_).empty());
  }
  void SetString(const wchar_t* name, std::wstring text, DWORD type = REG_SZ, bool with_nul = true) {
    const size_t bytes = (text.size() + (with_nul ? 1 : 0)) * sizeof(wchar_t);
    ASSERT_EQ(::RegSetValueExW(key_, name, 0, type, reinterpret_cast<const BYTE*>(text.c_str()),
                               static_cast<DWORD>(bytes)),
              ERROR_SUCCESS);
  }
  void SetBytes(const wchar_t* name, DWORD type, std::vector<BYTE> data) {
    ASSERT_EQ(::RegSetValueExW(key_, name, 0, type, data.data(), static_cast<DWORD>(data.size())), ERROR_SUCCESS);
  }

  HKEY key_ = nullptr;
  std::vector<SavedValue> saved_;
};

// Value names in ascending order, so that creation order and name order agree (Windows
// enumerates in creation order, Wine by name); the port names are in neither order.
TEST_F(SerialCommTest, ListsTheStringValuesInEnumerationOrder) {
  SetString(L"\\Device\\A0", L"COM3");
  SetString(L"\\Device\\A1", L"");                          // empty: left out
  SetBytes(L"\\Device\\A2", REG_DWORD, {5, 0, 0, 0});      // not a string: left out
  SetString(L"\\Device\\A3", L"COM1");
  SetString(L"\\Device\\A4", L"COM12", REG_SZ, false);      // stored without its final NUL
  SetBytes(L"\\Device\\A5", REG_BINARY, {'C', 0, 'O', 0});  // not a string: left out
  SetString(L"\\Device\\A6", L"com4");                      // as stored, not upper-cased
  SetString(L"\\Device\\A7", L"COM\x0416");                 // UTF-16 to UTF-8

  auto ports = ListSerialPorts();
  ASSERT_THAT(ports, IsOk());
  EXPECT_EQ(ports.value, (std::vector<std::string>{"COM3", "COM1", "COM12", "com4", "COM\xD0\x96"}));
}

TEST_F(SerialCommTest, NoValuesAndNoKeyMeanNoPorts) {
  auto none = ListSerialPorts();
  ASSERT_THAT(none, IsOk());
  EXPECT_TRUE(none.value.empty());

  ::RegCloseKey(key_);
  key_ = nullptr;
  ASSERT_EQ(::RegDeleteKeyW(HKEY_LOCAL_MACHINE, kKeyPath), ERROR_SUCCESS);
  auto missing = ListSerialPorts();
  EXPECT_THAT(missing, IsOk());
  EXPECT_TRUE(missing.value.empty());
}

}  // namespace
}  // namespace platform
