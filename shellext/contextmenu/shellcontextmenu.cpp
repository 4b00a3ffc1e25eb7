#include "shellext/contextmenu/shellcontextmenu.h"

#include <shlwapi.h>

#include <new>
#include <vector>

#include "common/textconv.h"
#include "common/uistrings.h"
#include "common/utilexternal.h"
#include "shellext/contextmenu/commanddelivery.h"
#include "shellext/core/logger.h"
#include "shellext/core/module.h"
#include "shellext/core/sharedfolder.h"

int32_t NextCommandId = 1;

MenuCommand::MenuCommand(int32_t bitmapIndex, int32_t stringId, int32_t action) noexcept
    : commandId(NextCommandId++), bitmapIndex(bitmapIndex), stringId(stringId), action(action)
{
}

MenuCommand MenuCommands[MenuCommandCount] = {
    {0, UiStringShareWithApp, CommandActionShare},
    {0, UiStringQuendaToThisDevice, CommandActionDownload},
    {0, UiStringCancelReceiving, CommandActionCancelDownload},
    {1, UiStringRemoveFromThisDevice, CommandActionRemoveFromThisDevice},
    {2, UiStringRemoveFromAllDevices, CommandActionRemoveFromAllDevices},
};

std::atomic<bool> UiStringsLoaded{false};

void MenuCommand::LoadText()
{
    label = GetUiString(static_cast<uint32_t>(stringId));
    labelUtf8 = WideToUtf8(label);
}

namespace {

// The five indexes of MenuCommands, by command.
enum MenuCommandIndex : size_t {
    ShareCommand = 0,
    DownloadCommand = 1,
    CancelDownloadCommand = 2,
    RemoveFromThisDeviceCommand = 3,
    RemoveFromAllDevicesCommand = 4,
};

INIT_ONCE UiStringsOnce = INIT_ONCE_STATIC_INIT;

BOOL CALLBACK PrepareUiStrings(INIT_ONCE*, void*, void**)
{
    try {
        PrepareBuiltInStrings();
        LoadLanguage(-1);
        UiStringsLoaded = true;
        for (MenuCommand& command : MenuCommands)
            command.LoadText();
    } catch (...) {
        // Out of memory: the labels that could not be made stay empty.
    }
    return TRUE;
}

// Decides the installation scope while it is undecided; a decision holds for the process.
void DecideInstallScopeOnce()
{
    if (InstallScope.load() != InstallScopeUndecided)
        return;
    const int32_t scope = DecideInstallScope(ReadInstallLocation(HKEY_CURRENT_USER),
                                             ReadInstallLocation(HKEY_LOCAL_MACHINE), ModulePath);
    if (scope != InstallScopeUndecided)
        InstallScope.store(scope);
}

// The share item is off only while the product key holds the REG_DWORD 0.
bool FileSharingDisabled()
{
    RegKeyHolder key;
    if (!key.Open(RegistryRoot, kProductKeyPath, KEY_READ))
        return false;
    DWORD value = 0;
    DWORD size = sizeof(value);
    DWORD type = 0;
    return RegQueryValueExW(key.Get(), FileSharingValueName, nullptr, &type, reinterpret_cast<BYTE*>(&value),
                            &size) == ERROR_SUCCESS &&
           type == REG_DWORD && value == 0;
}

// What the selection holds, as far as the menu cares.
struct SelectionFacts {
    bool folderSeen = false;
    bool inSharedFolder = false;
    bool selectiveFolder = false;
    bool readWrite = false;
    bool removeAllDisabled = false;
    bool ownerMatches = true;
    bool nonPlaceholderSeen = false;
    bool downloadingSeen = false;
    bool idlePlaceholderSeen = false;
};

// Reads the first item's shared folder into the facts; false when the walk over the items ends
// here (no shared folder, or not a selective one of the current user).
bool ReadSharedFolderFacts(const std::wstring& path, SelectionFacts& facts)
{
    const std::wstring root = FindSharedFolderRoot(path);
    if (root.empty())
        return false;
    facts.inSharedFolder = true;
    // A root nested in another shared folder speaks for itself.
    const std::wstring& identityRoot = IsSharedFolderRoot(path) ? path : root;
    FolderIdentity identity;
    ReadFolderIdentity(identityRoot, identity);
    facts.selectiveFolder = identity.selective;
    facts.readWrite = identity.type == kReadWriteFolderType;
    facts.removeAllDisabled = identity.removeFromAllDisabled;
    facts.ownerMatches = identity.owner.empty() || identity.owner == GetCurrentUserName();
    return facts.selectiveFolder && facts.ownerMatches;
}

SelectionFacts GatherSelectionFacts(const std::vector<std::wstring>& paths)
{
    SelectionFacts facts;
    for (size_t i = 0; i < paths.size(); ++i) {
        const std::wstring& path = paths[i];
        const DWORD attributes = GetFileAttributesW(path.c_str());
        if (attributes == INVALID_FILE_ATTRIBUTES)
            continue;
        if (attributes & FILE_ATTRIBUTE_DIRECTORY)
            facts.folderSeen = true;
        if (i == 0 && !ReadSharedFolderFacts(path, facts))
            break;
        const wchar_t* extension = PathFindExtensionW(path.c_str());
        if (!extension || _wcsicmp(extension, kPlaceholderExtension) != 0) {
            facts.nonPlaceholderSeen = true;
            continue;
        }
        const PlaceholderStatus status = GetPlaceholderStatus(path);
        if (status.percent >= 0 && status.percent <= 100)
            facts.downloadingSeen = true;
        else
            facts.idlePlaceholderSeen = true;
    }
    return facts;
}

}  // namespace

ShellContextMenu::ShellContextMenu()
{
    LoadMenuBitmaps(menuBitmaps);
    InitOnceExecuteOnce(&UiStringsOnce, &PrepareUiStrings, nullptr, nullptr);
    DecideInstallScopeOnce();
}

ShellContextMenu::~ShellContextMenu() = default;

void ShellContextMenu::StorageMedium::Reset()
{
    if (medium_.tymed != TYMED_NULL)
        ReleaseStgMedium(&medium_);
    medium_ = STGMEDIUM{};
}

STDMETHODIMP ShellContextMenu::QueryInterface(REFIID riid, void** ppv)
{
    return QueryOfferedInterface({{IID_IShellExtInit, static_cast<IShellExtInit*>(this)},
                                  {IID_IContextMenu, static_cast<IContextMenu*>(this)}},
                                 riid, ppv);
}

STDMETHODIMP_(ULONG) ShellContextMenu::AddRef()
{
    return AddReference();
}

STDMETHODIMP_(ULONG) ShellContextMenu::Release()
{
    return ReleaseReference(this);
}

STDMETHODIMP ShellContextMenu::Initialize(PCIDLIST_ABSOLUTE, IDataObject* pdtobj, HKEY)
{
    dataObject = pdtobj;
    return S_OK;
}

STDMETHODIMP ShellContextMenu::QueryContextMenu(HMENU hmenu, UINT indexMenu, UINT idCmdFirst, UINT, UINT uFlags)
{
    LogMessage(L"Called context menu");
    if (uFlags & CMF_VERBSONLY) {
        LogMessage(L"Skip shortcut target");
        return E_NOTIMPL;
    }
    try {
        return BuildMenu(hmenu, indexMenu, idCmdFirst);
    } catch (...) {
        return E_OUTOFMEMORY;
    }
}

HRESULT ShellContextMenu::BuildMenu(HMENU hmenu, UINT indexMenu, UINT idCmdFirst)
{
    // The selection of an earlier call goes first, so that no later command sends it.
    STGMEDIUM* medium = selectionMedium.Out();
    if (!dataObject)
        return E_NOTIMPL;
    FORMATETC format{CF_HDROP, nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL};
    const HRESULT got = dataObject->GetData(&format, medium);
    if (FAILED(got) || !selectionMedium.Drop()) {
        LogMessage(L"Context menu: GetData failed (%lx); mh : %d", static_cast<unsigned long>(got),
                   medium->hGlobal ? 1 : 0);
        return E_NOTIMPL;
    }
    itemCount = DragQueryFileW(selectionMedium.Drop(), 0xFFFFFFFF, nullptr, 0);

    const std::wstring pipe = GetCommandPipeName(InstallScope.load());
    if (pipe.empty() && InstallScope.load() != InstallScopeUser) {
        LogMessage(L"Context menu: menu will not be shown. No pipe and scope isn't USER");
        return E_NOTIMPL;
    }

    const SelectionFacts facts = GatherSelectionFacts(ReadDropPaths(selectionMedium.Drop(), itemCount));

    UINT position = indexMenu;
    auto insert = [&](size_t index, UINT flags) {
        const MenuCommand& command = MenuCommands[index];
        InsertMenuW(hmenu, position, flags, idCmdFirst + command.commandId, command.label.c_str());
        SetMenuItemBitmap(hmenu, position, command.bitmapIndex);
        ++position;
    };

    if (FileSharingDisabled()) {
        LogMessage(L"File sharing is disabled");
    } else {
        LogMessage(L"Added menu item - share with quenda");
        insert(ShareCommand, MF_BYPOSITION);
    }
    if (facts.inSharedFolder && facts.selectiveFolder && facts.ownerMatches) {
        if (facts.folderSeen || facts.idlePlaceholderSeen) {
            LogMessage(L"Added menu item - download");
            insert(DownloadCommand, MF_BYPOSITION);
        }
        if (facts.downloadingSeen) {
            LogMessage(L"Added menu item - cancel downloading");
            insert(CancelDownloadCommand, MF_BYPOSITION);
        }
        if (facts.folderSeen || facts.nonPlaceholderSeen) {
            LogMessage(L"Added menu item - remove from this");
            insert(RemoveFromThisDeviceCommand, MF_BYPOSITION);
        }
        if (!facts.removeAllDisabled) {
            LogMessage(L"Added menu item - remove from all");
            const bool selectable = facts.readWrite && !facts.downloadingSeen;
            insert(RemoveFromAllDevicesCommand, selectable ? MF_BYPOSITION : MF_BYPOSITION | MF_GRAYED);
        }
    } else {
        LogMessage(L"Selective Quenda: inQuendaFolder(%d) isSelectiveFolder(%d) isOwner(%d)",
                   facts.inSharedFolder ? 1 : 0, facts.selectiveFolder ? 1 : 0, facts.ownerMatches ? 1 : 0);
    }

    lastMenu = hmenu;
    LogMessage(L"End of menu handler");
    return MAKE_HRESULT(SEVERITY_SUCCESS, 0, NextCommandId);
}

STDMETHODIMP ShellContextMenu::InvokeCommand(CMINVOKECOMMANDINFO* lpcmi)
{
    if (!lpcmi)
        return E_INVALIDARG;
    const UINT_PTR verb = reinterpret_cast<UINT_PTR>(lpcmi->lpVerb);
    for (const MenuCommand& command : MenuCommands) {
        if (verb == static_cast<UINT_PTR>(command.commandId))
            return SendCommand(command.action);
    }
    return E_INVALIDARG;
}

STDMETHODIMP ShellContextMenu::GetCommandString(UINT_PTR idCmd, UINT uType, UINT*, CHAR* pszName, UINT cchMax)
{
    for (const MenuCommand& command : MenuCommands) {
        if (idCmd != static_cast<UINT_PTR>(command.commandId))
            continue;
        switch (uType) {
        case GCS_HELPTEXTA:
            lstrcpynA(pszName, command.labelUtf8.c_str(), static_cast<int>(cchMax));
            return S_OK;
        case GCS_HELPTEXTW:
            lstrcpynW(reinterpret_cast<wchar_t*>(pszName), command.label.c_str(), static_cast<int>(cchMax));
            return S_OK;
        default:
            return E_INVALIDARG;
        }
    }
    return E_INVALIDARG;
}

HRESULT ShellContextMenu::SendCommand(int32_t action) noexcept
{
    try {
        std::wstring pipe = GetCommandPipeName(InstallScope.load());
        if (pipe.empty() && InstallScope.load() != InstallScopeUser)
            return S_OK;
        const HDROP drop = selectionMedium.Drop();
        const std::vector<std::wstring> paths =
            drop ? ReadDropPaths(drop, itemCount) : std::vector<std::wstring>();
        StartCommandSender(std::move(pipe), BuildCommandQueue(action, paths));
    } catch (...) {
        // Out of memory: the command is lost.
    }
    return S_OK;
}
