/*
 * Answers the core's module hooks from variables that a test sets beforehand, and notes the order
 * of the calls in HookCalls.
 */
#include "tests/core/testhooks.h"

#include "shellext/core/logger.h"

namespace testhooks {

std::vector<RegistrationEntry> RegistrationRows;
std::function<void()> RegistrationBuilder;
bool TableAvailable = true;
std::function<void()> Unregistration;
bool UnregisterAnswer = true;
std::vector<std::string> HookCalls;

namespace {
// The table handed out: the rows and the end row; it stays valid until the next build.
std::vector<RegistrationEntry> builtTable;
}  // namespace

void Reset()
{
    RegistrationRows.clear();
    RegistrationBuilder = nullptr;
    TableAvailable = true;
    Unregistration = nullptr;
    UnregisterAnswer = true;
    HookCalls.clear();
}

}  // namespace testhooks

const wchar_t* const kTestLogFileName = L"QuendaCoreTests.log";

const RegistrationEntry* BuildRegistrationTable()
{
    using namespace testhooks;
    HookCalls.push_back("build");
    // The builder runs before the availability check and the copy, so it can still change both the
    // rows and TableAvailable.
    if (RegistrationBuilder)
        RegistrationBuilder();
    if (!TableAvailable)
        return nullptr;
    // The rows are copied, so later changes to RegistrationRows, Reset included, leave a table
    // already handed out as it was.
    builtTable = RegistrationRows;
    // With no rows set, the table is this end row alone.
    builtTable.push_back(RegistrationEntry{});
    return builtTable.data();
}

bool UnregisterExtension()
{
    using namespace testhooks;
    HookCalls.push_back("unregister");
    if (Unregistration)
        Unregistration();
    return UnregisterAnswer;
}

const wchar_t* LogFileName()
{
    return kTestLogFileName;
}
