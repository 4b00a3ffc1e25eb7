#pragma once
// The hooks that a DLL supplies to the core, defined here for the core's tests: the registration
// table and the unregistration are what the running test sets up.

#include <functional>
#include <string>
#include <vector>

#include "shellext/core/module.h"

namespace testhooks {

// The rows that BuildRegistrationTable answers (it appends the end row itself). The builder, when
// set, is called first and may change the rows (for example to use the current RegistryRoot).
extern std::vector<RegistrationEntry> RegistrationRows;
extern std::function<void()> RegistrationBuilder;
// When false, BuildRegistrationTable answers null, as a DLL that could not build its table.
extern bool TableAvailable;
// What UnregisterExtension does, and what it answers.
extern std::function<void()> Unregistration;
extern bool UnregisterAnswer;
// Calls of the two hooks, in order: "build" and "unregister".
extern std::vector<std::string> HookCalls;

// Puts every hook back to doing nothing and answering a table of no rows.
void Reset();

}  // namespace testhooks

// The log file name the tests' logger uses.
extern const wchar_t* const kTestLogFileName;
