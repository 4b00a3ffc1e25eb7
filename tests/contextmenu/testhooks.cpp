// The hooks that the context-menu DLL supplies to the core, for the context-menu tests: they
// register nothing and log under a name of their own.

#include "shellext/core/logger.h"
#include "shellext/core/module.h"

const RegistrationEntry* BuildRegistrationTable()
{
    static const RegistrationEntry endRow{};
    return &endRow;
}

bool UnregisterExtension()
{
    return true;
}

const wchar_t* LogFileName()
{
    return L"QuendaContextMenuTests.log";
}
