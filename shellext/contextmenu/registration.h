#pragma once
// The registry entries that make Explorer load the context-menu DLL: its context-menu handler for
// all files, shortcuts and folders, and its icon handler for the file type "Marveth Quenda". A
// per-user installation (RegistryRoot HKEY_CURRENT_USER) and a machine-wide one (HKEY_LOCAL_MACHINE)
// use different class ids and handler names, so both can stand side by side.

#include <windows.h>

#include <string>
#include <vector>

#include "shellext/core/module.h"

// The names the registration is built from, for one registry root.
struct RegistrationNames {
    std::wstring handlerName;      // "Marveth Quenda 2.6.0", machine-wide "Marveth Quenda Service 2.6.0"
    std::wstring allFilesMenuKey;  // ContextMenuHandlers of "*"
    std::wstring shortcutMenuKey;  // ContextMenuHandlers of "lnkfile"
    std::wstring folderMenuKey;    // ContextMenuHandlers of "Directory"
    std::wstring iconHandlerKey;   // IconHandler of the file type "Marveth Quenda"
    std::wstring menuClassId;      // class id text of the context-menu handler
    std::wstring iconClassId;      // class id text of the icon handler
};

// The names for a registry root; HKEY_LOCAL_MACHINE gives the machine-wide ones, any other root
// the per-user ones.
RegistrationNames BuildRegistrationNamesFor(HKEY root);
// The names for the current RegistryRoot.
RegistrationNames BuildRegistrationNames();

// The ten rows under root that register the two handlers with serverPath as their server, and
// the end row.
std::vector<RegistrationEntry> MakeRegistrationRows(HKEY root, const std::wstring& serverPath,
                                                    const RegistrationNames& names);

// The keys that unregistration deletes, in the order they are deleted: every key after its
// subkeys, so that a class key goes when nothing else has added a subkey to it.
std::vector<std::wstring> RegistrationKeysToDelete(const RegistrationNames& names);
