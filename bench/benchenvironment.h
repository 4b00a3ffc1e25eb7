#pragma once
// What the benchmark runs in and on: a current-user registry key of its own (so that nothing it
// switches reaches another program of the prefix), its own application-data folder holding the
// log folder "Marveth Quenda", the switches the handlers read, and the files that the desktop
// application would leave: a selective read-write shared folder of the current user with a file
// eight levels below its root, a folder inside it, 1,000 files and a placeholder, and a file eight
// levels deep outside every shared folder.

#include <string>
#include <vector>

#include "tests/support/tempfolder.h"
#include "tests/support/testregistry.h"

class BenchEnvironment {
public:
    BenchEnvironment();
    BenchEnvironment(const BenchEnvironment&) = delete;
    BenchEnvironment& operator=(const BenchEnvironment&) = delete;

    // Whether everything above could be made; what failed is in Problem().
    bool Ready() const { return problem_.empty(); }
    const std::string& Problem() const { return problem_; }

    // Logging on: "ShellExtLog" removed; off: the REG_DWORD 0.
    void SetLogging(bool on) const;
    // The DLLs' log folder, where the bare side keeps its own log files too.
    std::wstring LogFolder() const { return appData_ / L"Marveth Quenda"; }

    std::wstring owner;                  // the current user's name, the folder's owner
    std::wstring root;                   // the shared folder's root
    std::wstring deepFile;               // a file eight levels below the root
    std::wstring outsideFile;            // a file eight levels deep outside every shared folder
    std::wstring innerFolder;            // a folder inside the shared folder
    std::vector<std::wstring> manyFiles; // 1,000 files in the root
    std::wstring placeholder;            // a placeholder in the root, 35 % downloaded

private:
    // Makes all of it; what failed, or null.
    const char* Prepare();

    CurrentUserOverride user_;
    TempFolder appData_;
    TempFolder files_;
    std::string problem_;
};
