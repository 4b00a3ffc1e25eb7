#pragma once
// Security-descriptor text: the owner, primary group and discretionary ACL of a file or folder
// in the Security Descriptor Definition Language, with SID aliases (BA, SY, ...) replaced by
// full SID texts so that the texts compare equal between machines and tools.

#include <windows.h>

#include <string>
#include <vector>

struct SecurityDescriptorStrings {
    std::wstring owner;  // "O:" and the owner's SID text
    std::wstring group;  // "G:" and the primary group's SID text
    std::wstring dacl;   // "D:", the ACL's flags and its access-control entries
};

// Reads the object's owner, group and DACL and describes them; answers 0 or the first Win32
// error met. When the descriptor cannot be read, `out` is not touched.
DWORD GetSecurityDescriptorStrings(const std::wstring& path, SecurityDescriptorStrings& out);

// The description of a descriptor in hand: the DACL (its aliases expanded when the result is
// valid), then the owner, then the group. A failing conversion skips those after it; the owner
// and group texts are expanded all the same, from what the fields already held.
DWORD SecurityDescriptorToStrings(PSECURITY_DESCRIPTOR descriptor, SecurityDescriptorStrings& out);

// The SDDL text of one part (one SECURITY_INFORMATION flag); answers 0, or GetLastError() and
// leaves `text` alone.
DWORD SecurityDescriptorPartToText(PSECURITY_DESCRIPTOR descriptor, SECURITY_INFORMATION part,
                                   std::wstring& text);

// The full, canonical SID text of a SID text or alias; the text unchanged when it is neither.
std::wstring ExpandSidText(const std::wstring& text);

// "O:" or "G:" followed by the expanded rest; texts shorter than two characters unchanged.
std::wstring ExpandPrefixedSid(const std::wstring& text);

// The account fields of the ACL's entries that consist of capital letters only (possibly
// empty), in order.
std::vector<std::wstring> FindSidAliases(const std::wstring& acl);

// Replaces the ACL's aliases by their SIDs when the result is a valid descriptor text; answers
// whether it did (the text is unchanged otherwise).
bool ExpandDaclAliases(std::wstring& acl);
