#pragma once
// The system calls of a right-click that reach below the project's code, written plainly with
// none of it: the icon loads behind a context-menu object's four item pictures (LoadImageW of the
// picture's icon file beside the module with LR_LOADFROMFILE, else of the module's icon resource,
// at the menu's check-mark size; each icon destroyed at once), and the delivery of one command
// message on a thread of its own (the pipe opened for writing with the same flags, message mode,
// one WriteFile, closed).
//
// Under Wine each icon load from a module's resource loses a heap block that DestroyIcon does not
// give back (iconloadloss_test.cpp shows it), and with those blocks in the heap a thread's start
// and end leave more behind than either alone. A run of these calls alone measures what of a
// right-click's growth is the platform's, so that the soak of the menu can print it beside the
// menu's own growth and take it off.

#include <windows.h>

#include <string>

// The icon resources of the pictures, and their files beside the module, in the menu's order.
extern const WORD kMenuPictureResourceIds[4];
extern const wchar_t* const kMenuPictureFileNames[4];

// The four loads, from the module's folder and resources. Answers how many icons were loaded.
int LoadMenuPictureIcons(HMODULE module);

// Writes the message into the pipe from a new thread and waits for the thread to end. False when
// the thread could not be started or the pipe not opened.
bool DeliverMessagePlainly(const std::wstring& pipeName, const std::string& message);
