#include "shellext/contextmenu/registration.h"

#include "common/strfmt.h"
#include "shellext/core/classid.h"

namespace {

const wchar_t kClassKeyFormat[] = L"Software\\Classes\\CLSID\\%s";
const wchar_t kServerKeyFormat[] = L"Software\\Classes\\CLSID\\%s\\InprocServer32";
const wchar_t kSettingsKeyFormat[] = L"Software\\Classes\\CLSID\\%s\\Settings";
const wchar_t kThreadingModel[] = L"ThreadingModel";
const wchar_t kApartment[] = L"Apartment";

std::wstring ClassKey(const wchar_t* format, const std::wstring& classId)
{
    std::wstring key;
    FormatToWString(key, format, classId.c_str());
    return key;
}

}  // namespace

RegistrationNames BuildRegistrationNamesFor(HKEY root)
{
    const bool machineWide = root == HKEY_LOCAL_MACHINE;
    RegistrationNames names;
    names.handlerName =
        std::wstring(L"Marveth Quenda") + (machineWide ? L" Service " : L" ") + MakeVersionString();
    names.allFilesMenuKey = L"Software\\Classes\\*\\shellex\\ContextMenuHandlers\\" + names.handlerName;
    names.shortcutMenuKey =
        L"Software\\Classes\\lnkfile\\shellex\\ContextMenuHandlers\\" + names.handlerName;
    names.folderMenuKey =
        L"Software\\Classes\\Directory\\shellex\\ContextMenuHandlers\\" + names.handlerName;
    names.iconHandlerKey = L"Software\\Classes\\Marveth Quenda\\shellex\\IconHandler";
    names.menuClassId =
        ClassIdStrings[machineWide ? kContextMenuMachineClass : kContextMenuUserClass];
    names.iconClassId = ClassIdStrings[machineWide ? kFileIconMachineClass : kFileIconUserClass];
    return names;
}

RegistrationNames BuildRegistrationNames()
{
    return BuildRegistrationNamesFor(RegistryRoot);
}

std::vector<RegistrationEntry> MakeRegistrationRows(HKEY root, const std::wstring& serverPath,
                                                    const RegistrationNames& names)
{
    const auto row = [root](const std::wstring& keyFormat, const std::wstring& keyArgument,
                            const std::wstring& valueName, const std::wstring& data) {
        return RegistrationEntry{root, keyFormat, valueName, REG_SZ, keyArgument, data};
    };
    return {
        row(kClassKeyFormat, names.menuClassId, L"", names.handlerName),
        row(kServerKeyFormat, names.menuClassId, L"", serverPath),
        row(kServerKeyFormat, names.menuClassId, kThreadingModel, kApartment),
        row(names.allFilesMenuKey, L"", L"", names.menuClassId),
        row(names.shortcutMenuKey, L"", L"", names.menuClassId),
        row(names.folderMenuKey, L"", L"", names.menuClassId),
        row(kClassKeyFormat, names.iconClassId, L"", names.handlerName),
        row(kServerKeyFormat, names.iconClassId, L"", serverPath),
        row(kServerKeyFormat, names.iconClassId, kThreadingModel, kApartment),
        row(names.iconHandlerKey, L"", L"", names.iconClassId),
        RegistrationEntry{},
    };
}

std::vector<std::wstring> RegistrationKeysToDelete(const RegistrationNames& names)
{
    return {
        names.allFilesMenuKey,
        names.shortcutMenuKey,
        names.folderMenuKey,
        ClassKey(kServerKeyFormat, names.menuClassId),
        // Never written, but removed so that the class key can go.
        ClassKey(kSettingsKeyFormat, names.menuClassId),
        ClassKey(kClassKeyFormat, names.menuClassId),
        names.iconHandlerKey,
        ClassKey(kServerKeyFormat, names.iconClassId),
        ClassKey(kClassKeyFormat, names.iconClassId),
    };
}
