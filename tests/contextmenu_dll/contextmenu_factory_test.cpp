#include <gtest/gtest.h>

#include <windows.h>
#include <shlobj.h>
#include <wrl/client.h>

#include <memory>
#include <string>
#include <vector>

#include "shellext/core/classid.h"
#include "tests/contextmenu_dll/contextmenudll.h"
#include "tests/support/appstandin.h"
#include "tests/support/explorerstandin.h"
#include "tests/support/loadcycles.h"
#include "tests/support/loadeddll.h"
#include "tests/support/tempfolder.h"

// The context-menu handler of the built DLL, made through its class factory and driven as
// Explorer drives it, with the application's presence mutex and command pipe served by a
// stand-in under the product's own names (kApplicationMutex, kApplicationPipe).

namespace {

class ContextMenuThroughFactory : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dll.Loaded()) << "cannot load the built DLL (error " << GetLastError() << ")";
        ASSERT_TRUE(application.Ready());
    }
    void TearDown() override
    {
        // A sender thread counts among the live objects until it has written its messages.
        HRESULT canUnload = dll.CanUnloadNow();
        for (int wait = 0; wait < 100 && canUnload != S_OK; ++wait) {
            Sleep(50);
            canUnload = dll.CanUnloadNow();
        }
        EXPECT_EQ(canUnload, S_OK) << "an object of the DLL was left alive";
    }

    ApplicationStandIn application{kApplicationMutex, kApplicationPipe};
    LoadedDll dll{BuiltContextMenuDllPath()};
};

}  // namespace

TEST_F(ContextMenuThroughFactory, ShareOfTheSelectionReachesTheApplication)
{
    TempFolder folder;
    const std::wstring first = folder / L"a.txt";
    const std::wstring second = folder / L"b";
    ASSERT_TRUE(WriteBytes(first, "a"));
    ASSERT_TRUE(MakeFolders(second));
    std::string expected = "d6:actioni7e5:filesl";
    for (const std::wstring& path : {first, second}) {
        const std::string utf8(path.begin(), path.end());  // the temporary paths are ASCII
        expected += std::to_string(utf8.size()) + ":" + utf8;
    }
    expected += "e4:lasti1ee";

    size_t messages = 0;
    for (ClassIndex index : {kContextMenuUserClass, kContextMenuMachineClass}) {
        SCOPED_TRACE(int(index));
        ComPtr<IClassFactory> factory;
        ASSERT_EQ(dll.GetClassObject(MakeClassId(index), IID_IClassFactory,
                                     reinterpret_cast<void**>(factory.GetAddressOf())),
                  S_OK);
        ComPtr<IShellExtInit> init;
        ASSERT_EQ(factory->CreateInstance(nullptr, IID_IShellExtInit,
                                          reinterpret_cast<void**>(init.GetAddressOf())),
                  S_OK);
        factory.Reset();
        ComPtr<IDataObject> selection = MakeDropDataObject({first, second});
        ASSERT_EQ(init->Initialize(nullptr, selection.Get(), nullptr), S_OK);
        ComPtr<IContextMenu> menu;
        ASSERT_EQ(init->QueryInterface(IID_IContextMenu, reinterpret_cast<void**>(menu.GetAddressOf())),
                  S_OK);
        EXPECT_EQ(dll.CanUnloadNow(), S_FALSE);

        PopupMenu popup;
        const HRESULT added = menu->QueryContextMenu(popup.Get(), 0, 100, 0x7FFF, CMF_NORMAL);
        // One more than the highest command id.
        EXPECT_EQ(added, MAKE_HRESULT(SEVERITY_SUCCESS, 0, 6));
        const std::vector<MenuItemView> items = ReadMenuItems(popup.Get());
        // Outside a shared folder only the share item is offered.
        ASSERT_EQ(items.size(), 1u);
        EXPECT_EQ(items[0].text, L"Share with Marveth Quenda");
        EXPECT_FALSE(items[0].grayed);
        EXPECT_NE(items[0].bitmap, nullptr);

        CMINVOKECOMMANDINFO invoke = {};
        invoke.cbSize = sizeof(invoke);
        invoke.lpVerb = MAKEINTRESOURCEA(items[0].id - 100);
        invoke.nShow = SW_SHOWNORMAL;
        ASSERT_EQ(menu->InvokeCommand(&invoke), S_OK);
        ++messages;
        const std::vector<std::string> received = application.WaitForMessages(messages, 10000);
        ASSERT_EQ(received.size(), messages);
        EXPECT_EQ(received.back(), expected);
    }
}

namespace {

// Whether the module of this path leaves the process within the time.
bool WaitForModuleToGo(const std::wstring& path, DWORD milliseconds)
{
    const ULONGLONG deadline = GetTickCount64() + milliseconds;
    while (GetModuleHandleW(path.c_str())) {
        if (GetTickCount64() >= deadline)
            return false;
        Sleep(20);
    }
    return true;
}

// Whether the next free TLS index comes back to the index within the time.
bool WaitForNextFreeTlsIndex(DWORD index, DWORD milliseconds)
{
    const ULONGLONG deadline = GetTickCount64() + milliseconds;
    while (NextFreeTlsIndex() != index) {
        if (GetTickCount64() >= deadline)
            return false;
        Sleep(20);
    }
    return true;
}

}  // namespace

TEST(ContextMenuSenderThread, KeepsTheDllLoadedUntilItsMessageIsWritten)
{
    // The application accepts the connection but does not read yet, so the share message, larger
    // than the pipe's buffer, keeps the sender writing after everything else of the DLL is gone.
    ApplicationStandIn application{kApplicationMutex, kApplicationPipe};
    ASSERT_TRUE(application.Ready());
    application.HoldReading(true);
    TempFolder folder;
    // A copy of the DLL that nothing else in the process holds.
    const std::wstring path = folder / L"QuendaShellContextMenu.dll";
    ASSERT_TRUE(CopyBuiltContextMenuDll(path));
    const ImportsHeld imports(path);
    const DWORD tlsIndexBefore = NextFreeTlsIndex();
    auto dll = std::make_unique<LoadedDll>(path);
    ASSERT_TRUE(dll->Loaded()) << "error " << GetLastError();

    std::vector<std::wstring> paths;
    std::string expected = "d6:actioni7e5:filesl";
    while (expected.size() <= ApplicationStandIn::PipeBufferBytes) {
        const std::wstring item = folder / (std::to_wstring(paths.size()) + L"-" + std::wstring(200, L'x') + L".txt");
        const std::string utf8(item.begin(), item.end());  // the temporary paths are ASCII
        expected += std::to_string(utf8.size()) + ":" + utf8;
        paths.push_back(item);
    }
    expected += "e4:lasti1ee";
    {
        ComPtr<IClassFactory> factory;
        ASSERT_EQ(dll->GetClassObject(MakeClassId(kContextMenuUserClass), IID_IClassFactory,
                                      reinterpret_cast<void**>(factory.GetAddressOf())),
                  S_OK);
        ComPtr<IShellExtInit> init;
        ASSERT_EQ(factory->CreateInstance(nullptr, IID_IShellExtInit, reinterpret_cast<void**>(init.GetAddressOf())),
                  S_OK);
        ComPtr<IDataObject> selection = MakeDropDataObject(paths);
        ASSERT_EQ(init->Initialize(nullptr, selection.Get(), nullptr), S_OK);
        ComPtr<IContextMenu> menu;
        ASSERT_EQ(init->QueryInterface(IID_IContextMenu, reinterpret_cast<void**>(menu.GetAddressOf())), S_OK);
        PopupMenu popup;
        ASSERT_EQ(menu->QueryContextMenu(popup.Get(), 0, 100, 0x7FFF, CMF_NORMAL), MAKE_HRESULT(0, 0, 6));
        CMINVOKECOMMANDINFO invoke = {};
        invoke.cbSize = sizeof(invoke);
        invoke.lpVerb = MAKEINTRESOURCEA(1);
        ASSERT_EQ(menu->InvokeCommand(&invoke), S_OK);
        const ULONGLONG deadline = GetTickCount64() + 10000;
        while (application.Connections() == 0 && GetTickCount64() < deadline)
            Sleep(10);
        ASSERT_EQ(application.Connections(), 1u) << "the sender did not connect";
        // Every COM pointer of the test goes here.
    }
    EXPECT_EQ(dll->CanUnloadNow(), S_FALSE) << "the sender thread counts among the live objects";
    dll.reset();
    EXPECT_NE(GetModuleHandleW(path.c_str()), nullptr) << "the DLL went while its sender thread ran";
    Sleep(200);

    application.HoldReading(false);
    const std::vector<std::string> received = application.WaitForMessages(1, 10000);
    ASSERT_EQ(received.size(), 1u);
    // Compared whole but not printed: the message is long.
    EXPECT_TRUE(received[0] == expected) << "received " << received[0].size() << " of " << expected.size()
                                         << " bytes";
    EXPECT_TRUE(WaitForModuleToGo(path, 10000)) << "the DLL stayed after its sender thread ended";
    // The sender thread unloaded the DLL as it ended: that unload too gave back the TLS index of
    // the DLL's runtime.
    EXPECT_TRUE(WaitForNextFreeTlsIndex(tlsIndexBefore, 5000))
        << "next free TLS index " << NextFreeTlsIndex() << ", " << tlsIndexBefore << " before the load";
}
