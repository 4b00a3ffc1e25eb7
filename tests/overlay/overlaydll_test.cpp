/*
 * Drives the overlay DLL from outside, through its exports, its COM objects and its file contents,
 * and compares the answers with tables of expected values. The COM tests ask for a class object,
 * let the factory make an overlay and ask CanUnloadNow along the way, so a reference left over
 * shows as S_FALSE where S_OK is expected. The resource tests read group directories and raw
 * images from the loaded module, but extract whole icons from the file on disk. The icon indexes
 * that the overlays report are positions, which a separate test ties to group ids. One test works
 * on a copy in a temporary folder, because it writes icon files beside the DLL.
 */
#include <gtest/gtest.h>

#include <windows.h>
#include <ocidl.h>
#include <shlobj.h>
#include <wrl/client.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "shellext/core/classid.h"
#include "tests/overlay/overlaytesting.h"
#include "tests/support/builtdlltest.h"
#include "tests/support/iconpixels.h"
#include "tests/support/peimage.h"
#include "tests/support/tempfolder.h"

// The built QuendaShellIconOverlay.dll, loaded as Explorer loads it: its exports, its class
// objects, its resources, what it imports, and the link to its debug file in place of debug
// sections. Its registration is tested in overlayregistration_test.cpp.

using Microsoft::WRL::ComPtr;

namespace {

class OverlayDllTest : public BuiltDllTest {
protected:
    OverlayDllTest() : BuiltDllTest(BuiltOverlayDllPath()) {}
};

}  // namespace

TEST_F(OverlayDllTest, ExportsItsSixFunctionsByNameAndOrdinal)
{
    // Undecorated names on both architectures, ordinals in alphabetical order.
    const std::vector<ExportedName> expected = {
        {"DllCanUnloadNow", 1},   {"DllGetClassObject", 2},   {"DllInstall", 3},
        {"DllRegisterServer", 4}, {"DllUnregisterServer", 5}, {"GetExtVersion", 6},
    };
    EXPECT_EQ(ExportedNames(dll.Module()), expected);
    // Counted apart from the names, because a function exported by ordinal alone has no name to
    // appear in the list above.
    EXPECT_EQ(ExportedFunctionCount(dll.Module()), 6u);
    for (const ExportedName& entry : expected) {
        SCOPED_TRACE(entry.name);
        const FARPROC byName = dll.Export(entry.name.c_str());
        ASSERT_NE(byName, nullptr);
        // MAKEINTRESOURCEA puts the ordinal in the low word of a pointer whose other bits are 0,
        // which GetProcAddress takes as an ordinal and not as a name.
        EXPECT_EQ(GetProcAddress(dll.Module(), MAKEINTRESOURCEA(entry.ordinal)), byName);
    }
}

TEST_F(OverlayDllTest, GetExtVersionAnswersTwoOnEveryCall)
{
    using Function = HRESULT(STDAPICALLTYPE*)(DWORD*);
    // The function type carries the calling convention: on 32-bit x86 a mismatch would leave the
    // stack unbalanced after the call.
    const auto getExtVersion = dll.ExportAs<Function>("GetExtVersion");
    ASSERT_NE(getExtVersion, nullptr);
    for (int call = 0; call < 3; ++call) {
        // Starts at a value other than the expected one, so that the 2 must come from this very
        // call.
        DWORD version = 0xFFFF;
        EXPECT_EQ(getExtVersion(&version), S_OK);
        EXPECT_EQ(version, 2u);
    }
    EXPECT_EQ(getExtVersion(nullptr), E_POINTER);
}

TEST_F(OverlayDllTest, RegisterAndUnregisterServerDoNothing)
{
    using Function = HRESULT(STDAPICALLTYPE*)();
    for (const char* name : {"DllRegisterServer", "DllUnregisterServer"}) {
        const auto function = dll.ExportAs<Function>(name);
        ASSERT_NE(function, nullptr) << name;
        EXPECT_EQ(function(), S_OK) << name;
    }
}

TEST_F(OverlayDllTest, ServesTheFactoriesOfItsThreeClassesOnly)
{
    struct Case {
        ClassIndex index;
        HRESULT expected;
        int iconIndex;  // of the objects the factory makes
    };
    // By the icon position test, 3 stands for group 106, 2 for group 105 and 0 for group 103. The
    // refused rows leave the loop before their iconIndex is read.
    const Case cases[] = {
        {kRWFolderOverlayClass, S_OK, 3},
        {kROFolderOverlayClass, S_OK, 2},
        {kDoneOverlayClass, S_OK, 0},
        {kContextMenuUserClass, CLASS_E_CLASSNOTAVAILABLE, 0},
        {kFileIconUserClass, CLASS_E_CLASSNOTAVAILABLE, 0},
        {kContextMenuMachineClass, CLASS_E_CLASSNOTAVAILABLE, 0},
        {kFileIconMachineClass, CLASS_E_CLASSNOTAVAILABLE, 0},
        {7, CLASS_E_CLASSNOTAVAILABLE, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "ClassIndex " << int(c.index));
        for (const IID& iid : {IID_IClassFactory, IID_IUnknown}) {
            ComPtr<IClassFactory> factory;
            // The pointer starts as its own address, so it is not null: a null afterwards proves
            // that the refusing call cleared it.
            void* answer = &answer;
            EXPECT_EQ(dll.GetClassObject(MakeClassId(c.index), iid, &answer), c.expected);
            if (c.expected != S_OK) {
                EXPECT_EQ(answer, nullptr);
                EXPECT_EQ(dll.CanUnloadNow(), S_OK) << "something was made";
                continue;
            }
            // The answer comes with one reference. Storing it through GetAddressOf adds none, so
            // the release by factory balances it. The cast relies on the IUnknown answer being the
            // same pointer as the IClassFactory one.
            ASSERT_NE(answer, nullptr);
            *factory.GetAddressOf() = static_cast<IClassFactory*>(answer);
            EXPECT_EQ(dll.CanUnloadNow(), S_FALSE);
            // The factory is a new one with one reference.
            EXPECT_EQ(factory->AddRef(), 2u);
            EXPECT_EQ(factory->Release(), 1u);
            ComPtr<IShellIconOverlayIdentifier> overlay;
            ASSERT_EQ(factory->CreateInstance(nullptr, IID_IShellIconOverlayIdentifier,
                                              reinterpret_cast<void**>(overlay.GetAddressOf())),
                      S_OK);
            // With the factory gone, the overlay is the one object left that can hold the DLL,
            // which gives the next answer its meaning.
            factory.Reset();
            // The object keeps the DLL loaded on its own.
            EXPECT_EQ(dll.CanUnloadNow(), S_FALSE);
            const OverlayInfo info = GetInfo(overlay.Get());
            EXPECT_EQ(info.hr, S_OK);
            // Holds only while no rw.ico, ro.ico or done.ico lies beside the built DLL; such a
            // file would be named instead, as the test of the copy shows.
            EXPECT_EQ(info.iconFile, dll.Path());
            EXPECT_EQ(info.index, c.iconIndex);
        }
    }
}

TEST_F(OverlayDllTest, FactoryForAnotherInterfaceIsDestroyedAtOnce)
{
    for (ClassIndex index : {kRWFolderOverlayClass, kROFolderOverlayClass, kDoneOverlayClass}) {
        SCOPED_TRACE(int(index));
        for (const IID& iid : {IID_IShellIconOverlayIdentifier, IID_IPersist}) {
            void* answer = &answer;
            // The class is served but the interface is not, hence E_NOINTERFACE and not
            // CLASS_E_CLASSNOTAVAILABLE. The S_OK from CanUnloadNow below shows that no factory
            // stayed alive.
            EXPECT_EQ(dll.GetClassObject(MakeClassId(index), iid, &answer), E_NOINTERFACE);
            EXPECT_EQ(answer, nullptr);
            EXPECT_EQ(dll.CanUnloadNow(), S_OK);
        }
    }
}

TEST_F(OverlayDllTest, CountOfLiveObjectsComesBackToItsStart)
{
    std::vector<ComPtr<IShellIconOverlayIdentifier>> overlays;
    for (ClassIndex index : {kRWFolderOverlayClass, kROFolderOverlayClass, kDoneOverlayClass}) {
        overlays.push_back(CreateOverlay(dll, MakeClassId(index)));
        ASSERT_TRUE(overlays.back());
        int priority = -1;
        EXPECT_EQ(overlays.back()->GetPriority(&priority), S_OK);
        EXPECT_EQ(priority, 0);
    }
    while (!overlays.empty()) {
        // Asked before each removal, so with 3, 2 and 1 objects alive the DLL must refuse to
        // unload; only after the last one goes may it answer S_OK.
        EXPECT_EQ(dll.CanUnloadNow(), S_FALSE);
        overlays.pop_back();
    }
    EXPECT_EQ(dll.CanUnloadNow(), S_OK);
}

namespace {

BOOL CALLBACK CollectResourceType(HMODULE, LPWSTR type, LONG_PTR set)
{
    // A type is either a small integer or a pointer to a name. Named types are all entered as 0,
    // which is not among the expected types, so one of them makes the comparison fail.
    reinterpret_cast<std::set<ULONG_PTR>*>(set)->insert(
        IS_INTRESOURCE(type) ? reinterpret_cast<ULONG_PTR>(type) : 0);
    // TRUE keeps the enumeration going; FALSE would stop it after the first type.
    return TRUE;
}

std::set<ULONG_PTR> ResourceTypes(HMODULE module)
{
    std::set<ULONG_PTR> types;
    // The address of the local set travels through the callback's LONG_PTR. That works because the
    // enumeration is finished when the call returns.
    EnumResourceTypesW(module, CollectResourceType, reinterpret_cast<LONG_PTR>(&types));
    return types;
}

// The large icon that the shell extracts from a file at an index: a position when it is not
// negative, a resource id when it is.
std::vector<uint32_t> ExtractedIconPixels(const std::wstring& file, int index)
{
    HICON icon = nullptr;
    // Only the large icon is asked for. An empty result stands for failure, so callers must rule
    // it out before they compare two results, or two failures would look equal.
    if (ExtractIconExW(file.c_str(), index, &icon, nullptr, 1) != 1 || !icon)
        return {};
    std::vector<uint32_t> pixels = ReadIconColourPixels(icon).argb;
    // The caller owns an extracted icon, and its pixels must be read before it is destroyed.
    DestroyIcon(icon);
    return pixels;
}

}  // namespace

TEST_F(OverlayDllTest, CarriesTheFourOverlayIconGroupsAndNothingButItsVersionAndManifest)
{
    const std::vector<ULONG_PTR> groups = ResourceIds(dll.Module(), RT_GROUP_ICON);
    EXPECT_EQ(groups, (std::vector<ULONG_PTR>{103, 104, 105, 106}));
    // No UI strings, no language archive, no further pictures.
    const std::set<ULONG_PTR> expectedTypes = {
        reinterpret_cast<ULONG_PTR>(RT_ICON), reinterpret_cast<ULONG_PTR>(RT_GROUP_ICON),
        reinterpret_cast<ULONG_PTR>(RT_VERSION), reinterpret_cast<ULONG_PTR>(RT_MANIFEST)};
    EXPECT_EQ(ResourceTypes(dll.Module()), expectedTypes);
    EXPECT_EQ(ResourceIds(dll.Module(), RT_MANIFEST), (std::vector<ULONG_PTR>{2}));
    const std::string manifest = ResourceBytes(dll.Module(), RT_MANIFEST, MAKEINTRESOURCEW(2));
    // The closing quote is part of the search, so a longer name that merely begins like this one
    // does not match.
    EXPECT_NE(manifest.find("name=\"Marveth.Quenda.ShellIconOverlay\""), std::string::npos);
}

namespace {

// Reads four bytes with the highest first, as PNG stores its numbers: 00 00 01 00 gives 256. The
// caller must make sure that offset + 4 does not pass the end.
uint32_t BigEndian32(const std::string& bytes, size_t offset)
{
    uint32_t value = 0;
    // Without the unsigned cast, a byte from 0x80 up could be extended with its sign and set all
    // the higher bits of the value.
    for (size_t i = 0; i < 4; ++i)
        value = value << 8 | static_cast<unsigned char>(bytes[offset + i]);
    return value;
}

// Checks that an icon image is 32 bits with alpha at the side: a PNG file of 8-bit RGBA, or a
// DIB (its height doubled for the mask) of 32 bits per pixel whose alpha bytes are not all 0.
void ExpectThirtyTwoBitImageWithAlpha(const std::string& image, int side)
{
    static const std::string kPngSignature("\x89PNG\r\n\x1a\n", 8);
    // An image shorter than the signature just compares unequal and goes on to the DIB branch,
    // where the size check stops it.
    if (image.compare(0, kPngSignature.size(), kPngSignature) == 0) {
        // The fields read below end at byte 25: the chunk type is at 12, the width at 16, the
        // height at 20, then the depth and the colour type. A failed ASSERT leaves only this
        // helper, and the calling test goes on with its next image.
        ASSERT_GE(image.size(), 26u);
        EXPECT_EQ(image.substr(12, 4), "IHDR");
        EXPECT_EQ(BigEndian32(image, 16), static_cast<uint32_t>(side));
        EXPECT_EQ(BigEndian32(image, 20), static_cast<uint32_t>(side));
        EXPECT_EQ(image[24], 8) << "bits per channel";
        EXPECT_EQ(image[25], 6) << "colour type RGBA";
        return;
    }
    BITMAPINFOHEADER header{};
    ASSERT_GE(image.size(), sizeof(header));
    // Copied out because the bytes of a string need not be aligned for the header structure.
    std::memcpy(&header, image.data(), sizeof(header));
    EXPECT_EQ(header.biSize, sizeof(header));
    EXPECT_EQ(header.biWidth, side);
    EXPECT_EQ(header.biHeight, 2 * side);
    EXPECT_EQ(header.biBitCount, 32);
    // Rows of 32-bit pixels need no padding, so side 16 gives 16 * 16 * 4 = 1024 bytes. The cast
    // makes the whole product a size_t.
    const size_t pixelBytes = static_cast<size_t>(side) * side * 4;
    ASSERT_GE(image.size(), sizeof(header) + pixelBytes);
    bool alpha = false;
    // Alpha is the fourth byte of each pixel. For side 16 the loop runs from byte 43 to byte 1063
    // in steps of 4 and stops before the mask.
    for (size_t i = sizeof(header) + 3; i < sizeof(header) + pixelBytes; i += 4)
        alpha = alpha || image[i] != 0;
    EXPECT_TRUE(alpha) << "no alpha";
}

}  // namespace

TEST_F(OverlayDllTest, IconGroupDirectoriesListTheirImagesInOrder)
{
    const std::vector<int> folderSizes = {16, 24, 32, 40, 46, 64, 96, 256};
    struct Group {
        WORD id;
        std::vector<int> sizes;
    };
    const Group groups[] = {
        {103, {256, 16, 256, 32, 48}},  // the 256-pixel image first and third
        {104, {16, 256, 32, 48}},
        {105, folderSizes},
        {106, folderSizes},
    };
    for (const Group& group : groups) {
        SCOPED_TRACE(group.id);
        std::vector<int> sizes;
        for (const IconGroupImage& image : IconGroupImages(dll.Module(), group.id)) {
            SCOPED_TRACE(testing::Message() << "image of " << image.width << " pixels");
            sizes.push_back(image.width);
            EXPECT_EQ(image.height, image.width);
            EXPECT_EQ(image.bitCount, 32);
            ExpectThirtyTwoBitImageWithAlpha(ResourceBytes(dll.Module(), RT_ICON, MAKEINTRESOURCEW(image.iconId)),
                                             image.width);
        }
        // Compared as lists, so the order and the repeated 256 of group 103 count too.
        EXPECT_EQ(sizes, group.sizes);
    }
}

TEST_F(OverlayDllTest, IconPositionsOfTheOverlaysNameTheirGroups)
{
    struct Case {
        int position;
        int groupId;
    };
    for (const Case& c : {Case{0, 103}, Case{1, 104}, Case{2, 105}, Case{3, 106}}) {
        SCOPED_TRACE(c.position);
        const std::vector<uint32_t> byPosition = ExtractedIconPixels(dll.Path(), c.position);
        // Needed before the comparison: if both extractions failed, two empty lists would be
        // equal.
        ASSERT_FALSE(byPosition.empty());
        EXPECT_EQ(byPosition, ExtractedIconPixels(dll.Path(), -c.groupId));
        // Each position shows its own picture.
        const int next = (c.position + 1) % 4;
        EXPECT_NE(byPosition, ExtractedIconPixels(dll.Path(), next));
    }
}

TEST_F(OverlayDllTest, VersionResourceSaysTwoSixZero)
{
    ExpectProductVersionResource(dll.Path(), L"QuendaShellIconOverlay");
}

TEST_F(OverlayDllTest, ImportsOnlyWindowsSystemDllsAndNoGdiplus)
{
    const std::vector<std::string> imports = ImportedDllNames(dll.Module());
    // An empty list would let the loop below pass without checking anything.
    ASSERT_FALSE(imports.empty());
    for (const std::string& name : imports) {
        SCOPED_TRACE(name);
        // Import names keep whatever case they were linked with, so the comparison needs a
        // lower-case copy.
        std::string lower = name;
        std::transform(lower.begin(), lower.end(), lower.begin(),
                       [](char c) { return static_cast<char>(tolower(static_cast<unsigned char>(c))); });
        EXPECT_NE(lower, "gdiplus.dll");
        EXPECT_TRUE(IsWindowsSystemDllName(name)) << "not a Windows system DLL";
    }
}

TEST(OverlayDllCopy, NamesTheIconFilesBesideItself)
{
    // Declared outside the inner block so that it outlives the loaded DLL: Windows does not delete
    // a DLL file while it is loaded.
    TempFolder folder;
    const std::wstring path = folder / L"QuendaShellIconOverlay.dll";
    ASSERT_TRUE(CopyBuiltOverlayDll(path));
    struct Case {
        ClassIndex index;
        const wchar_t* iconFile;
        int iconIndex;
    };
    const Case cases[] = {
        {kRWFolderOverlayClass, L"rw.ico", 3},
        {kROFolderOverlayClass, L"ro.ico", 2},
        {kDoneOverlayClass, L"done.ico", 0},
    };
    {
        LoadedDll dll(path);
        ASSERT_TRUE(dll.Loaded());
        for (const Case& c : cases) {
            SCOPED_TRACE(int(c.index));
            ComPtr<IShellIconOverlayIdentifier> overlay = CreateOverlay(dll, MakeClassId(c.index));
            ASSERT_TRUE(overlay);
            // Asked while no icon file exists yet, so the overlay falls back on the DLL itself and
            // an index into it.
            const OverlayInfo own = GetInfo(overlay.Get());
            EXPECT_EQ(own.hr, S_OK);
            EXPECT_EQ(own.iconFile, path);
            EXPECT_EQ(own.index, c.iconIndex);
            EXPECT_EQ(own.flags, static_cast<DWORD>(ISIOI_ICONFILE | ISIOI_ICONINDEX));

            // The content is no real icon, so the answer below cannot depend on reading a picture.
            // The same object is asked before and after, which shows that the file is looked for
            // after the object was made.
            ASSERT_TRUE(WriteBytes(folder / c.iconFile, "icon"));
            const OverlayInfo beside = GetInfo(overlay.Get());
            EXPECT_EQ(beside.hr, S_OK);
            EXPECT_EQ(beside.iconFile, folder / c.iconFile);
            // Without ISIOI_ICONINDEX in the flags the index has no meaning, and the DLL must
            // leave the caller's value alone.
            EXPECT_EQ(beside.index, kUntouchedIndex);
            EXPECT_EQ(beside.flags, static_cast<DWORD>(ISIOI_ICONFILE));
            ASSERT_TRUE(DeleteFileW((folder / c.iconFile).c_str()));
        }
        // Each overlay was released at the end of its pass through the loop, so nothing holds the
        // DLL any more.
        EXPECT_EQ(dll.CanUnloadNow(), S_OK);
    }
}

TEST_F(OverlayDllTest, IsTheStrippedDllLinkedToItsDebugFile)
{
    ExpectShippedDllWithLinkedDebugFile(dll.Path());
}
