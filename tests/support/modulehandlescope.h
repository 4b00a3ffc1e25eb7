#pragma once
// Points the library's ModuleHandle at another module for the life of the scope, so that a test
// can find resources in the test program (or in a module that lacks them).

#include "common/modulehandle.h"

class ModuleHandleScope {
public:
    explicit ModuleHandleScope(HMODULE module) : saved_(ModuleHandle) { ModuleHandle = module; }
    ~ModuleHandleScope() { ModuleHandle = saved_; }
    ModuleHandleScope(const ModuleHandleScope&) = delete;
    ModuleHandleScope& operator=(const ModuleHandleScope&) = delete;

private:
    HMODULE saved_;
};
