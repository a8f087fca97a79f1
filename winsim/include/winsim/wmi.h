// WMI: the locator (CLSID_WbemLocator, created with CoCreateInstance), the
// "ROOT\CIMV2" namespace and WQL queries of the form
//   SELECT * | prop[, prop...] FROM class [WHERE prop = value [AND prop = value ...]]
// (keywords, class and property names and text values compared without regard
// to case; values are numbers or quoted text).
//
// Classes:
//   Win32_Process               ProcessId, ParentProcessId, Name, ExecutablePath, CommandLine
//                               (the machine's process table; the path and command line of an
//                               elevated process are null for a caller that is not elevated)
//   Win32_BaseBoard             SerialNumber, Product, Manufacturer, Version
//   Win32_ComputerSystemProduct UUID, IdentifyingNumber, Name, Vendor
// The hardware identity comes from machine.json, "/hardware/baseBoard" and
// "/hardware/systemProduct" with members named like the properties in lower
// camel case ("serialNumber", "uuid", ...); a JSON null makes the property
// null (a machine that does not report it); absent members keep the defaults.
#pragma once

#include <winsim/com.h>

using CIMTYPE = LONG;
inline constexpr CIMTYPE CIM_EMPTY = 0;
inline constexpr CIMTYPE CIM_SINT32 = 3;
inline constexpr CIMTYPE CIM_STRING = 8;
inline constexpr CIMTYPE CIM_UINT32 = 19;

inline constexpr LONG WBEM_FLAG_RETURN_IMMEDIATELY = 0x10;
inline constexpr LONG WBEM_FLAG_FORWARD_ONLY = 0x20;
inline constexpr LONG WBEM_FLAG_CONNECT_USE_MAX_WAIT = 0x80;
inline constexpr LONG WBEM_INFINITE = static_cast<LONG>(0xFFFFFFFF);
inline constexpr LONG WBEM_NO_WAIT = 0;

inline constexpr HRESULT WBEM_S_TIMEDOUT = 0x40004;
inline constexpr HRESULT WBEM_E_INVALID_PARAMETER = static_cast<HRESULT>(0x80041008);
inline constexpr HRESULT WBEM_E_TRANSPORT_FAILURE = static_cast<HRESULT>(0x80041015);
inline constexpr HRESULT WBEM_E_INVALID_QUERY_TYPE = static_cast<HRESULT>(0x80041018);

struct IWbemContext;
struct IWbemClassObject;
struct IEnumWbemClassObject;
struct IWbemServices;

struct IWbemClassObject : IUnknown {
  // The property's value (VT_NULL when the object has no value for it);
  // WBEM_E_NOT_FOUND for a property the object does not have.
  virtual HRESULT Get(LPCWSTR name, LONG flags, VARIANT* value, CIMTYPE* type, LONG* flavor) = 0;

 protected:
  ~IWbemClassObject() = default;
};

struct IEnumWbemClassObject : IUnknown {
  virtual HRESULT Reset() = 0;
  // WBEM_S_NO_ERROR when `count` objects came back, WBEM_S_FALSE when fewer.
  virtual HRESULT Next(LONG timeout, ULONG count, IWbemClassObject** objects, ULONG* returned) = 0;

 protected:
  ~IEnumWbemClassObject() = default;
};

struct IWbemServices : IUnknown {
  virtual HRESULT ExecQuery(const BSTR queryLanguage, const BSTR query, LONG flags, IWbemContext* context,
                            IEnumWbemClassObject** result) = 0;

 protected:
  ~IWbemServices() = default;
};

struct IWbemLocator : IUnknown {
  // The namespace of the local machine ("ROOT\CIMV2", optionally after
  // "\\.\" or "\\<computer name>\"); the credentials of the caller are used.
  virtual HRESULT ConnectServer(const BSTR networkResource, const BSTR user, const BSTR password,
                                const BSTR locale, LONG securityFlags, const BSTR authority,
                                IWbemContext* context, IWbemServices** services) = 0;

 protected:
  ~IWbemLocator() = default;
};

inline constexpr CLSID CLSID_WbemLocator{
    0x4590F811, 0x1D3A, 0x11D0, {0x89, 0x1F, 0x00, 0xAA, 0x00, 0x4B, 0x2E, 0x24}};
inline constexpr IID IID_IWbemLocator{
    0xDC12A687, 0x737F, 0x11CF, {0x88, 0x4D, 0x00, 0xAA, 0x00, 0x4B, 0x2E, 0x24}};
inline constexpr IID IID_IWbemServices{
    0x9556DC99, 0x828C, 0x11CF, {0xA3, 0x7E, 0x00, 0xAA, 0x00, 0x32, 0x40, 0xC7}};
inline constexpr IID IID_IEnumWbemClassObject{
    0x027947E1, 0xD731, 0x11CE, {0xA3, 0x57, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01}};
inline constexpr IID IID_IWbemClassObject{
    0xDC12A681, 0x737F, 0x11CF, {0x88, 0x4D, 0x00, 0xAA, 0x00, 0x4B, 0x2E, 0x24}};

WINSIM_COM_INTERFACE(IWbemLocator, IUnknown, IID_IWbemLocator);
WINSIM_COM_INTERFACE(IWbemServices, IUnknown, IID_IWbemServices);
WINSIM_COM_INTERFACE(IEnumWbemClassObject, IUnknown, IID_IEnumWbemClassObject);
WINSIM_COM_INTERFACE(IWbemClassObject, IUnknown, IID_IWbemClassObject);
