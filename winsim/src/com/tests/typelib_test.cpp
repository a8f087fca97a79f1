// Type libraries from IDL text: type information, calls through the virtual
// function table, registration, and damaged text.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include <winsim/comdef.h>
#include <winsim/oleauto.h>
#include <winsim/registry.h>
#include <winsim/resource.h>
#include <winsim/testing/machine_test.h>
#include <winsim/text.h>

namespace {

namespace fs = std::filesystem;

// Feeds IDL text to the type library loader and checks what comes of it: attributes, names, calls,
// registry entries and error codes. SetUp writes the text below to a file on the simulated
// machine; the tests load it from there, from an executable's resource, or after replacing it with
// damaged text. The C++ ICalculator repeats what the text declares, and the two must stay in step,
// because ITypeInfo::Invoke calls through the object's function table as the text describes it.
// Calculator hands its IDispatch calls to that type information, so a call runs from Invoke
// through the description back into a C++ method.
constexpr char kIdl[] = R"(// The library of the tests.
import "oaidl.idl";
[object, uuid(0F3C6B1A-1111-4A2B-9C3D-000000000002), dual, oleautomation, nonextensible,
 helpstring("Calculator"), pointer_default(unique)]
interface ICalculator : IDispatch {
  [id(1), helpstring("Adds")] HRESULT Add([in] LONG a, [in] long b, [out, retval] LONG* sum);
  [id(2)] HRESULT Greet([in] BSTR name, [out, retval] BSTR* greeting);
  [id(3)] HRESULT Refuse([in] Mode mode);
  [id(4), propget] HRESULT Flag([out, retval] VARIANT_BOOL* value);
  /* a member without an id */
  HRESULT Nothing(void);
};
[uuid(0F3C6B1A-1111-4A2B-9C3D-000000000001), version(1.2), lcid(0x409), helpstring("Test Library")]
library TestLib {
  importlib("stdole2.tlb");
  typedef [public] enum { First = 0, Second, Fourth = 4 } Mode;
  interface ICalculator;
  [uuid(0F3C6B1A-1111-4A2B-9C3D-000000000003)]
  coclass Calculator { [default] interface ICalculator; };
};
)";

// The same GUIDs as in kIdl, told apart by the last byte: 1 is the library, 2 the interface, 3 the
// coclass.
constexpr GUID kLibId{0x0F3C6B1A, 0x1111, 0x4A2B, {0x9C, 0x3D, 0, 0, 0, 0, 0, 1}};
constexpr IID kCalculatorIid{0x0F3C6B1A, 0x1111, 0x4A2B, {0x9C, 0x3D, 0, 0, 0, 0, 0, 2}};
constexpr CLSID kCalculatorClass{0x0F3C6B1A, 0x1111, 0x4A2B, {0x9C, 0x3D, 0, 0, 0, 0, 0, 3}};

// Order and signatures have to follow kIdl. A method moved here but not there would be called in
// place of another, with the wrong arguments. The enum Mode of the text is a plain int on this
// side.
struct ICalculator : IDispatch {
  virtual HRESULT Add(LONG a, LONG b, LONG* sum) = 0;
  virtual HRESULT Greet(BSTR name, BSTR* greeting) = 0;
  virtual HRESULT Refuse(int mode) = 0;
  virtual HRESULT get_Flag(VARIANT_BOOL* value) = 0;
  virtual HRESULT Nothing() = 0;

 protected:
  ~ICalculator() = default;
};

}  // namespace

WINSIM_COM_INTERFACE(ICalculator, IDispatch, kCalculatorIid);

namespace {

// These define ITypeLibPtr and its like, smart pointers that release their interface when they go
// out of scope.
_COM_SMARTPTR_TYPEDEF(ITypeLib, IID_ITypeLib);
_COM_SMARTPTR_TYPEDEF(ITypeInfo, IID_ITypeInfo);
_COM_SMARTPTR_TYPEDEF(ICreateErrorInfo, IID_ICreateErrorInfo);

// A dual object whose IDispatch is its type information.
class Calculator final : public winsim::com::Object<ICalculator> {
 public:
  explicit Calculator(ITypeInfo* info) : info_(info) {}
  // No member of Mode has the value -1, so a test can tell that Refuse was reached and with which
  // argument.
  int lastMode = -1;
  int nothingCalls = 0;

  HRESULT Add(LONG a, LONG b, LONG* sum) override {
    *sum = a + b;
    return S_OK;
  }
  // The new BSTR belongs to the caller, which has to free it.
  HRESULT Greet(BSTR name, BSTR* greeting) override {
    *greeting = SysAllocString((L"Hello " + std::wstring(name)).c_str());
    return S_OK;
  }
  // Fails with a description as well as a code. The text is left in the thread's error object,
  // where ITypeInfo::Invoke picks it up for the caller's EXCEPINFO.
  HRESULT Refuse(int mode) override {
    lastMode = mode;
    ICreateErrorInfoPtr create;
    CreateErrorInfo(&create);
    create->SetDescription(const_cast<LPOLESTR>(L"refused"));
    IErrorInfoPtr info;
    // SetErrorInfo wants the reading side, IErrorInfo, of the object just filled through
    // ICreateErrorInfo.
    create->QueryInterface(IID_IErrorInfo, reinterpret_cast<void**>(&info));
    SetErrorInfo(0, info);
    return STG_E_INUSE;
  }
  HRESULT get_Flag(VARIANT_BOOL* value) override {
    *value = VARIANT_TRUE;
    return S_OK;
  }
  HRESULT Nothing() override {
    ++nothingCalls;
    return S_OK;
  }
  HRESULT GetTypeInfoCount(UINT* count) override {
    *count = 1;
    return S_OK;
  }
  HRESULT GetTypeInfo(UINT, LCID, ITypeInfo** info) override {
    // The caller releases what it gets, so it needs a reference of its own.
    info_->AddRef();
    *info = info_;
    return S_OK;
  }
  HRESULT GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID, DISPID* ids) override {
    return info_->GetIDsOfNames(names, count, ids);
  }
  HRESULT Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* params, VARIANT* result,
                 EXCEPINFO* exception, UINT* argError) override {
    // The object is passed as an untyped pointer, so the cast decides which function table is
    // used. It must be that of ICalculator, the interface that info_ describes.
    return info_->Invoke(static_cast<ICalculator*>(this), id, flags, params, result, exception, argError);
  }

 private:
  // Borrowed: the constructor adds no reference, so the type information has to outlive the
  // object. The Invoke test declares info before object, and locals are destroyed in reverse
  // order.
  ITypeInfo* info_;
};

class TypeLibTest : public winsim::testing::MachineTest {
 protected:
  void SetUp() override {
    // An override replaces the base version, so the base SetUp runs only because it is called
    // here.
    MachineTest::SetUp();
    WriteFile(kFile, kIdl);
  }

  static bool HasKey(HKEY root, const std::wstring& path) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(root, (L"Software\\Classes\\" + path).c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
      return false;
    RegCloseKey(key);
    return true;
  }

  static constexpr wchar_t kFile[] = L"C:\\Test\\test.idl";
};

// Takes over the BSTR: it copies the text and frees the original, so a string can be passed only
// once. Null gives an empty text, and SysFreeString accepts null.
std::wstring BstrText(BSTR text) {
  std::wstring result = text ? text : L"";
  SysFreeString(text);
  return result;
}

TEST_F(TypeLibTest, TypeInformationComesFromTheText) {
  ITypeLibPtr lib;
  ASSERT_EQ(LoadTypeLibEx(kFile, REGKIND_NONE, &lib), S_OK);
  TLIBATTR* attr = nullptr;
  ASSERT_EQ(lib->GetLibAttr(&attr), S_OK);
  EXPECT_EQ(attr->guid, kLibId);
  EXPECT_EQ(attr->wMajorVerNum, 1);
  EXPECT_EQ(attr->wMinorVerNum, 2);
  EXPECT_EQ(attr->lcid, 0x409u);
  // The attributes belong to the library and go back through it; attr must not be read after this.
  lib->ReleaseTLibAttr(attr);
  BSTR name = nullptr;
  // Index -1 asks for the library itself and not for one of its types.
  lib->GetDocumentation(-1, &name, nullptr, nullptr, nullptr);
  EXPECT_EQ(BstrText(name), L"TestLib");

  ITypeInfoPtr coclass;
  ASSERT_EQ(lib->GetTypeInfoOfGuid(kCalculatorClass, &coclass), S_OK);
  INT flags = 0;
  HREFTYPE ref = 0;
  ASSERT_EQ(coclass->GetImplTypeFlags(0, &flags), S_OK);
  EXPECT_EQ(flags, IMPLTYPEFLAG_FDEFAULT);
  // A coclass names its interface only by a reference handle. GetRefTypeInfo turns that handle
  // into the type information that the rest of the test reads.
  ASSERT_EQ(coclass->GetRefTypeOfImplType(0, &ref), S_OK);
  ITypeInfoPtr info;
  ASSERT_EQ(coclass->GetRefTypeInfo(ref, &info), S_OK);

  TYPEATTR* type = nullptr;
  ASSERT_EQ(info->GetTypeAttr(&type), S_OK);
  EXPECT_EQ(type->guid, kCalculatorIid);
  // Counts the five methods of ICalculator; those inherited from IDispatch are not among them.
  EXPECT_EQ(type->cFuncs, 5);
  EXPECT_EQ(type->wTypeFlags & (TYPEFLAG_FDUAL | TYPEFLAG_FNONEXTENSIBLE),
            TYPEFLAG_FDUAL | TYPEFLAG_FNONEXTENSIBLE);
  info->ReleaseTypeAttr(type);

  FUNCDESC* function = nullptr;
  // GetFuncDesc takes a position counted from zero, so 1 is Greet, the second method. Its memid of
  // 2 comes from id(2) in the text.
  ASSERT_EQ(info->GetFuncDesc(1, &function), S_OK);
  EXPECT_EQ(function->memid, 2);
  // The offset is in bytes. IDispatch fills slots 0 to 6, Add has 7 and Greet 8, which makes 64
  // with eight-byte pointers.
  EXPECT_EQ(function->oVft, static_cast<SHORT>(8 * sizeof(void*))) << "after IDispatch's seven";
  ASSERT_EQ(function->cParams, 2);
  // BSTR* is described in two steps, a pointer and then the BSTR that it points to.
  EXPECT_EQ(function->lprgelemdescParam[1].tdesc.vt, VT_PTR);
  EXPECT_EQ(function->lprgelemdescParam[1].tdesc.lptdesc->vt, VT_BSTR);
  EXPECT_EQ(function->lprgelemdescParam[1].paramdesc.wParamFlags, PARAMFLAG_FOUT | PARAMFLAG_FRETVAL);
  info->ReleaseFuncDesc(function);

  BSTR names[4] = {};
  UINT count = 0;
  // Unlike GetFuncDesc this takes a member id, so 1 is Add. The method's name comes first, then
  // its parameters in order, the retval one included.
  ASSERT_EQ(info->GetNames(1, names, 4, &count), S_OK);
  ASSERT_EQ(count, 4u);
  EXPECT_EQ(BstrText(names[0]), L"Add");
  EXPECT_EQ(BstrText(names[1]), L"a");
  EXPECT_EQ(BstrText(names[2]), L"b");
  EXPECT_EQ(BstrText(names[3]), L"sum");
  BSTR doc = nullptr;
  info->GetDocumentation(1, nullptr, &doc, nullptr, nullptr);
  EXPECT_EQ(BstrText(doc), L"Adds");

  // The first name is the method and the others are its parameters, whose ids are their positions:
  // name is parameter 0 of Greet. Both are spelled in other case than in the text, so the lookup
  // ignores case.
  LPOLESTR lookup[] = {const_cast<LPOLESTR>(L"greet"), const_cast<LPOLESTR>(L"NAME")};
  MEMBERID ids[2] = {};
  EXPECT_EQ(info->GetIDsOfNames(lookup, 2, ids), S_OK);
  EXPECT_EQ(ids[0], 2);
  EXPECT_EQ(ids[1], 0);
  LPOLESTR unknown[] = {const_cast<LPOLESTR>(L"Subtract")};
  EXPECT_EQ(info->GetIDsOfNames(unknown, 1, ids), DISP_E_UNKNOWNNAME);
}

TEST_F(TypeLibTest, InvokeCallsTheObjectsVirtualFunctions) {
  ITypeLibPtr lib;
  ASSERT_EQ(LoadTypeLib(kFile, &lib), S_OK);
  ITypeInfoPtr info;
  ASSERT_EQ(lib->GetTypeInfoOfGuid(kCalculatorIid, &info), S_OK);
  Calculator* calculator = new Calculator(info);
  // With false the pointer takes over the reference from creation without adding one. The raw
  // calculator pointer stays usable for its counters as long as object lives.
  IDispatchPtr object(static_cast<IDispatch*>(calculator), false);

  _variant_t args[2] = {_variant_t(L"2"), _variant_t(40L)};  // last argument first
  // Because of the reversed order a is 40 and b is the text 2. The [out, retval] sum is not among
  // the arguments; it comes back as the result, 42.
  DISPPARAMS params{args, nullptr, 2, 0};
  _variant_t result;
  ASSERT_EQ(object->Invoke(1, IID_NULL, 0, DISPATCH_METHOD, &params, result.GetAddress(), nullptr, nullptr),
            S_OK);
  EXPECT_EQ(result.vt, VT_I4);
  EXPECT_EQ(static_cast<long>(result), 42) << "the text is coerced to LONG";

  _variant_t name(L"you");
  DISPPARAMS one{&name, nullptr, 1, 0};
  ASSERT_EQ(object->Invoke(2, IID_NULL, 0, DISPATCH_METHOD, &one, result.GetAddress(), nullptr, nullptr),
            S_OK);
  EXPECT_EQ(std::wstring(static_cast<_bstr_t>(result)), L"Hello you");

  _variant_t mode(4L);
  DISPPARAMS modeParams{&mode, nullptr, 1, 0};
  EXCEPINFO exception{};
  // The failure shows on two levels: Invoke itself answers DISP_E_EXCEPTION, while the method's
  // own code and text arrive in the EXCEPINFO.
  EXPECT_EQ(object->Invoke(3, IID_NULL, 0, DISPATCH_METHOD, &modeParams, nullptr, &exception, nullptr),
            DISP_E_EXCEPTION);
  EXPECT_EQ(calculator->lastMode, 4);
  EXPECT_EQ(exception.scode, STG_E_INUSE);
  EXPECT_EQ(BstrText(exception.bstrDescription), L"refused");
  // The caller owns the strings in an EXCEPINFO. BstrText has freed the description, so the source
  // is left to free.
  SysFreeString(exception.bstrSource);

  DISPPARAMS none{nullptr, nullptr, 0, 0};
  // Flag is marked propget in the text, so it is asked for with DISPATCH_PROPERTYGET and not as a
  // method.
  ASSERT_EQ(
      object->Invoke(4, IID_NULL, 0, DISPATCH_PROPERTYGET, &none, result.GetAddress(), nullptr, nullptr),
      S_OK);
  EXPECT_TRUE(static_cast<bool>(result));
  // Nothing has no id in the text and gets a generated one; the 4 at its end matches its position
  // among the methods, counted from zero.
  EXPECT_EQ(object->Invoke(0x60000004, IID_NULL, 0, DISPATCH_METHOD, &none, nullptr, nullptr, nullptr), S_OK);
  EXPECT_EQ(calculator->nothingCalls, 1);

  struct Case {
    const char* name;
    DISPID id;
    std::vector<_variant_t> args;
    HRESULT expected;
    UINT argError;
  };
  const Case cases[] = {
      {"too few", 1, {_variant_t(1L)}, DISP_E_BADPARAMCOUNT, 0},
      {"not a number", 1, {_variant_t(L"x"), _variant_t(1L)}, DISP_E_TYPEMISMATCH, 0},
      {"unknown member", 9, {}, DISP_E_MEMBERNOTFOUND, 0},
  };
  for (const Case& c : cases) {
    // The cases are const, while DISPPARAMS wants a pointer to arguments that may be changed.
    std::vector<_variant_t> args = c.args;
    DISPPARAMS p{args.data(), nullptr, static_cast<UINT>(args.size()), 0};
    UINT argError = 99;
    EXPECT_EQ(object->Invoke(c.id, IID_NULL, 0, DISPATCH_METHOD, &p, nullptr, nullptr, &argError), c.expected)
        << c.name;
    // The argument index means something only for a type mismatch. It counts in the reversed
    // array, so 0 is the text x, which was meant for b.
    if (c.expected == DISP_E_TYPEMISMATCH) {
      EXPECT_EQ(argError, c.argError) << c.name;
    }
  }
}

TEST_F(TypeLibTest, RegistrationWritesTheLibraryAndItsInterfaces) {
  const std::wstring lib = L"TypeLib\\{0F3C6B1A-1111-4A2B-9C3D-000000000001}";
  const std::wstring iface = L"Interface\\{0F3C6B1A-1111-4A2B-9C3D-000000000002}";
  // Each pass removes what it registered, so the check that the other hive is empty also holds in
  // the second pass.
  for (const bool perUser : {false, true}) {
    SCOPED_TRACE(perUser ? "per user" : "machine");
    const HKEY root = perUser ? HKEY_CURRENT_USER : HKEY_LOCAL_MACHINE;
    const HKEY other = perUser ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER;
    ITypeLibPtr loaded;
    ASSERT_EQ(LoadTypeLib(kFile, &loaded), S_OK);
    ASSERT_EQ(perUser ? RegisterTypeLibForUser(loaded, const_cast<OLECHAR*>(kFile), nullptr)
                      : RegisterTypeLib(loaded, kFile, nullptr),
              S_OK);
    // The key path holds the version as 1.2 and the locale 0x409 in hexadecimal without a prefix.
    EXPECT_TRUE(HasKey(root, lib + L"\\1.2\\409\\win32"));
    EXPECT_TRUE(HasKey(root, iface + L"\\ProxyStubClsid32"));
    EXPECT_FALSE(HasKey(other, lib));

    ITypeLibPtr registered;
    ASSERT_EQ(LoadRegTypeLib(kLibId, 1, 2, 0x409, &registered), S_OK);
    // The registered major version is 1, so a request for 2.0 finds no library.
    EXPECT_EQ(LoadRegTypeLib(kLibId, 2, 0, 0x409, &registered), TYPE_E_LIBNOTREGISTERED);

    ASSERT_EQ(perUser ? UnRegisterTypeLibForUser(kLibId, 1, 2, 0x409, SYS_WIN32)
                      : UnRegisterTypeLib(kLibId, 1, 2, 0x409, SYS_WIN32),
              S_OK);
    EXPECT_FALSE(HasKey(root, lib));
    EXPECT_FALSE(HasKey(root, iface));
    // There is nothing left to remove. This is the machine-wide call in both passes, and the
    // machine's entries went in the first one.
    EXPECT_EQ(UnRegisterTypeLib(kLibId, 1, 2, 0x409, SYS_WIN32), TYPE_E_REGISTRYACCESS);
  }
}

TEST_F(TypeLibTest, AnExecutablesResourceIsALibraryAndRegistersOnLoad) {
  const std::wstring module = L"C:\\Program Files\\Test\\server.exe";
  fs::create_directories(Host(module).parent_path());
  fs::copy_file(COM_TEST_SERVER, Host(module));
  const std::string idl = kIdl;
  HANDLE update = BeginUpdateResourceW(module.c_str(), FALSE);
  // Stored under id 2, so a plain path, which stands for resource 1, does not find it. The suffix
  // \2 in the later load picks it.
  ASSERT_TRUE(UpdateResourceW(update, L"TYPELIB", MAKEINTRESOURCEW(2), 0, const_cast<char*>(idl.data()),
                              static_cast<DWORD>(idl.size())));
  // The load below reads the resource from the file, so the update has to be written out first.
  ASSERT_TRUE(EndUpdateResourceW(update, FALSE));

  ITypeLibPtr lib;
  EXPECT_EQ(LoadTypeLibEx(module.c_str(), REGKIND_NONE, &lib), TYPE_E_CANTLOADLIBRARY) << "no resource 1";
  ASSERT_EQ(LoadTypeLibEx((module + L"\\2").c_str(), REGKIND_REGISTER, &lib), S_OK);
  EXPECT_TRUE(HasKey(HKEY_LOCAL_MACHINE, L"TypeLib\\{0F3C6B1A-1111-4A2B-9C3D-000000000001}\\1.2"));
  ITypeLibPtr registered;
  EXPECT_EQ(LoadRegTypeLib(kLibId, 1, 2, 0x409, &registered), S_OK);
}

TEST_F(TypeLibTest, DamagedTextIsNoLibrary) {
  const std::string good = kIdl;
  // In turn: empty text, a library without a uuid, the good text cut in half, a malformed uuid, a
  // second library in one text, a parameter of unknown type, two interfaces that inherit from each
  // other, an open comment, and bytes that are not UTF-8.
  const std::string cases[] = {
      "",
      "library X { };",
      good.substr(0, good.size() / 2),
      "[uuid(bad)] library X { };",
      good + "\n[uuid(0F3C6B1A-1111-4A2B-9C3D-000000000009)] library Y { };",
      "[uuid(0F3C6B1A-1111-4A2B-9C3D-000000000001)] library X { [uuid(0F3C6B1A-1111-4A2B-9C3D-000000000002)] "
      "interface I : IDispatch { HRESULT F([in] Unknown u); }; };",
      "[uuid(0F3C6B1A-1111-4A2B-9C3D-000000000001)] library X { [uuid(0F3C6B1A-1111-4A2B-9C3D-000000000002)] "
      "interface I : J { }; [uuid(0F3C6B1A-1111-4A2B-9C3D-000000000003)] interface J : I { }; };",
      "[uuid(0F3C6B1A-1111-4A2B-9C3D-000000000001)] library X { /* unterminated",
      "\xff\xfe[uuid(0F3C6B1A-1111-4A2B-9C3D-000000000001)] library X { };",
  };
  for (const std::string& text : cases) {
    WriteFile(kFile, text);
    ITypeLibPtr lib;
    // REGKIND_REGISTER is asked for although the load must fail, so a library accepted in part
    // would leave traces for the registry check after the loop.
    EXPECT_EQ(LoadTypeLibEx(kFile, REGKIND_REGISTER, &lib), TYPE_E_INVDATAREAD) << text;
    EXPECT_FALSE(lib);
  }
  EXPECT_FALSE(HasKey(HKEY_LOCAL_MACHINE, L"TypeLib"));
  ITypeLibPtr lib;
  // A missing file has a different code from a file that is there but cannot be parsed.
  EXPECT_EQ(LoadTypeLibEx(L"C:\\Test\\absent.idl", REGKIND_NONE, &lib), TYPE_E_CANTLOADLIBRARY);
}

}  // namespace
