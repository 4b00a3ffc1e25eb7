/*
 * Drives the shell extension classes of a loaded DLL through their COM interfaces. Every object is
 * made by CreateThroughFactory, and local ComPtr variables release it on each return path, early
 * ones included. RightClick and ExtractPlaceholderIcons run one complete use and report its result
 * codes, while OverlaySet keeps its objects for as long as it lives.
 */
#include "tests/soak/explorerdriver.h"

using Microsoft::WRL::ComPtr;

// The output is nulled first, so a failed class factory request leaves the caller with a null
// pointer. On success the caller owns the reference.
HRESULT CreateThroughFactory(const LoadedDll& dll, ClassIndex index, REFIID riid, void** object)
{
    *object = nullptr;
    ComPtr<IClassFactory> factory;
    const HRESULT got =
        dll.GetClassObject(MakeClassId(index), IID_IClassFactory, reinterpret_cast<void**>(factory.GetAddressOf()));
    if (FAILED(got))
        return got;
    return factory->CreateInstance(nullptr, riid, object);
}

RightClickResult RightClick(const LoadedDll& dll, const std::vector<std::wstring>& selection, UINT verb)
{
    RightClickResult result;
    ComPtr<IShellExtInit> init;
    result.created = CreateThroughFactory(dll, kContextMenuUserClass, IID_IShellExtInit,
                                          reinterpret_cast<void**>(init.GetAddressOf()));
    if (FAILED(result.created))
        return result;
    ComPtr<IDataObject> data = MakeDropDataObject(selection);
    ComPtr<IContextMenu> menu;
    // A failure here leaves queried at E_FAIL while created holds a success code, which tells this
    // case from a failed creation.
    if (FAILED(init->Initialize(nullptr, data.Get(), nullptr)) ||
        FAILED(init->QueryInterface(IID_IContextMenu, reinterpret_cast<void**>(menu.GetAddressOf()))))
        return result;
    PopupMenu popup;
    result.queried = menu->QueryContextMenu(popup.Get(), 0, kFirstCommandId, 0x7FFF, CMF_NORMAL);
    result.items = ReadMenuItems(popup.Get());
    if (verb != 0) {
        CMINVOKECOMMANDINFO invoke{};
        invoke.cbSize = sizeof(invoke);
        // The command goes in as a number in the pointer's low word, counted from idCmdFirst: verb
        // 1 means the item with id 101.
        invoke.lpVerb = MAKEINTRESOURCEA(verb);
        invoke.nShow = SW_SHOWNORMAL;
        result.invoked = menu->InvokeCommand(&invoke);
    }
    return result;
}

HRESULT ExtractPlaceholderIcons(const LoadedDll& dll, const std::wstring& path)
{
    ComPtr<IPersistFile> file;
    HRESULT hr =
        CreateThroughFactory(dll, kFileIconUserClass, IID_IPersistFile, reinterpret_cast<void**>(file.GetAddressOf()));
    if (FAILED(hr))
        return hr;
    ComPtr<IExtractIconW> extract;
    // Assigning hr inside the condition returns the code of the call that failed; QueryInterface
    // runs only after a successful Load.
    if (FAILED(hr = file->Load(path.c_str(), STGM_READ)) ||
        FAILED(hr = file->QueryInterface(IID_IExtractIconW, reinterpret_cast<void**>(extract.GetAddressOf()))))
        return hr;
    wchar_t location[MAX_PATH] = {};
    int index = 0;
    UINT flags = 0;
    if (FAILED(hr = extract->GetIconLocation(GIL_FORSHELL, location, MAX_PATH, &index, &flags)))
        return hr;
    HICON largeIcon = nullptr;
    HICON smallIcon = nullptr;
    // The low word of the size argument is the large icon's size and the high word the small
    // one's.
    hr = extract->Extract(location, UINT(index), &largeIcon, &smallIcon, MAKELONG(32, 16));
    const bool both = largeIcon && smallIcon;
    if (largeIcon)
        DestroyIcon(largeIcon);
    if (smallIcon)
        DestroyIcon(smallIcon);
    // Only S_OK with an icon missing is turned into E_FAIL; other codes, S_FALSE among them, pass
    // through unchanged.
    return hr == S_OK && !both ? E_FAIL : hr;
}

// The result codes are dropped here: a class that could not be made shows as a null member, so
// callers need Complete() before using the pointers.
OverlaySet::OverlaySet(const LoadedDll& dll)
{
    CreateThroughFactory(dll, kRWFolderOverlayClass, IID_IShellIconOverlayIdentifier,
                         reinterpret_cast<void**>(readWrite.GetAddressOf()));
    CreateThroughFactory(dll, kROFolderOverlayClass, IID_IShellIconOverlayIdentifier,
                         reinterpret_cast<void**>(readOnly.GetAddressOf()));
    CreateThroughFactory(dll, kDoneOverlayClass, IID_IShellIconOverlayIdentifier,
                         reinterpret_cast<void**>(done.GetAddressOf()));
}
