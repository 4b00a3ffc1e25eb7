// The hooks that the overlay DLL supplies to the core, for the tests that link the handlers into
// the test program: they register nothing and log under a name of their own. The DLL's own hooks
// are tested through the built DLL.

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
    return L"QuendaOverlayTests.log";
}
