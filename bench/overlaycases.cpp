#include <windows.h>
#include <shlobj.h>
#include <wrl/client.h>

#include <memory>

#include "bench/barecalls.h"
#include "bench/cases.h"
#include "shellext/core/classid.h"

// The overlay questions as Explorer asks them: one object per class, made once, and IsMemberOf
// for every item shown.

using Microsoft::WRL::ComPtr;

namespace {

ComPtr<IShellIconOverlayIdentifier> MakeOverlay(const LoadedDll& dll, ClassIndex index)
{
    ComPtr<IClassFactory> factory;
    ComPtr<IShellIconOverlayIdentifier> overlay;
    if (SUCCEEDED(dll.GetClassObject(MakeClassId(index), IID_IClassFactory,
                                     reinterpret_cast<void**>(factory.GetAddressOf()))))
        factory->CreateInstance(nullptr, IID_IShellIconOverlayIdentifier,
                                reinterpret_cast<void**>(overlay.GetAddressOf()));
    return overlay;
}

// The identity record's bytes that the benchmark wrote carry these keys.
bool HasRecordEntry(const std::string& record, const char* entry)
{
    return record.find(entry) != std::string::npos;
}

// The done test: attributes, length and switch first, then the extension, the attributes again,
// the root, its identity, the user's name and the attributes a third time.
bool BareDoneMember(const std::wstring& path, const std::wstring& owner, BareLog* log)
{
    if (log)
        log->Line(L"ShellDoneOverlayIcon " + path);
    if (!BareIsFile(path) || path.size() <= 4 || !BareOverlayEnabled())
        return false;
    const size_t dot = path.find_last_of(L".\\");
    if (dot != std::wstring::npos && path[dot] == L'.' && path.compare(dot + 1, std::wstring::npos, L"tvpl") == 0)
        return false;
    if (!BareIsFile(path))
        return false;
    const std::wstring root = BareFindRoot(path);
    if (root.empty())
        return false;
    std::string record;
    BareReadIdentity(root, record);
    if (!HasRecordEntry(record, "4:modei1e") || BareUserName() != owner)
        return false;
    return BareIsFile(path);
}

// The folder test: the path's own identity record, its marker, the type, the user's name and the
// switch.
bool BareFolderMember(const std::wstring& path, const std::wstring& owner, BareLog* log)
{
    if (log)
        log->Line(L"ShellFolderOverlayIcon " + path);
    std::string record;
    BareReadIdentity(path, record);
    const bool member = BareIsSharedFolderRoot(path) && HasRecordEntry(record, "4:typei2e") &&
                        BareUserName() == owner && BareOverlayEnabled();
    if (log)
        log->Line(member ? L"OK" : L"FALSE");
    return member;
}

BenchCase OverlayCase(const std::string& name, const ComPtr<IShellIconOverlayIdentifier>& overlay,
                      const std::wstring& path, DWORD attributes,
                      bool (*bare)(const std::wstring&, const std::wstring&, BareLog*),
                      const std::wstring& owner, BareLog* log)
{
    BenchCase benchCase;
    benchCase.name = name;
    benchCase.handler.call = [overlay, path, attributes](int) { overlay->IsMemberOf(path.c_str(), attributes); };
    benchCase.bare.call = [bare, path, owner, log](int) { bare(path, owner, log); };
    return benchCase;
}

}  // namespace

std::vector<BenchCase> MakeOverlayCases(const LoadedDll& overlayDll, const BenchEnvironment& environment,
                                        BareLog* bareLog)
{
    const ComPtr<IShellIconOverlayIdentifier> done = MakeOverlay(overlayDll, kDoneOverlayClass);
    const ComPtr<IShellIconOverlayIdentifier> readWrite = MakeOverlay(overlayDll, kRWFolderOverlayClass);
    CheckThat(done && readWrite, "the overlay DLL makes its overlay objects");
    if (!done || !readWrite)
        return {};
    const std::wstring& owner = environment.owner;
    struct Expected {
        const char* name;
        const ComPtr<IShellIconOverlayIdentifier>& overlay;
        const std::wstring& path;
        DWORD attributes;
        bool (*bare)(const std::wstring&, const std::wstring&, BareLog*);
        bool member;
    };
    const Expected cases[] = {
        {"done overlay, file 8 levels below a root", done, environment.deepFile, FILE_ATTRIBUTE_NORMAL,
         BareDoneMember, true},
        {"done overlay, file outside every shared folder", done, environment.outsideFile,
         FILE_ATTRIBUTE_NORMAL, BareDoneMember, false},
        {"folder overlay, shared folder's root", readWrite, environment.root, FILE_ATTRIBUTE_DIRECTORY,
         BareFolderMember, true},
        {"folder overlay, folder inside a shared folder", readWrite, environment.innerFolder,
         FILE_ATTRIBUTE_DIRECTORY, BareFolderMember, false},
    };
    std::vector<BenchCase> made;
    for (const Expected& c : cases) {
        const HRESULT expected = c.member ? S_OK : S_FALSE;
        CheckThat(c.overlay->IsMemberOf(c.path.c_str(), c.attributes) == expected,
                  std::string(c.name) + ": the handler's answer");
        CheckThat(c.bare(c.path, owner, nullptr) == c.member, std::string(c.name) + ": the bare calls' answer");
        made.push_back(OverlayCase(c.name, c.overlay, c.path, c.attributes, c.bare, owner, bareLog));
    }
    return made;
}
