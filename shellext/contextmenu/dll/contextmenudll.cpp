// The context-menu DLL around its two handler classes: the class objects Explorer asks for, the
// per-user or machine-wide registration, the log file name and the byte-size unit names.

#include <windows.h>
#include <shlobj.h>

#include <vector>

#include "common/strfmt_ext.h"
#include "shellext/contextmenu/byteunitnames.h"
#include "shellext/contextmenu/registration.h"
#include "shellext/contextmenu/shellcontextmenu.h"
#include "shellext/contextmenu/shellfileicon.h"
#include "shellext/core/classfactory.h"
#include "shellext/core/classid.h"
#include "shellext/core/logger.h"
#include "shellext/core/module.h"

namespace {

// Byte sizes that this DLL writes name their units in the user's language.
struct UnitNamesInstaller {
    UnitNamesInstaller() { SetByteSizeUnitNameSource(&UiByteSizeUnitName); }
} const unitNamesInstaller;

// Both class ids of each handler are served, whichever installation registered them.
const ServedClass kServedClasses[] = {
    MakeServedClass<ShellContextMenu>(MakeClassId(kContextMenuUserClass)),
    MakeServedClass<ShellContextMenu>(MakeClassId(kContextMenuMachineClass)),
    MakeServedClass<ShellFileIcon>(MakeClassId(kFileIconUserClass)),
    MakeServedClass<ShellFileIcon>(MakeClassId(kFileIconMachineClass)),
};

std::vector<RegistrationEntry> MakeRegistrationTable(HKEY root)
{
    return MakeRegistrationRows(root, RegisteredModulePath(), BuildRegistrationNamesFor(root));
}

}  // namespace

const wchar_t* LogFileName()
{
    return L"ShellExtCM.log";
}

const RegistrationEntry* BuildRegistrationTable()
{
    LogMessage(L"RegisterServer");
    // One table per root, each built once on first use and kept until the DLL is unloaded, so
    // that an installation after DllInstall has moved RegistryRoot writes where it removes.
    if (RegistryRoot == HKEY_LOCAL_MACHINE) {
        static const std::vector<RegistrationEntry> machineTable =
            MakeRegistrationTable(HKEY_LOCAL_MACHINE);
        return machineTable.data();
    }
    static const std::vector<RegistrationEntry> userTable = MakeRegistrationTable(RegistryRoot);
    return userTable.data();
}

bool UnregisterExtension()
{
    const HKEY root = RegistryRoot;
    // Absent keys, and keys that something else has given subkeys, stay.
    for (const std::wstring& key : RegistrationKeysToDelete(BuildRegistrationNames()))
        RegDeleteKeyW(root, key.c_str());
    SHChangeNotify(SHCNE_ASSOCCHANGED, SHCNF_IDLIST, nullptr, nullptr);
    return true;
}

STDAPI DllGetClassObject(REFCLSID rclsid, REFIID riid, void** ppv)
{
    return ServeClassObject(kServedClasses, rclsid, riid, ppv);
}
