#include "common/modulehandle.h"

HMODULE ModuleHandle = nullptr;
