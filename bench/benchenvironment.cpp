/*
 * Builds the registry state and the files the benchmark works on, stopping at the first step that
 * fails. The constructor keeps that step's text in problem_, so an empty text means that
 * everything was made. The order matters: the registry override has to be active before a value is
 * written, and the shared folder is made before the files inside it. The public paths are filled
 * along the way and may be incomplete after a failure.
 */
#include "bench/benchenvironment.h"

#include <windows.h>
#include <shlobj.h>

#include "bench/barecalls.h"
#include "common/textconv.h"
#include "tests/support/sharedfolders.h"

namespace {

constexpr int kLevels = 8;
constexpr int kManyFiles = 1000;

std::wstring Levels(const std::wstring& base)
{
    // For base C:\S the result is C:\S\level1 and so on down to level8. When C:\S is a root,
    // BareFindRoot reaches it from a file in level8 with its ninth marker query.
    std::wstring path = base;
    for (int level = 1; level <= kLevels; ++level)
        path += L"\\level" + std::to_wstring(level);
    return path;
}

}  // namespace

BenchEnvironment::BenchEnvironment()
{
    if (const char* problem = Prepare())
        problem_ = problem;
}

const char* BenchEnvironment::Prepare()
{
    // Without the override, the writes below would change the real user's settings.
    if (!user_.Active())
        return "cannot give the process a current-user key of its own";
    if (!WriteRegistryString(HKEY_CURRENT_USER,
                             L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders",
                             L"AppData", appData_.Path()))
        return "cannot point the application-data folder into the benchmark's folder";
    wchar_t found[MAX_PATH] = {};
    // Confirms through the shell that the redirection took effect; FALSE keeps the call from
    // creating the folder.
    if (!SHGetSpecialFolderPathW(nullptr, found, CSIDL_APPDATA, FALSE) || appData_.Path() != found)
        return "the application-data folder does not follow the user's shell folders";
    if (!MakeFolders(LogFolder()))
        return "cannot make the log folder";
    // The overlays answer only while the user's switch is on; a per-user installation shows the
    // menu whether or not the application runs.
    if (!WriteRegistryDword(HKEY_CURRENT_USER, kBareProductKey, L"EnableOverlay", 1) ||
        !WriteRegistryString(HKEY_CURRENT_USER,
                             L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Marveth Quenda",
                             L"InstallLocation", files_.Path()))
        return "cannot write the product's registry values";

    owner = BareUserName();
    root = files_ / L"Shared";
    if (owner.empty() || !MakeSharedFolder(root, IdentityRecord{2, 1, WideToUtf8(owner), std::nullopt}))
        return "cannot make the shared folder";
    deepFile = Levels(root) + L"\\report.docx";
    outsideFile = Levels(files_ / L"Plain") + L"\\report.docx";
    innerFolder = root + L"\\level1";
    placeholder = root + L"\\plan.docx.tvpl";
    if (!MakeFile(deepFile) || !MakeFile(outsideFile) ||
        !MakePlaceholder(placeholder, kStatusStream, StatusRecord{35, std::nullopt}.Bytes()))
        return "cannot make the files";
    for (int i = 0; i < kManyFiles; ++i) {
        manyFiles.push_back(root + L"\\file" + std::to_wstring(i) + L".txt");
        if (!MakeFile(manyFiles.back()))
            return "cannot make the 1,000 files";
    }
    return nullptr;
}

void BenchEnvironment::SetLogging(bool on) const
{
    // Removing the value is enough, because BareLogSwitchOn takes a missing value as on.
    if (on)
        DeleteRegistryValue(HKEY_CURRENT_USER, kBareProductKey, L"ShellExtLog");
    else
        WriteRegistryDword(HKEY_CURRENT_USER, kBareProductKey, L"ShellExtLog", 0);
}
