#pragma once
// What the soak and stress runs share: an Explorer session of this process with both built DLLs
// loaded by path. The process gets a current-user key of its own (so that the switches the runs
// flip, "ShellExtLog" and "EnableOverlay", reach no other test process), whose shell folders point
// the application-data folder into a temporary folder that receives the DLLs' logs; a tree of
// shared folders with files and placeholders; and the application stand-in in a child process.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/soak/applicationprocess.h"
#include "tests/support/loadeddll.h"
#include "tests/support/tempfolder.h"
#include "tests/support/testregistry.h"

// The files of the session. Both shares are selective ones of the current user.
struct SessionTree {
    std::wstring readWriteRoot;
    std::wstring readOnlyRoot;
    std::wstring file;                    // an ordinary file in the read-write share
    std::wstring innerFolder;             // a folder in the read-write share
    std::wstring idlePlaceholder;         // a placeholder not downloading
    std::wstring downloadingPlaceholder;  // a placeholder at 45 %
    std::wstring outsideFile;             // outside every share
    std::wstring outsidePlaceholder;      // a placeholder outside every share

    // Every path above, for questions about all of them.
    std::vector<std::wstring> AllPaths() const;
};

// The scale of a run: short in the normal test run, full when QUENDA_SOAK_SCALE is "full"
// (scripts/soak).
bool FullScaleRun();

class ExplorerSessionTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // "ShellExtLog" and "EnableOverlay" as REG_DWORD 1 or 0.
    bool SetLogging(bool on);
    bool SetOverlays(bool on);
    // The identity record of a share (type and mode; the owner is the current user) and a
    // placeholder's status record, written anew.
    bool WriteIdentity(const std::wstring& root, int64_t type, int64_t mode);
    bool WriteStatus(const std::wstring& placeholder, int64_t percent);

    std::wstring MenuLogPath() const;
    std::wstring OverlayLogPath() const;
    // Fails the test for every broken line of the log at the path and of its rotated ".old" file,
    // and answers how many whole lines they hold together.
    size_t CountWholeLogLines(const std::wstring& logPath) const;

    CurrentUserOverride user;
    TempFolder appData;
    TempFolder files;
    SessionTree tree;
    ApplicationProcess application;
    // The common controls, loaded in every Explorer long before any extension is. Under Wine a
    // process whose first load of them (the shell's first icon query loads them) meets another
    // thread's first menu metrics deadlocks inside Wine (firstuse_test.cpp shows it).
    LoadedDll hostControls{L"comctl32.dll"};
    // Declared last: unloaded first, while the log folder and the registry are still there.
    std::unique_ptr<LoadedDll> menuDll;
    std::unique_ptr<LoadedDll> overlayDll;
};
