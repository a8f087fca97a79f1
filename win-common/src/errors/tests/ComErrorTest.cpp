/*
 * Checks which text wins for a COM failure: a non-empty description from the error object, else
 * the system's message. Descriptions come from real error objects built by MakeErrorInfo.
 */
#include <gtest/gtest.h>

#include <winsim/com.h>
#include <winsim/testing/machine_test.h>

#include "errors/ComError.h"

namespace {

using ComErrorTest = winsim::testing::MachineTest;

// An error object with `description`, as a failing COM call leaves it.
IErrorInfo* MakeErrorInfo(const wchar_t* description) {
  ICreateErrorInfo* create = nullptr;
  EXPECT_EQ(CreateErrorInfo(&create), S_OK);
  create->SetDescription(const_cast<LPOLESTR>(description));
  IErrorInfo* info = nullptr;
  create->QueryInterface(IID_IErrorInfo, reinterpret_cast<void**>(&info));
  // Drops the creating reference; the one from QueryInterface goes to the caller, and _com_error
  // takes it over.
  create->Release();
  return info;
}

TEST_F(ComErrorTest, WithoutErrorObjectTheSystemMessage) {
  std::wstring text = L"unchanged";
  EXPECT_TRUE(WinCommon::GetComErrorText(_com_error(E_FAIL), text));
  EXPECT_EQ(text, L"Unspecified error");
  EXPECT_EQ(WinCommon::GetComErrorTextUtf8(_com_error(E_ACCESSDENIED)), "Access is denied.");
}

TEST_F(ComErrorTest, DescriptionOfTheErrorObjectComesFirst) {
  const _com_error withText(E_FAIL, MakeErrorInfo(L"Die Aufgabe ist ung\u00FCltig"));
  std::wstring wide;
  EXPECT_TRUE(WinCommon::GetComErrorText(withText, wide));
  EXPECT_EQ(wide, L"Die Aufgabe ist ung\u00FCltig");
  std::string narrow;
  EXPECT_TRUE(WinCommon::GetComErrorTextUtf8(withText, narrow));
  // The single character U+00FC becomes the two bytes C3 BC.
  EXPECT_EQ(narrow, "Die Aufgabe ist ung\xC3\xBCltig");

  // An empty description counts as none. The wide text still holds the earlier description, so the
  // check also proves it is replaced.
  const _com_error emptyDescription(E_FAIL, MakeErrorInfo(L""));
  EXPECT_TRUE(WinCommon::GetComErrorText(emptyDescription, wide));
  EXPECT_EQ(wide, L"Unspecified error");
}

TEST_F(ComErrorTest, MessageOfAnUnknownCode) {
  std::wstring text;
  // A code without a system message still succeeds, because _com_error makes up a text from the
  // number.
  EXPECT_TRUE(WinCommon::GetComErrorMessage(_com_error(static_cast<HRESULT>(0x8007FFF0)), text));
  EXPECT_EQ(text, L"Unknown error 0x8007FFF0");
}

}  // namespace
