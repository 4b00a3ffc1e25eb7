#pragma once
// ShellContextMenu: the Explorer context-menu extension. Explorer makes one object per
// right-click, hands it the selection, asks it for its items and, when the user chooses one,
// has the command delivered to the desktop application. Besides share, the commands are
// offered only inside a selective shared folder of the current user.

#include <windows.h>
#include <shlobj.h>
#include <wrl/client.h>

#include <atomic>
#include <cstdint>
#include <string>

#include "shellext/contextmenu/gdiplussupport.h"
#include "shellext/contextmenu/menubitmaps.h"
#include "shellext/core/classfactory.h"

// Process-wide: the id the next MenuCommand takes; 6 once the five commands have theirs.
extern int32_t NextCommandId;

// One command of the menu.
struct MenuCommand {
    MenuCommand(int32_t bitmapIndex, int32_t stringId, int32_t action) noexcept;

    // Fills the label from the UI string table, and its UTF-8 form.
    void LoadText();

    int32_t commandId;    // offset from idCmdFirst
    int32_t bitmapIndex;  // index into the object's menu bitmaps
    int32_t stringId;     // UI string of the label
    std::string labelUtf8;
    std::wstring label;
    int32_t action;       // the CommandAction delivered when it is chosen
};

constexpr size_t MenuCommandCount = 5;
// Share, download to this device, cancel downloading, remove from this device, remove from all
// devices: ids 1 to 5 in this order.
extern MenuCommand MenuCommands[MenuCommandCount];
// Set once the first object has loaded the UI strings and the labels.
extern std::atomic<bool> UiStringsLoaded;

// The registry value that turns the share item off when it is the REG_DWORD 0.
inline constexpr wchar_t FileSharingValueName[] = L"ShellMenuFileSharingEnable";

class ShellContextMenu final : public IContextMenu, public IShellExtInit, public RefCountedObject {
public:
    ShellContextMenu();

    // IUnknown
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override;
    STDMETHODIMP_(ULONG) AddRef() override;
    STDMETHODIMP_(ULONG) Release() override;

    // IContextMenu
    STDMETHODIMP QueryContextMenu(HMENU hmenu, UINT indexMenu, UINT idCmdFirst, UINT idCmdLast,
                                  UINT uFlags) override;
    STDMETHODIMP InvokeCommand(CMINVOKECOMMANDINFO* lpcmi) override;
    STDMETHODIMP GetCommandString(UINT_PTR idCmd, UINT uType, UINT* pReserved, CHAR* pszName,
                                  UINT cchMax) override;

    // IShellExtInit
    STDMETHODIMP Initialize(PCIDLIST_ABSOLUTE pidlFolder, IDataObject* pdtobj, HKEY hkeyProgID) override;

    // Hands a command over the kept selection to the application; always S_OK.
    HRESULT SendCommand(int32_t action) noexcept;
    void SetMenuItemBitmap(HMENU menu, UINT position, int index)
    {
        AttachMenuBitmap(menuBitmaps, menu, position, index);
    }

    virtual ~ShellContextMenu();

private:
    // A storage medium released by the COM rule when it is replaced or goes.
    class StorageMedium {
    public:
        StorageMedium() = default;
        ~StorageMedium() { Reset(); }
        StorageMedium(const StorageMedium&) = delete;
        StorageMedium& operator=(const StorageMedium&) = delete;
        void Reset();
        STGMEDIUM* Out()
        {
            Reset();
            return &medium_;
        }
        // The drop list; null unless the medium is the global memory that CF_HDROP asks for
        // (another kind of medium is released, never read as a drop list).
        HDROP Drop() const
        {
            return medium_.tymed == TYMED_HGLOBAL ? static_cast<HDROP>(medium_.hGlobal) : nullptr;
        }

    private:
        STGMEDIUM medium_{};
    };

    HRESULT BuildMenu(HMENU hmenu, UINT indexMenu, UINT idCmdFirst);

    // Destroyed in reverse order: the data object, the medium, the bitmaps, then the GDI+ use.
    GdiplusUser gdiplus;
    MenuBitmaps menuBitmaps;
    uint32_t itemCount = 0;
    StorageMedium selectionMedium;
    Microsoft::WRL::ComPtr<IDataObject> dataObject;
    HMENU lastMenu = nullptr;
};
