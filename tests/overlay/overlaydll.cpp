/*
 * Finds the overlay DLL that the build made, copies it, and makes overlay objects through a loaded
 * DLL's class factory.
 */
#include "tests/overlay/overlaydll.h"

// Two macros are needed: L## applied directly would join L to the name QUENDA_OVERLAY_DLL instead
// of to its string.
#define QUENDA_WIDEN(text) L##text
#define QUENDA_WIDE(text) QUENDA_WIDEN(text)

std::wstring BuiltOverlayDllPath()
{
    return BuiltFilePath(QUENDA_WIDE(QUENDA_OVERLAY_DLL));
}

bool CopyBuiltOverlayDll(const std::wstring& path)
{
    // FALSE lets the copy replace an existing file.
    return CopyFileW(BuiltOverlayDllPath().c_str(), path.c_str(), FALSE) != FALSE;
}

Microsoft::WRL::ComPtr<IShellIconOverlayIdentifier> CreateOverlay(const LoadedDll& dll,
                                                                  const GUID& classId)
{
    Microsoft::WRL::ComPtr<IClassFactory> factory;
    Microsoft::WRL::ComPtr<IShellIconOverlayIdentifier> overlay;
    if (SUCCEEDED(dll.GetClassObject(classId, IID_IClassFactory,
                                     reinterpret_cast<void**>(factory.GetAddressOf()))))
        factory->CreateInstance(nullptr, IID_IShellIconOverlayIdentifier,
                                reinterpret_cast<void**>(overlay.GetAddressOf()));
    return overlay;
}
