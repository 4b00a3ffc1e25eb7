#include "common/sddl.h"

#include <aclapi.h>
#include <sddl.h>

#include <memory>
#include <new>

namespace {

struct LocalFreeDeleter {
    void operator()(void* block) const { LocalFree(block); }
};
template <typename T>
using LocalBlock = std::unique_ptr<T, LocalFreeDeleter>;

constexpr size_t kFieldsBeforeAccount = 5;

bool IsCapitalLetter(wchar_t ch)
{
    return ch >= L'A' && ch <= L'Z';
}

}  // namespace

DWORD SecurityDescriptorPartToText(PSECURITY_DESCRIPTOR descriptor, SECURITY_INFORMATION part,
                                   std::wstring& text)
{
    LPWSTR produced = nullptr;
    if (!ConvertSecurityDescriptorToStringSecurityDescriptorW(descriptor, SDDL_REVISION_1, part,
                                                              &produced, nullptr))
        return GetLastError();
    const LocalBlock<wchar_t> owned(produced);
    text.assign(produced);
    return 0;
}

std::wstring ExpandSidText(const std::wstring& text)
{
    // An empty text names no SID (some SID parsers read past its end looking for an alias).
    PSID sid = nullptr;
    if (text.empty() || !ConvertStringSidToSidW(text.c_str(), &sid))
        return text;
    const LocalBlock<void> ownedSid(sid);
    LPWSTR sidText = nullptr;
    if (!ConvertSidToStringSidW(sid, &sidText))
        return text;
    const LocalBlock<wchar_t> ownedText(sidText);
    return sidText;
}

std::wstring ExpandPrefixedSid(const std::wstring& text)
{
    if (text.size() < 2)
        return text;
    return text.substr(0, 2) + ExpandSidText(text.substr(2));
}

// The entries are found from each '(' on: five fields, each ended by ';' (any other character,
// parentheses included, belongs to the field), then the account field when it is made of capital
// letters only, ended by ';' or ')'. After an entry the search goes on behind its last
// character; after a '(' that starts none, at the next '('. A text of any length is scanned in a
// few passes, without recursion.
std::vector<std::wstring> FindSidAliases(const std::wstring& acl)
{
    std::vector<std::wstring> aliases;
    try {
        size_t open = acl.find(L'(');
        while (open != std::wstring::npos) {
            const size_t firstFieldEnd = acl.find(L';', open + 1);
            size_t fieldEnd = firstFieldEnd;
            for (size_t field = 1; field < kFieldsBeforeAccount && fieldEnd != std::wstring::npos; ++field)
                fieldEnd = acl.find(L';', fieldEnd + 1);
            // Fewer than five ';' follow, so they follow no later '(' either.
            if (fieldEnd == std::wstring::npos)
                break;
            const size_t accountBegin = fieldEnd + 1;
            size_t accountEnd = accountBegin;
            while (accountEnd < acl.size() && IsCapitalLetter(acl[accountEnd]))
                ++accountEnd;
            if (accountEnd < acl.size() && (acl[accountEnd] == L';' || acl[accountEnd] == L')')) {
                aliases.emplace_back(acl, accountBegin, accountEnd - accountBegin);
                open = acl.find(L'(', accountEnd + 1);
            } else {
                // Every '(' before the first ';' reaches the same fields and fails alike.
                open = acl.find(L'(', firstFieldEnd + 1);
            }
        }
    } catch (const std::bad_alloc&) {
        aliases.clear();  // nothing to expand
    }
    return aliases;
}

bool ExpandDaclAliases(std::wstring& acl)
{
    try {
        std::wstring expanded = acl;
        for (const std::wstring& alias : FindSidAliases(acl)) {
            if (alias.empty())
                continue;
            // The first occurrence anywhere in the text: when the letters also stand earlier
            // (a rights code such as WD), that place is replaced and the check below fails.
            const size_t at = expanded.find(alias);
            if (at != std::wstring::npos)
                expanded.replace(at, alias.size(), ExpandSidText(alias));
        }
        PSECURITY_DESCRIPTOR checked = nullptr;
        if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(expanded.c_str(), SDDL_REVISION_1,
                                                                  &checked, nullptr))
            return false;
        LocalFree(checked);
        acl.swap(expanded);
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

DWORD SecurityDescriptorToStrings(PSECURITY_DESCRIPTOR descriptor, SecurityDescriptorStrings& out)
{
    DWORD result = SecurityDescriptorPartToText(descriptor, DACL_SECURITY_INFORMATION, out.dacl);
    ExpandDaclAliases(out.dacl);
    if (result == 0)
        result = SecurityDescriptorPartToText(descriptor, OWNER_SECURITY_INFORMATION, out.owner);
    out.owner = ExpandPrefixedSid(out.owner);
    if (result == 0)
        result = SecurityDescriptorPartToText(descriptor, GROUP_SECURITY_INFORMATION, out.group);
    out.group = ExpandPrefixedSid(out.group);
    return result;
}

DWORD GetSecurityDescriptorStrings(const std::wstring& path, SecurityDescriptorStrings& out)
{
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    const DWORD error = GetNamedSecurityInfoW(
        path.c_str(), SE_FILE_OBJECT,
        OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
        nullptr, nullptr, nullptr, nullptr, &descriptor);
    if (error != ERROR_SUCCESS)
        return error;
    const LocalBlock<void> owned(descriptor);
    try {
        return SecurityDescriptorToStrings(descriptor, out);
    } catch (const std::bad_alloc&) {
        return ERROR_NOT_ENOUGH_MEMORY;
    }
}
