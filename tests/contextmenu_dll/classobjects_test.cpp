/*
 * Checks the class factories and handlers of the context-menu DLL against COM's rules for
 * references, out pointers and error codes. A test takes a factory from the DLL by class index,
 * makes a handler from it where it needs one, and then asks DllCanUnloadNow, which doubles as the
 * leak check: S_FALSE while a factory or handler lives, S_OK once none does. That answer covers
 * the whole DLL, so pointers must be released before S_OK is expected. The icon test goes on to
 * load placeholder files and compares the pixels of the icons that come back.
 */
#include <gtest/gtest.h>

#include <windows.h>
#include <shlobj.h>
#include <unknwn.h>
#include <wrl/client.h>

#include <string>
#include <vector>

#include "shellext/core/classid.h"
#include "tests/contextmenu_dll/contextmenudll.h"
#include "tests/support/builtdlltest.h"
#include "tests/support/loadeddll.h"
#include "tests/support/sharedfolders.h"
#include "tests/support/tempfolder.h"

// DllGetClassObject and DllCanUnloadNow of the built DLL, and its handlers made through their
// class factories, driven as Explorer drives them.

using Microsoft::WRL::ComPtr;

namespace {

class ContextMenuClassObjects : public BuiltDllTest {
protected:
    ContextMenuClassObjects() : BuiltDllTest(BuiltContextMenuDllPath()) {}

    // A failure here is recorded without ending the test and leaves the pointer null, so callers
    // assert the result before using it. The returned pointer holds a reference that keeps the DLL
    // loaded until it is reset.
    ComPtr<IClassFactory> Factory(ClassIndex index) const
    {
        ComPtr<IClassFactory> factory;
        EXPECT_EQ(dll.GetClassObject(MakeClassId(index), IID_IClassFactory,
                                     reinterpret_cast<void**>(factory.GetAddressOf())),
                  S_OK);
        return factory;
    }
};

// The iid must be the one of Interface: the pointer is written through a cast, so the compiler
// can't catch a mismatch. On failure the result is null and the test carries on.
template <class Interface>
ComPtr<Interface> Create(IClassFactory* factory, REFIID iid)
{
    ComPtr<Interface> object;
    EXPECT_EQ(factory->CreateInstance(nullptr, iid, reinterpret_cast<void**>(object.GetAddressOf())),
              S_OK);
    return object;
}

// An icon's colour picture: its size and its bits.
struct IconPicture {
    LONG width = 0;
    LONG height = 0;
    std::vector<BYTE> bits;
};

// Copies the pixels out, so the result stays valid after the icon is destroyed; the icon still
// belongs to the caller. A null icon, or one without a colour bitmap, gives a zero-sized picture
// with no bits.
IconPicture ReadPicture(HICON icon)
{
    IconPicture picture;
    ICONINFO info = {};
    if (!icon || !GetIconInfo(icon, &info))
        return picture;
    BITMAP bitmap = {};
    if (info.hbmColor && GetObjectW(info.hbmColor, sizeof(bitmap), &bitmap)) {
        picture.width = bitmap.bmWidth;
        picture.height = bitmap.bmHeight;
        // Rows are counted in stored bytes, not pixels: a 16 by 16 bitmap at 32 bits per pixel has
        // 64 bytes a row, so 1024 in all.
        picture.bits.resize(static_cast<size_t>(bitmap.bmWidthBytes) * bitmap.bmHeight);
        GetBitmapBits(info.hbmColor, static_cast<LONG>(picture.bits.size()), picture.bits.data());
    }
    // GetIconInfo makes new bitmaps for its caller, and destroying the icon doesn't free them.
    if (info.hbmColor)
        DeleteObject(info.hbmColor);
    if (info.hbmMask)
        DeleteObject(info.hbmMask);
    return picture;
}

struct Extraction {
    // Stays E_FAIL when a step before the extraction fails, so any other value comes from the
    // handler's Extract call itself.
    HRESULT hr = E_FAIL;
    IconPicture large;
    IconPicture small;
};

// Loads the path into a new icon handler of the factory and extracts its icons at 48 and 16
// pixels, as Explorer does; the icons are destroyed afterwards.
Extraction Extract(IClassFactory* factory, const std::wstring& path)
{
    Extraction result;
    ComPtr<IPersistFile> file = Create<IPersistFile>(factory, IID_IPersistFile);
    if (!file || FAILED(file->Load(path.c_str(), STGM_READ)))
        return result;
    ComPtr<IExtractIconW> extract;
    // Asks the same object that loaded the path, since a second handler from the factory would not
    // know the file.
    if (FAILED(file->QueryInterface(IID_IExtractIconW,
                                    reinterpret_cast<void**>(extract.GetAddressOf()))))
        return result;
    wchar_t location[MAX_PATH] = {};
    int index = 0;
    UINT flags = 0;
    if (FAILED(extract->GetIconLocation(0, location, MAX_PATH, &index, &flags)))
        return result;
    // GIL_NOTFILENAME tells the caller that the location is no file to read icons from, so it has
    // to call Extract; GIL_DONTCACHE asks it not to keep the result.
    EXPECT_EQ(flags, static_cast<UINT>(GIL_NOTFILENAME | GIL_DONTCACHE));
    HICON large = nullptr;
    HICON small = nullptr;
    // The low word is the large size and the high word the small one: 48 + 16 * 65536 =
    // 0x00100030.
    result.hr = extract->Extract(location, index, &large, &small, MAKELONG(48, 16));
    result.large = ReadPicture(large);
    result.small = ReadPicture(small);
    if (large)
        DestroyIcon(large);
    if (small)
        DestroyIcon(small);
    return result;
}

}  // namespace

TEST_F(ContextMenuClassObjects, ClassesOfTheOverlayDllAndUnknownIdsAreNotAvailable)
{
    const GUID unknownIds[] = {
        MakeClassId(kRWFolderOverlayClass),
        MakeClassId(kROFolderOverlayClass),
        MakeClassId(kDoneOverlayClass),
        MakeClassId(7),
        MakeClassId(0xFF),
        GUID_NULL,
        IID_IClassFactory,
    };
    for (const GUID& classId : unknownIds) {
        SCOPED_TRACE(testing::Message() << "first group " << std::hex << classId.Data1);
        for (const IID& iid : {IID_IClassFactory, IID_IUnknown, IID_IPersist}) {
            // Starts out non-null, so the null check below passes only if the DLL cleared the
            // pointer on failure.
            void* answer = &answer;
            EXPECT_EQ(dll.GetClassObject(classId, iid, &answer), CLASS_E_CLASSNOTAVAILABLE);
            EXPECT_EQ(answer, nullptr);
            EXPECT_EQ(dll.CanUnloadNow(), S_OK) << "something was made";
        }
    }
}

// The four class ids this DLL serves: the menu's and the icon's, per user and per machine.
const ClassIndex kServedClassIndexes[] = {kContextMenuUserClass, kContextMenuMachineClass,
                                          kFileIconUserClass, kFileIconMachineClass};

TEST_F(ContextMenuClassObjects, ServedClassesGiveANewFactoryForEachCall)
{
    for (ClassIndex index : kServedClassIndexes) {
        SCOPED_TRACE(int(index));
        for (const IID& iid : {IID_IClassFactory, IID_IUnknown}) {
            void* first = nullptr;
            void* second = nullptr;
            ASSERT_EQ(dll.GetClassObject(MakeClassId(index), iid, &first), S_OK);
            ASSERT_EQ(dll.GetClassObject(MakeClassId(index), iid, &second), S_OK);
            // Writing through GetAddressOf adds no reference, so each ComPtr takes over the one
            // that GetClassObject handed out and releases it at the end of the pass.
            ComPtr<IClassFactory> a, b;
            *a.GetAddressOf() = static_cast<IClassFactory*>(first);
            *b.GetAddressOf() = static_cast<IClassFactory*>(second);
            // The first factory is still alive when the second is made, so differing addresses
            // can't be put down to reused memory.
            EXPECT_NE(first, second);
            // Each has one reference.
            EXPECT_EQ(a->AddRef(), 2u);
            EXPECT_EQ(a->Release(), 1u);
            EXPECT_EQ(dll.CanUnloadNow(), S_FALSE);
        }
    }
}

TEST_F(ContextMenuClassObjects, FactoryForAnotherInterfaceIsDestroyedAtOnce)
{
    for (ClassIndex index : kServedClassIndexes) {
        SCOPED_TRACE(int(index));
        // Interfaces of handlers or of COM objects in general, none of which the factory itself
        // offers, though the class id is a served one.
        for (const IID& iid : {IID_IPersist, IID_IContextMenu, IID_IExtractIconW}) {
            void* answer = &answer;
            EXPECT_EQ(dll.GetClassObject(MakeClassId(index), iid, &answer), E_NOINTERFACE);
            EXPECT_EQ(answer, nullptr);
            EXPECT_EQ(dll.CanUnloadNow(), S_OK);
        }
    }
}

TEST_F(ContextMenuClassObjects, UnloadIsRefusedWhileAFactoryOrAnObjectLives)
{
    for (ClassIndex index : {kFileIconUserClass, kFileIconMachineClass}) {
        SCOPED_TRACE(int(index));
        ComPtr<IClassFactory> factory = Factory(index);
        ASSERT_TRUE(factory);
        EXPECT_EQ(dll.CanUnloadNow(), S_FALSE);
        // LockServer keeps no count of its own.
        EXPECT_EQ(factory->LockServer(TRUE), S_OK);
        // Made after a lock that is never undone; the S_OK at the end of the pass therefore also
        // shows that the lock left nothing counted.
        ComPtr<IExtractIconW> icon = Create<IExtractIconW>(factory.Get(), IID_IExtractIconW);
        ASSERT_TRUE(icon);
        // The factory goes first, so that the icon handler alone can account for the S_FALSE that
        // follows.
        factory.Reset();
        EXPECT_EQ(dll.CanUnloadNow(), S_FALSE) << "the object keeps the DLL loaded on its own";
        icon.Reset();
        EXPECT_EQ(dll.CanUnloadNow(), S_OK);
    }
}

TEST_F(ContextMenuClassObjects, FactoriesRefuseAggregationAndForeignInterfaces)
{
    struct Case {
        ClassIndex index;
        bool aggregate;
        const IID* iid;
        HRESULT expected;
    };
    // The aggregation rows ask for an interface the class does serve, so only the outer object can
    // cause the refusal. The other rows pass no outer object and ask for an interface the class
    // lacks.
    const Case cases[] = {
        {kFileIconUserClass, true, &IID_IExtractIconW, CLASS_E_NOAGGREGATION},
        {kFileIconUserClass, false, &IID_IContextMenu, E_NOINTERFACE},
        {kFileIconUserClass, false, &IID_IShellExtInit, E_NOINTERFACE},
        {kFileIconUserClass, false, &IID_IClassFactory, E_NOINTERFACE},
        {kContextMenuUserClass, true, &IID_IContextMenu, CLASS_E_NOAGGREGATION},
        {kContextMenuMachineClass, false, &IID_IExtractIconW, E_NOINTERFACE},
        {kContextMenuMachineClass, false, &IID_IPersistFile, E_NOINTERFACE},
        {kContextMenuUserClass, false, &IID_IClassFactory, E_NOINTERFACE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.index));
        ComPtr<IClassFactory> factory = Factory(c.index);
        ASSERT_TRUE(factory);
        void* answer = &answer;
        // Any non-null outer pointer will do for the refusal, and the factory is one at hand.
        EXPECT_EQ(factory->CreateInstance(c.aggregate ? factory.Get() : nullptr, *c.iid, &answer),
                  c.expected);
        EXPECT_EQ(answer, nullptr);
        // The factory itself would hold the answer at S_FALSE, so it must go before a kept object
        // can show.
        factory.Reset();
        EXPECT_EQ(dll.CanUnloadNow(), S_OK) << "a refused object was kept";
    }
}

TEST_F(ContextMenuClassObjects, MenuHandlersAnswerBothOfTheirInterfaces)
{
    for (ClassIndex index : {kContextMenuUserClass, kContextMenuMachineClass}) {
        SCOPED_TRACE(int(index));
        ComPtr<IClassFactory> factory = Factory(index);
        ASSERT_TRUE(factory);
        ComPtr<IContextMenu> menu = Create<IContextMenu>(factory.Get(), IID_IContextMenu);
        ASSERT_TRUE(menu);
        factory.Reset();
        ComPtr<IShellExtInit> init;
        // Queries the existing handler rather than making a second one, so both pointers hold the
        // same object and both must be reset before the DLL may unload.
        EXPECT_EQ(menu.As(&init), S_OK);
        EXPECT_EQ(dll.CanUnloadNow(), S_FALSE) << "the handler keeps the DLL loaded on its own";
        menu.Reset();
        init.Reset();
        EXPECT_EQ(dll.CanUnloadNow(), S_OK);
    }
}

TEST_F(ContextMenuClassObjects, PlaceholderIconsComeThroughBothIconClassIds)
{
    TempFolder folder;
    // An idle placeholder outside any shared folder shows a ring at 0 percent; one inside a
    // selective shared folder shows no ring; a half-downloaded one shows half a ring.
    const std::wstring loose = folder / L"loose\\report.txt.tvpl";
    const std::wstring shared = folder / L"shared\\report.txt.tvpl";
    const std::wstring loading = folder / L"loading\\report.txt.tvpl";
    ASSERT_TRUE(MakePlaceholder(loose));
    IdentityRecord identity;
    identity.type = 2;
    identity.mode = 1;
    ASSERT_TRUE(MakeSharedFolder(folder / L"shared", identity));
    ASSERT_TRUE(MakePlaceholder(shared));
    StatusRecord status;
    status.status = 50;
    ASSERT_TRUE(MakePlaceholder(loading, kStatusStream, status.Bytes()));
    ASSERT_TRUE(MakeFile(folder / L"plain.txt"));

    for (ClassIndex index : {kFileIconUserClass, kFileIconMachineClass}) {
        SCOPED_TRACE(int(index));
        ComPtr<IClassFactory> factory = Factory(index);
        ASSERT_TRUE(factory);
        const Extraction looseIcons = Extract(factory.Get(), loose);
        // Ends the test on failure, because these pictures are the baseline for the comparisons
        // below.
        ASSERT_EQ(looseIcons.hr, S_OK);
        // The large icon comes from the shell's extra-large images, the small one is small.
        EXPECT_EQ(looseIcons.large.width, looseIcons.large.height);
        EXPECT_GT(looseIcons.large.width, 16);
        EXPECT_EQ(looseIcons.small.width, 16);
        EXPECT_EQ(looseIcons.small.height, 16);
        const Extraction sharedIcons = Extract(factory.Get(), shared);
        ASSERT_EQ(sharedIcons.hr, S_OK);
        EXPECT_NE(sharedIcons.large.bits, looseIcons.large.bits) << "the ring is missing";
        const Extraction loadingIcons = Extract(factory.Get(), loading);
        ASSERT_EQ(loadingIcons.hr, S_OK);
        EXPECT_NE(loadingIcons.large.bits, looseIcons.large.bits);
        // With the two checks against the loose icon, this makes all three pictures differ
        // pairwise, so half a ring can't pass for no ring.
        EXPECT_NE(loadingIcons.large.bits, sharedIcons.large.bits);
        // Only placeholders are served.
        EXPECT_EQ(Extract(factory.Get(), folder / L"plain.txt").hr, E_NOTIMPL);
        factory.Reset();
        // Extract has released its handlers by the time it returns, so the factory was the last
        // thing to let go of.
        EXPECT_EQ(dll.CanUnloadNow(), S_OK);
    }
}
