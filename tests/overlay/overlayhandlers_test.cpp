#include <gtest/gtest.h>

#include <windows.h>
#include <ocidl.h>
#include <shlobj.h>
#include <wrl/client.h>

#include <string>
#include <vector>

#include "shellext/overlay/overlayicons.h"
#include "tests/overlay/overlaytesting.h"
#include "tests/support/tempfolder.h"

// The handler objects linked into the test program: their COM plumbing, their counting among
// the module's live objects, their values per class, GetPriority and GetOverlayInfo.

using Microsoft::WRL::ComPtr;

namespace {

struct ClassCase {
    const char* name;
    HRESULT (*create)(IUnknown* outer, REFIID riid, void** ppv);
    int32_t iconIndex;
    int32_t folderType;
    const wchar_t* iconFile;
};

template <class T>
HRESULT CreateThroughFactory(IUnknown* outer, REFIID riid, void** ppv)
{
    ClassFactory<T> factory;
    return factory.CreateInstance(outer, riid, ppv);
}

const ClassCase kClasses[] = {
    {"RW", &CreateThroughFactory<ShellRWFolderOverlayIcon>, 3, 2, L"rw.ico"},
    {"RO", &CreateThroughFactory<ShellROFolderOverlayIcon>, 2, 1, L"ro.ico"},
    {"Done", &CreateThroughFactory<ShellDoneOverlayIcon>, 0, 0, L"done.ico"},
};

ComPtr<IShellIconOverlayIdentifier> Create(const ClassCase& c)
{
    ComPtr<IShellIconOverlayIdentifier> overlay;
    EXPECT_EQ(c.create(nullptr, IID_IShellIconOverlayIdentifier,
                       reinterpret_cast<void**>(overlay.GetAddressOf())),
              S_OK);
    return overlay;
}

class OverlayObjectTest : public ::testing::Test {
protected:
    void SetUp() override { countBefore = ModuleObjectCount.load(); }
    void TearDown() override
    {
        EXPECT_EQ(ModuleObjectCount.load(), countBefore) << "an object was left alive";
    }
    int32_t countBefore = 0;
};

}  // namespace

TEST_F(OverlayObjectTest, EachClassTakesItsValuesAndCountsWhileItLives)
{
    for (const ClassCase& c : kClasses) {
        SCOPED_TRACE(c.name);
        {
            ComPtr<IShellIconOverlayIdentifier> overlay = Create(c);
            ASSERT_TRUE(overlay);
            EXPECT_EQ(ModuleObjectCount.load(), countBefore + 1);
            // The interface pointer is the object's address: the interface is the first base.
            const auto* object = static_cast<IconOverlayBase*>(overlay.Get());
            EXPECT_EQ(static_cast<const void*>(object), static_cast<const void*>(overlay.Get()));
            EXPECT_EQ(object->IconIndex(), c.iconIndex);
            EXPECT_EQ(object->FolderType(), c.folderType);
            EXPECT_STREQ(OverlayIconFileTable[c.iconIndex], c.iconFile);
        }
        EXPECT_EQ(ModuleObjectCount.load(), countBefore);
    }
}

TEST_F(OverlayObjectTest, QueryInterfaceAnswersTheObjectForItsTwoInterfacesOnly)
{
    for (const ClassCase& c : kClasses) {
        SCOPED_TRACE(c.name);
        ComPtr<IShellIconOverlayIdentifier> overlay = Create(c);
        ASSERT_TRUE(overlay);
        void* same = nullptr;
        EXPECT_EQ(overlay->QueryInterface(IID_IUnknown, &same), S_OK);
        EXPECT_EQ(same, overlay.Get());
        EXPECT_EQ(overlay->QueryInterface(IID_IShellIconOverlayIdentifier, &same), S_OK);
        EXPECT_EQ(same, overlay.Get());
        // Two references from the queries, one held here.
        EXPECT_EQ(overlay->AddRef(), 4u);
        EXPECT_EQ(overlay->Release(), 3u);
        EXPECT_EQ(overlay->Release(), 2u);
        EXPECT_EQ(overlay->Release(), 1u);

        for (const IID& other : {IID_IPersist, IID_IClassFactory, IID_IExtractIconW}) {
            void* answer = &same;
            EXPECT_EQ(overlay->QueryInterface(other, &answer), E_NOINTERFACE);
            EXPECT_EQ(answer, nullptr);
        }
        EXPECT_EQ(overlay->QueryInterface(IID_IUnknown, nullptr), E_POINTER);
        EXPECT_EQ(ModuleObjectCount.load(), countBefore + 1);
    }
}

TEST_F(OverlayObjectTest, CreateInstanceRefusesAggregationAndUnknownInterfacesWithNothingLeft)
{
    for (const ClassCase& c : kClasses) {
        SCOPED_TRACE(c.name);
        ComPtr<IShellIconOverlayIdentifier> outer = Create(c);
        ASSERT_TRUE(outer);
        const int32_t withOuter = ModuleObjectCount.load();
        void* answer = &answer;
        EXPECT_EQ(c.create(outer.Get(), IID_IUnknown, &answer), CLASS_E_NOAGGREGATION);
        EXPECT_EQ(answer, nullptr);
        answer = &answer;
        EXPECT_EQ(c.create(nullptr, IID_IPersist, &answer), E_NOINTERFACE);
        EXPECT_EQ(answer, nullptr);
        EXPECT_EQ(ModuleObjectCount.load(), withOuter);
    }
}

TEST_F(OverlayObjectTest, PriorityIsTheHighestForEveryClass)
{
    for (const ClassCase& c : kClasses) {
        SCOPED_TRACE(c.name);
        ComPtr<IShellIconOverlayIdentifier> overlay = Create(c);
        ASSERT_TRUE(overlay);
        int priority = -7;
        EXPECT_EQ(overlay->GetPriority(&priority), S_OK);
        EXPECT_EQ(priority, 0);
        EXPECT_EQ(overlay->GetPriority(nullptr), E_POINTER);
    }
}

namespace {

class OverlayInfoTest : public OverlayObjectTest {
protected:
    TempFolder folder;
    // The module path the handlers read, as the DLL's would be.
    ScopedModulePath modulePath{folder / L"QuendaShellIconOverlay.dll"};
};

}  // namespace

TEST_F(OverlayInfoTest, NullPointersComeBeforeTheBufferSizeAndWriteNothing)
{
    ComPtr<IShellIconOverlayIdentifier> overlay = Create(kClasses[0]);
    ASSERT_TRUE(overlay);
    struct Case {
        bool file, index, flags;
        int cchMax;
        HRESULT expected;
    };
    const Case cases[] = {
        {false, true, true, MAX_PATH, E_POINTER}, {true, false, true, MAX_PATH, E_POINTER},
        {true, true, false, MAX_PATH, E_POINTER}, {false, false, false, 0, E_POINTER},
        {true, false, true, 0, E_POINTER},        {true, true, true, 0, E_INVALIDARG},
        {true, true, true, -1, E_INVALIDARG},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.file << c.index << c.flags << " cchMax " << c.cchMax);
        wchar_t buffer[MAX_PATH];
        std::fill(std::begin(buffer), std::end(buffer), L'#');
        int index = -5;
        DWORD flags = 0xBAD;
        EXPECT_EQ(overlay->GetOverlayInfo(c.file ? buffer : nullptr, c.cchMax,
                                          c.index ? &index : nullptr, c.flags ? &flags : nullptr),
                  c.expected);
        EXPECT_EQ(buffer[0], L'#');
        EXPECT_EQ(index, -5);
        EXPECT_EQ(flags, 0xBADu);
    }
}

TEST_F(OverlayInfoTest, NamesTheIconFileBesideTheDllOrTheDllsOwnIcon)
{
    for (const ClassCase& c : kClasses) {
        SCOPED_TRACE(c.name);
        ComPtr<IShellIconOverlayIdentifier> overlay = Create(c);
        ASSERT_TRUE(overlay);
        const std::wstring iconFile = folder / c.iconFile;

        OverlayInfo own = GetInfo(overlay.Get());
        EXPECT_EQ(own.hr, S_OK);
        EXPECT_EQ(own.iconFile, ModulePath);
        EXPECT_EQ(own.index, c.iconIndex);
        EXPECT_EQ(own.flags, static_cast<DWORD>(ISIOI_ICONFILE | ISIOI_ICONINDEX));

        ASSERT_TRUE(WriteBytes(iconFile, "icon"));
        OverlayInfo beside = GetInfo(overlay.Get());
        EXPECT_EQ(beside.hr, S_OK);
        EXPECT_EQ(beside.iconFile, iconFile);
        EXPECT_EQ(beside.index, kUntouchedIndex);
        EXPECT_EQ(beside.flags, static_cast<DWORD>(ISIOI_ICONFILE));
        // Another overlay's icon file is not this one's.
        for (const ClassCase& other : kClasses) {
            if (&other == &c)
                continue;
            ComPtr<IShellIconOverlayIdentifier> otherOverlay = Create(other);
            EXPECT_EQ(GetInfo(otherOverlay.Get()).iconFile, ModulePath) << other.name;
        }
        ASSERT_TRUE(DeleteFileW(iconFile.c_str()));
    }
}

TEST_F(OverlayInfoTest, PathThatDoesNotFitIsNeverWrittenPastTheBuffer)
{
    for (bool withIconFile : {false, true}) {
        SCOPED_TRACE(withIconFile ? "icon file" : "own icon");
        if (withIconFile) {
            ASSERT_TRUE(WriteBytes(folder / L"rw.ico", "icon"));
        }
        ComPtr<IShellIconOverlayIdentifier> overlay = Create(kClasses[0]);
        ASSERT_TRUE(overlay);
        const std::wstring expected = withIconFile ? folder / L"rw.ico" : ModulePath;
        const int length = static_cast<int>(expected.size());
        for (int cchMax : {1, length / 2, length - 1, length, length + 1}) {
            SCOPED_TRACE(cchMax);
            std::vector<wchar_t> buffer(static_cast<size_t>(length) + 8, L'#');
            int index = kUntouchedIndex;
            DWORD flags = 0;
            const HRESULT hr = overlay->GetOverlayInfo(buffer.data(), cchMax, &index, &flags);
            for (size_t i = static_cast<size_t>(cchMax); i < buffer.size(); ++i)
                ASSERT_EQ(buffer[i], L'#') << "written at " << i;
            if (cchMax > length) {
                EXPECT_EQ(hr, S_OK);
                EXPECT_EQ(std::wstring(buffer.data()), expected);
                EXPECT_NE(flags, 0u);
            } else {
                // No cut path, which could name another file: the empty text and a failure.
                EXPECT_EQ(hr, HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER));
                EXPECT_EQ(buffer[0], L'\0');
                EXPECT_EQ(index, kUntouchedIndex);
                EXPECT_EQ(flags, 0u);
            }
        }
    }
}

TEST(OverlayPathExtension, IsTheTextBehindTheLastDotOfTheLastComponent)
{
    struct Case {
        const wchar_t* path;
        const wchar_t* extension;  // null: none
    };
    const Case cases[] = {
        {L"C:\\share\\report.docx", L"docx"},
        {L"C:\\share\\report.docx.tvpl", L"tvpl"},
        {L"C:\\share\\archive.tar.gz", L"gz"},
        {L"C:\\share\\ends in a dot.", L""},
        {L"C:\\share\\.hidden", L"hidden"},
        {L"C:\\dir.x\\file", nullptr},
        {L"C:\\share\\folder\\", nullptr},
        {L"C:\\share\\noextension", nullptr},
        {L"", nullptr},
        {L".", L""},
        // Only a backslash separates components.
        {L"C:\\share\\dir.x/file", L"x/file"},
        {L"dir/file.txt", L"txt"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "path of " << wcslen(c.path) << " characters: "
                                        << std::wstring(c.path).c_str());
        const std::optional<std::wstring_view> extension = GetPathExtension(c.path);
        ASSERT_EQ(extension.has_value(), c.extension != nullptr);
        if (c.extension) {
            EXPECT_EQ(std::wstring(*extension), c.extension);
        }
    }
}

TEST(OverlayExistingFile, IsAnExistingPathThatIsNotAFolder)
{
    TempFolder folder;
    ASSERT_TRUE(WriteBytes(folder / L"file.txt", "x"));
    ASSERT_TRUE(MakeFolders(folder / L"sub.dir"));
    EXPECT_TRUE(IsExistingFile((folder / L"file.txt").c_str()));
    EXPECT_FALSE(IsExistingFile((folder / L"sub.dir").c_str()));
    EXPECT_FALSE(IsExistingFile(folder.Path().c_str()));
    EXPECT_FALSE(IsExistingFile((folder / L"missing.txt").c_str()));
    EXPECT_FALSE(IsExistingFile(L""));
}
