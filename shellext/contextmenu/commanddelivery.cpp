#include "shellext/contextmenu/commanddelivery.h"

#include <cwchar>
#include <memory>
#include <new>
#include <utility>

#include "common/benccodec.h"
#include "common/bytebuffer.h"
#include "common/fileutil.h"
#include "common/textconv.h"
#include "common/utilexternal.h"
#include "shellext/core/module.h"

std::atomic<int32_t> InstallScope{InstallScopeUndecided};

const ApplicationObjectNames& ProductApplicationObjectNames()
{
    static const ApplicationObjectNames names{
        L"Local\\pipequendacmd_quenda",
        L"\\\\.\\pipe\\quendacmd_quenda",
        L"Global\\pipequendacmd_quenda",
        L"\\\\.\\pipe\\quendasvccmd_quenda",
    };
    return names;
}

ApplicationObjectNames ApplicationObjects = ProductApplicationObjectNames();

namespace {

// How long a started application has to create its presence mutex, and the poll between looks.
constexpr uint32_t kApplicationStartSeconds = 30;
constexpr DWORD kPresencePollMilliseconds = 100;
constexpr size_t kInstallLocationChars = 260;
constexpr uint64_t kMessageBufferBytes = 4096;

// Starts the executable in the user's install location without arguments and waits for its
// presence mutex; the user's pipe name once it appears, else the empty text.
std::wstring StartApplication()
{
    // Without an install location there is nothing to start (the bare name would point at the
    // root of the current drive).
    const std::wstring location = ReadInstallLocation(HKEY_CURRENT_USER);
    if (location.empty())
        return std::wstring();
    const std::wstring executable = location + L"\\" + ApplicationExecutableName;
    const DWORD attributes = GetFileAttributesW(executable.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
        return std::wstring();

    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(executable.c_str(), nullptr, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                        &process))
        return std::wstring();
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);

    const uint32_t started = GetUnixTime();
    for (;;) {
        Sleep(kPresencePollMilliseconds);
        std::wstring pipe = GetCommandPipeName(InstallScopeUser);
        if (!pipe.empty())
            return pipe;
        if (GetUnixTime() - started >= kApplicationStartSeconds)
            return std::wstring();
    }
}

void WriteMessages(const std::wstring& pipeName, const CommandQueue& queue)
{
    // Identification only: a process serving a pipe of this name cannot act as the user.
    ScopedFileHandle pipe(CreateFileW(pipeName.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                      SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr));
    if (!pipe.IsValid())
        return;
    DWORD mode = PIPE_READMODE_MESSAGE;
    if (!SetNamedPipeHandleState(pipe.Get(), &mode, nullptr, nullptr))
        return;
    for (const BencodedDict& message : queue) {
        ByteBuffer bytes;
        bytes.Reserve(kMessageBufferBytes);
        WriteBencode(bytes, message);
        if (bytes.length == 0)
            continue;
        DWORD written = 0;
        WriteFile(pipe.Get(), bytes.data, TransferSize(bytes.length), &written, nullptr);
    }
}

// What a sender thread owns: its pipe name, its messages, its place among the module's live
// objects and a reference to the module that keeps the DLL loaded until the thread is gone.
struct SenderWork {
    SenderWork(std::wstring pipeName, CommandQueue queue) noexcept
        : pipeName(std::move(pipeName)), queue(std::move(queue))
    {
    }

    std::wstring pipeName;
    CommandQueue queue;
    ModuleObjectRef counted;
    HMODULE module = nullptr;
};

DWORD WINAPI SenderThreadProc(void* parameter)
{
    HMODULE module = nullptr;
    {
        std::unique_ptr<SenderWork> work(static_cast<SenderWork*>(parameter));
        module = work->module;
        SendCommandsThread(std::move(work->pipeName), std::move(work->queue));
    }
    FreeLibraryAndExitThread(module, 0);
    return 0;
}

}  // namespace

std::wstring GetCommandPipeName(int32_t scope)
{
    const ApplicationObjectNames& names = ApplicationObjects;
    if ((scope == InstallScopeUndecided || scope == InstallScopeUser) && IsNamedMutexPresent(names.userMutex))
        return names.userPipe;
    if ((scope == InstallScopeUndecided || scope == InstallScopeService) && IsNamedMutexPresent(names.serviceMutex))
        return names.servicePipe;
    return std::wstring();
}

std::wstring ReadInstallLocation(HKEY root)
{
    RegKeyHolder key;
    if (!key.Open(root, UninstallKeyPath, KEY_READ | KEY_WOW64_64KEY) &&
        !key.Open(root, UninstallKeyPath, KEY_READ | KEY_WOW64_32KEY))
        return std::wstring();
    wchar_t buffer[kInstallLocationChars] = {};
    DWORD type = 0;
    DWORD size = sizeof(buffer);
    if (RegQueryValueExW(key.Get(), InstallLocationValueName, nullptr, &type, reinterpret_cast<BYTE*>(buffer),
                         &size) != ERROR_SUCCESS ||
        type != REG_SZ)
        return std::wstring();
    const size_t stored = size / sizeof(wchar_t);
    const size_t length = wcsnlen(buffer, stored);
    // A text that fills the whole buffer leaves no room for its terminator.
    if (length == kInstallLocationChars)
        return std::wstring();
    return std::wstring(buffer, length);
}

int32_t DecideInstallScope(const std::wstring& userLocation, const std::wstring& machineLocation,
                           const std::wstring& modulePath)
{
    if (userLocation.empty())
        return machineLocation.empty() ? InstallScopeUndecided : InstallScopeService;
    if (machineLocation.empty())
        return InstallScopeUser;

    const ScopedFileHandle module = OpenForIdentity(modulePath);
    if (!module.IsValid())
        return InstallScopeUndecided;
    const std::wstring fileName = FindFileName(modulePath.c_str());
    const std::pair<const std::wstring*, int32_t> candidates[] = {
        {&userLocation, InstallScopeUser},
        {&machineLocation, InstallScopeService},
    };
    for (const auto& candidate : candidates) {
        const ScopedFileHandle file = OpenForIdentity(*candidate.first + L"\\" + fileName);
        if (file.IsValid() && IsSameFile(file.Get(), module.Get()))
            return candidate.second;
    }
    return InstallScopeUndecided;
}

std::vector<std::wstring> ReadDropPaths(HDROP drop, uint32_t count)
{
    // One call per item into a buffer that holds the longest path: every call walks the drop
    // list from its start to the item, so a second call per item would double the walk.
    constexpr UINT kPathChars = 32771;
    std::vector<wchar_t> buffer(kPathChars);
    std::vector<std::wstring> paths;
    paths.reserve(count);
    for (uint32_t i = 0; i < count; ++i) {
        const UINT length = DragQueryFileW(drop, i, buffer.data(), kPathChars);
        paths.emplace_back(buffer.data(), length);
    }
    return paths;
}

CommandQueue BuildCommandQueue(int32_t action, const std::vector<std::wstring>& paths)
{
    CommandQueue queue;
    if (action == CommandActionShare) {
        BencodedDict& message = queue.emplace_back();
        SetIntField(message, "action", action);
        SetIntField(message, "last", 1);
        BencEntity* files = AddFilesList(message);
        for (const std::wstring& path : paths)
            AppendListString(*files, path.c_str());
        return queue;
    }
    for (size_t i = 0; i < paths.size(); ++i) {
        BencodedDict& message = queue.emplace_back();
        SetIntField(message, "action", action);
        SetPathField(message, paths[i].c_str());
        if (i + 1 == paths.size())
            SetIntField(message, "last", 1);
    }
    return queue;
}

void SendCommandsThread(std::wstring pipeName, CommandQueue queue) noexcept
{
    try {
        if (pipeName.empty())
            pipeName = StartApplication();
        if (!pipeName.empty())
            WriteMessages(pipeName, queue);
    } catch (...) {
        // Out of memory: the command is lost, as every other failure of delivery.
    }
}

bool StartCommandSender(std::wstring pipeName, CommandQueue queue) noexcept
{
    std::unique_ptr<SenderWork> work(new (std::nothrow) SenderWork(std::move(pipeName), std::move(queue)));
    if (!work)
        return false;
    // The thread's own reference to this module, given back as the thread ends.
    if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, reinterpret_cast<LPCWSTR>(&SenderThreadProc),
                            &work->module))
        return false;
    HANDLE thread = CreateThread(nullptr, 0, &SenderThreadProc, work.get(), 0, nullptr);
    if (!thread) {
        FreeLibrary(work->module);
        return false;
    }
    work.release();
    CloseHandle(thread);
    return true;
}
