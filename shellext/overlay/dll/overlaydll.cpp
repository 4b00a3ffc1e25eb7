// The overlay DLL around its three handler classes: the class objects, the registration that
// makes Explorer load the three overlay identifiers (always for the whole machine), the log file
// name and GetExtVersion. The DLL installs no byte-size unit names, so sizes use the fixed ones.

#include <windows.h>
#include <shlobj.h>

#include <string>
#include <vector>

#include "common/strfmt.h"
#include "shellext/core/classfactory.h"
#include "shellext/core/classid.h"
#include "shellext/core/logger.h"
#include "shellext/core/module.h"
#include "shellext/overlay/overlayicons.h"

namespace {

// The overlays in the order of their registration rows.
enum OverlayKind { RW, RO, Done, OverlayKindCount };

constexpr ClassIndex kOverlayClasses[OverlayKindCount] = {kRWFolderOverlayClass,
                                                          kROFolderOverlayClass, kDoneOverlayClass};

const std::wstring& OverlayClassIdText(int kind)
{
    return ClassIdStrings[kOverlayClasses[kind]];
}

const ServedClass kServedClasses[] = {
    MakeServedClass<ShellRWFolderOverlayIcon>(MakeClassId(kRWFolderOverlayClass)),
    MakeServedClass<ShellROFolderOverlayIcon>(MakeClassId(kROFolderOverlayClass)),
    MakeServedClass<ShellDoneOverlayIcon>(MakeClassId(kDoneOverlayClass)),
};

const wchar_t kOverlayIdentifiersKey[] =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\ShellIconOverlayIdentifiers\\";
const wchar_t kClassKeyFormat[] = L"CLSID\\%s";
const wchar_t kServerKeyFormat[] = L"CLSID\\%s\\InprocServer32";

}  // namespace

// The registration texts, built at load in this order.
const std::wstring OverlayProductText = L"Marveth Quenda " + MakeVersionString();
const std::wstring OverlayIdentifierNames[OverlayKindCount] = {
    L" !" + OverlayProductText + L"RW",
    L" !" + OverlayProductText + L"RO",
    L" !" + OverlayProductText + L"Done",
};
const std::wstring OverlayIdentifierKeys[OverlayKindCount] = {
    kOverlayIdentifiersKey + OverlayIdentifierNames[RW],
    kOverlayIdentifiersKey + OverlayIdentifierNames[RO],
    kOverlayIdentifiersKey + OverlayIdentifierNames[Done],
};
const std::wstring ClassesKeyPrefix = L"Software\\Classes\\";

const wchar_t* LogFileName()
{
    return L"ShellExtIO.log";
}

const RegistrationEntry* BuildRegistrationTable()
{
    static const std::vector<RegistrationEntry> table = [] {
        const std::wstring serverPath = RegisteredModulePath();
        std::vector<RegistrationEntry> rows;
        for (int kind = RW; kind < OverlayKindCount; ++kind) {
            const std::wstring& classId = OverlayClassIdText(kind);
            rows.push_back({HKEY_LOCAL_MACHINE, ClassesKeyPrefix + kClassKeyFormat, L"", REG_SZ,
                            classId, OverlayIdentifierNames[kind]});
            rows.push_back({HKEY_LOCAL_MACHINE, ClassesKeyPrefix + kServerKeyFormat, L"", REG_SZ,
                            classId, serverPath});
            rows.push_back({HKEY_LOCAL_MACHINE, ClassesKeyPrefix + kServerKeyFormat,
                            L"ThreadingModel", REG_SZ, classId, L"Apartment"});
            rows.push_back({HKEY_LOCAL_MACHINE, OverlayIdentifierKeys[kind], L"", REG_SZ, L"",
                            classId});
        }
        rows.push_back(RegistrationEntry{});
        return rows;
    }();
    return table.data();
}

bool UnregisterExtension()
{
    for (int kind = RW; kind < OverlayKindCount; ++kind) {
        RegDeleteKeyW(HKEY_LOCAL_MACHINE, OverlayIdentifierKeys[kind].c_str());
        // The server subkey goes first: only a key without subkeys can be deleted.
        for (const wchar_t* format : {kServerKeyFormat, kClassKeyFormat}) {
            std::wstring key;
            FormatToWString(key, format, OverlayClassIdText(kind).c_str());
            RegDeleteKeyW(HKEY_LOCAL_MACHINE, (ClassesKeyPrefix + key).c_str());
        }
    }
    SHChangeNotify(SHCNE_ASSOCCHANGED, SHCNF_IDLIST, nullptr, nullptr);
    return true;
}

STDAPI DllGetClassObject(REFCLSID rclsid, REFIID riid, void** ppv)
{
    return ServeClassObject(kServedClasses, rclsid, riid, ppv);
}

STDAPI GetExtVersion(DWORD* version)
{
    if (!version)
        return E_POINTER;
    *version = 2;
    return S_OK;
}
