/*
 * Repeats a right-click's icon loads and its message delivery with bare system calls. The loader
 * walks two parallel tables, trying a file and then a resource for the same index. The delivery
 * hands a record on the caller's stack to a new thread, waits for that thread to end and reads the
 * result back from the record.
 */
#include "tests/soak/platformcalls.h"


// Entry i here and entry i of the file names are the same picture, so reorder both together. The
// header's extern declarations give these const arrays external linkage.
const WORD kMenuPictureResourceIds[4] = {110, 108, 109, 107};
const wchar_t* const kMenuPictureFileNames[4] = {L"menu_quenda.ico", L"menu_remove.ico", L"menu_destroy.ico",
                                                 L"menu_stop.ico"};

namespace {

struct Delivery {
    std::wstring pipeName;
    std::string message;
    bool written = false;
};

DWORD WINAPI DeliveryThread(void* parameter)
{
    Delivery& delivery = *static_cast<Delivery*>(parameter);
    // The identification level lets the pipe's server query the caller's identity but not act
    // under it.
    HANDLE pipe = CreateFileW(delivery.pipeName.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                              SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr);
    if (pipe == INVALID_HANDLE_VALUE)
        return 1;
    DWORD mode = PIPE_READMODE_MESSAGE;
    DWORD written = 0;
    // The write is attempted only if the switch to message mode succeeded; a failure of either
    // leaves the result false.
    delivery.written = SetNamedPipeHandleState(pipe, &mode, nullptr, nullptr) &&
                       WriteFile(pipe, delivery.message.data(), DWORD(delivery.message.size()), &written, nullptr);
    CloseHandle(pipe);
    return 0;
}

}  // namespace

int LoadMenuPictureIcons(HMODULE module)
{
    wchar_t path[MAX_PATH] = {};
    std::wstring folder(path, GetModuleFileNameW(module, path, MAX_PATH));
    // Keeps the trailing backslash, so that a file name can be appended directly.
    folder.erase(folder.find_last_of(L'\\') + 1);
    const int cx = GetSystemMetrics(SM_CXMENUCHECK);
    const int cy = GetSystemMetrics(SM_CYMENUCHECK);
    int loaded = 0;
    for (size_t i = 0; i < 4; ++i) {
        HANDLE icon = LoadImageW(nullptr, (folder + kMenuPictureFileNames[i]).c_str(), IMAGE_ICON, cx, cy,
                                 LR_LOADFROMFILE);
        if (!icon)
            icon = LoadImageW(module, MAKEINTRESOURCEW(kMenuPictureResourceIds[i]), IMAGE_ICON, cx, cy,
                              LR_DEFAULTCOLOR);
        if (icon) {
            // Loaded without LR_SHARED, the icon belongs to this code and has to be destroyed
            // here.
            DestroyIcon(static_cast<HICON>(icon));
            ++loaded;
        }
    }
    return loaded;
}

bool DeliverMessagePlainly(const std::wstring& pipeName, const std::string& message)
{
    Delivery delivery{pipeName, message};
    HANDLE thread = CreateThread(nullptr, 0, &DeliveryThread, &delivery, 0, nullptr);
    if (!thread)
        return false;
    // The thread uses the local delivery record, so this function must not return before the
    // thread has ended.
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
    return delivery.written;
}
