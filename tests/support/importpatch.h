#pragma once
// Points one of this program's imports at a replacement while the object lives. The libraries
// under test are linked into the program, so their calls of the system go through these imports
// too: a test can watch such a call or make it fail.

#include <windows.h>

class ImportPatch {
public:
    // The import of the function (by name) from the DLL; nothing is patched when the program
    // does not import it.
    ImportPatch(const char* dll, const char* function, void* replacement);
    ~ImportPatch();
    ImportPatch(const ImportPatch&) = delete;
    ImportPatch& operator=(const ImportPatch&) = delete;

    bool Applied() const { return slot_ != nullptr; }
    // The function the import named before the patch.
    template <typename Function>
    Function Original() const
    {
        return reinterpret_cast<Function>(reinterpret_cast<void (*)()>(original_));
    }

private:
    void Write(void* address);

    void** slot_ = nullptr;
    void* original_ = nullptr;
};
