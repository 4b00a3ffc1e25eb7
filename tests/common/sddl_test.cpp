/*
 * Checks the conversion of Windows security descriptors into SDDL text in which account aliases
 * such as BA are replaced by full SIDs. The tests build up from a single SID text, through the
 * search for aliases in an ACL and their replacement, to whole descriptors and the descriptors of
 * real files. Expected values are literal texts, the answers of a regular expression, or what the
 * system itself reports. Descriptors allocated by the system are held in LocalDescriptor, and
 * pointers into them are valid only as long as it lives. Where the system cannot produce the
 * situation under test, the test is skipped.
 */
#include "common/sddl.h"

#include "tests/support/benctext.h"
#include "tests/support/tempfolder.h"

#include <gtest/gtest.h>

#include <aclapi.h>
#include <sddl.h>

#include <memory>
#include <random>
#include <regex>
#include <string>
#include <vector>

namespace {

// The security functions used here allocate their results with LocalAlloc, so LocalFree has to
// release them and not delete.
struct LocalFreeDeleter {
    void operator()(void* block) const { LocalFree(block); }
};
using LocalDescriptor = std::unique_ptr<void, LocalFreeDeleter>;

// The caller owns the result. If the text does not convert, the expectation fails and the pointer
// returned is null.
LocalDescriptor DescriptorFromText(const std::wstring& text)
{
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    EXPECT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(text.c_str(), SDDL_REVISION_1,
                                                                     &descriptor, nullptr))
        << "test descriptor " << testing::PrintToString(text);
    return LocalDescriptor(descriptor);
}

// The "?" returned on failure is no valid SID text, so a failed conversion shows up as a mismatch
// in the comparisons.
std::wstring SidText(PSID sid)
{
    LPWSTR text = nullptr;
    if (!ConvertSidToStringSidW(sid, &text))
        return L"?";
    std::wstring result = text;
    LocalFree(text);
    return result;
}

std::wstring CurrentUserSidText()
{
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token))
        return L"?";
    // TOKEN_USER is followed in the same buffer by the SID that it points to. A SID takes at most
    // 68 bytes, so 256 are enough for both.
    unsigned char buffer[256];
    DWORD size = 0;
    const BOOL ok = GetTokenInformation(token, TokenUser, buffer, sizeof buffer, &size);
    // The token can be closed before the SID is read, because the information has already been
    // copied into the buffer.
    CloseHandle(token);
    return ok ? SidText(reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid) : L"?";
}

// The descriptor's part as the system writes it, aliases and all.
std::wstring SystemText(PSECURITY_DESCRIPTOR descriptor, SECURITY_INFORMATION part)
{
    LPWSTR text = nullptr;
    if (!ConvertSecurityDescriptorToStringSecurityDescriptorW(descriptor, SDDL_REVISION_1, part,
                                                              &text, nullptr))
        return L"<failed>";
    std::wstring result = text;
    LocalFree(text);
    return result;
}

// Uses EXPECT_TRUE because gtest's ASSERT macros return without a value and so do not compile in a
// function that returns one.
std::wstring NewFile(const TempFolder& folder, const std::wstring& name)
{
    const std::wstring file = folder / name;
    EXPECT_TRUE(WriteBytes(file, "text"));
    return file;
}

}  // namespace

TEST(SidText, ExpandSidTextGivesCanonicalSids)
{
    struct Case {
        std::wstring text;
        std::wstring expected;
    };
    // A known alias becomes its SID and a full SID stays as it is. Text that is neither comes back
    // unchanged, so the caller gets no separate sign of failure.
    const Case cases[] = {
        {L"BA", L"S-1-5-32-544"},
        {L"SY", L"S-1-5-18"},
        {L"WD", L"S-1-1-0"},
        {L"CO", L"S-1-3-0"},
        {L"S-1-5-32-544", L"S-1-5-32-544"},
        {L"S-1-5-21-1-2-3-1001", L"S-1-5-21-1-2-3-1001"},
        {L"QQ", L"QQ"},  // no such alias
        {L"", L""},
        {L"no sid at all", L"no sid at all"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ExpandSidText(c.text), c.expected) << testing::PrintToString(c.text);
}

TEST(SidText, ExpandPrefixedSidKeepsThePrefix)
{
    struct Case {
        std::wstring text;
        std::wstring expected;
    };
    // Only the part after the two-character prefix is looked up. With nothing after the prefix, or
    // a text shorter than it, the input comes back unchanged.
    const Case cases[] = {
        {L"O:BA", L"O:S-1-5-32-544"},
        {L"G:SY", L"G:S-1-5-18"},
        {L"O:S-1-5-21-1-2-3-500", L"O:S-1-5-21-1-2-3-500"},
        {L"O:QQ", L"O:QQ"},
        {L"O:", L"O:"},
        {L"O", L"O"},
        {L"", L""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ExpandPrefixedSid(c.text), c.expected) << testing::PrintToString(c.text);
}

TEST(SidText, FindSidAliasesReadsCapitalAccountFields)
{
    struct Case {
        std::wstring acl;
        std::vector<std::wstring> aliases;
    };
    // The account is the sixth field of an entry, behind the fifth semicolon. In "(A;;WD;;;BA)"
    // the WD is in the third field, the rights, and is not reported. A full SID contains digits
    // and hyphens, so it does not match as a run of capitals.
    const Case cases[] = {
        {L"D:(A;;FA;;;BA)(A;OICI;0x1200a9;;;S-1-5-21-1-2-3)(A;;FA;;;SY)", {L"BA", L"SY"}},
        {L"D:PAI(A;OICIID;FA;;;SY)", {L"SY"}},
        {L"D:(A;;FA;;;)", {L""}},  // an empty account field is captured, empty
        {L"D:PAI", {}},
        {L"D:", {}},
        {L"D:(A;;FA;;;BA", {}},                                         // no end to the field
        {L"D:(A;;FA;;;ba)", {}},                                        // not capital letters
        {L"D:(OA;;CR;ab721a53-1e2f-11d0-9819-00aa0040529b;;WD)", {L"WD"}},  // object entry
        {L"D:(A;;WD;;;BA)(A;;FA;;;WD)", {L"BA", L"WD"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FindSidAliases(c.acl), c.aliases) << testing::PrintToString(c.acl);
}

// The alias search as a regular expression: the reference that the scanner must agree with. The
// standard library's matcher recurses once per character of a field, so it serves for short
// texts only.
std::vector<std::wstring> ReferenceSidAliases(const std::wstring& acl)
{
    // Five fields that each end in a semicolon, then a run of capitals that must be closed by ';'
    // or ')'. The fields may contain parentheses, so a match can begin at a broken entry and reach
    // into the next. The pattern is static because compiling it again for thousands of texts would
    // be slow.
    static const std::wregex pattern(L"\\((?:[^;]*;){5}([A-Z]*)[;\\)]");
    std::vector<std::wstring> aliases;
    for (std::wsregex_iterator match(acl.begin(), acl.end(), pattern), end; match != end; ++match)
        aliases.push_back((*match)[1].str());
    return aliases;
}

TEST(SidText, FindSidAliasesMatchesTheRegularExpression)
{
    // Texts from a small alphabet in which entries, broken entries and overlapping starts are
    // common; the line break, NUL and a capital letter outside A-Z are field characters too.
    const wchar_t kAlphabet[] = L"((((;;;;;;;;;))ABBSYa-1 \n\u00C4\0";
    // Repeating '(' and ';' in the alphabet makes them more likely to be drawn, so that random
    // texts form entries often enough.
    const std::wstring alphabet(kAlphabet, std::size(kAlphabet) - 1);  // the NUL written out kept
    // The fixed seed repeats the same texts on each run of the same build, so a mismatch can be
    // reproduced.
    std::mt19937 random(20240501);
    std::uniform_int_distribution<size_t> pick(0, alphabet.size() - 1);
    // At most 64 characters, which keeps the recursion of the reference matcher shallow.
    std::uniform_int_distribution<size_t> length(0, 64);
    int withAliases = 0;
    int withSeveral = 0;
    for (int round = 0; round < 5000; ++round) {
        std::wstring text(length(random), L' ');
        for (wchar_t& ch : text)
            ch = alphabet[pick(random)];
        const std::vector<std::wstring> expected = ReferenceSidAliases(text);
        ASSERT_EQ(FindSidAliases(text), expected) << testing::PrintToString(text);
        // The bool adds 0 or 1. The two counters guard against a comparison that passes only
        // because hardly any text contained an alias.
        withAliases += !expected.empty();
        withSeveral += expected.size() > 1;
    }
    EXPECT_GT(withAliases, 1000) << "the texts hold enough entries to compare";
    EXPECT_GT(withSeveral, 100);

    // Hand-picked overlaps: an entry inside the fields of one that fails, an entry starting
    // inside another's fields, a failed start followed by '(' before its first ';'.
    const std::wstring cases[] = {
        L"(a;(b;c;d;e;f;BA)",   L"((;;;;;;SY)",         L"(;;;;;(;;;;;BA)",
        L"(;;(;;;(;;;;BA);;;SY)", L"(;;;;;x)(;;;;;BA)", L"((;(;;;;;ab;;;;;WD)",
        L"(;;;;;)(;;;;;)",       L"(;;;;;A;B;;;;;C)",   L"(;;;;;BA",
    };
    // In "(a;(b;c;d;e;f;BA)" the start at the first parenthesis uses up "a", "(b", "c", "d" and
    // "e" and then fails on the small "f". The search must go back to the second parenthesis, from
    // which the sixth field is BA.
    for (const std::wstring& text : cases)
        EXPECT_EQ(FindSidAliases(text), ReferenceSidAliases(text)) << testing::PrintToString(text);
}

TEST(SidText, FindSidAliasesTakesLongFieldsOnASmallStack)
{
    // A conditional entry may carry a condition of any length. 100,000 characters on a 256 KiB
    // stack: a matcher that took a frame per character would overflow it.
    const size_t kLong = 100000;
    const std::wstring longCapitals(kLong, L'A');
    struct Case {
        std::wstring acl;
        std::vector<std::wstring> aliases;
    };
    // The long run is placed in turn behind the account, in the rights, in the account itself and
    // in front of the first semicolon. A long account that ends in a small letter gives nothing,
    // and the search must still find SY in the entry after it. In the row of parentheses followed
    // by ";;;;;BA)", they all belong to the first field, so BA is found once.
    const Case cases[] = {
        {L"D:(XA;;FA;;;BA;(" + std::wstring(kLong, L'x') + L"))(A;;FA;;;SY)", {L"BA", L"SY"}},
        {L"D:(A;;" + std::wstring(kLong, L'x') + L";;;WD)", {L"WD"}},
        {L"D:(A;;FA;;;" + longCapitals + L")", {longCapitals}},
        {L"D:(A;;FA;;;" + longCapitals + L"b)(A;;FA;;;SY)", {L"SY"}},
        {std::wstring(kLong, L'('), {}},
        {std::wstring(kLong, L'(') + L";;;;;BA)", {L"BA"}},
        {L"(" + std::wstring(kLong, L';'), {L""}},
    };
    // Only the searches run on the small stack. The texts are built before, and the results are
    // compared here afterwards, so neither uses up that stack.
    std::vector<std::vector<std::wstring>> found;
    ASSERT_TRUE(RunOnThreadWithStack(256 * 1024, [&] {
        for (const Case& c : cases)
            found.push_back(FindSidAliases(c.acl));
    }));
    // Equal sizes are required before the loop, which uses one index for both lists.
    ASSERT_EQ(found.size(), std::size(cases));
    for (size_t i = 0; i < found.size(); ++i)
        EXPECT_EQ(found[i], cases[i].aliases) << "case " << i;
}

TEST(SidText, ExpandDaclAliasesOnlyWhenTheResultIsValid)
{
    struct Case {
        std::wstring acl;
        bool expanded;
        std::wstring result;
    };
    // An alias is replaced at its first occurrence in the text. With SY in two entries, the first
    // replacement removes the first SY, so the second one finds the other. The expansion is all or
    // nothing: when the result is no valid ACL text, the string keeps its old content and the
    // function returns false.
    const Case cases[] = {
        {L"D:(A;;FA;;;BA)(A;;FA;;;SY)", true, L"D:(A;;FA;;;S-1-5-32-544)(A;;FA;;;S-1-5-18)"},
        {L"D:P(A;OICI;0x1200a9;;;S-1-5-21-1-2-3-1001)(A;;FA;;;SY)", true,
         L"D:P(A;OICI;0x1200a9;;;S-1-5-21-1-2-3-1001)(A;;FA;;;S-1-5-18)"},
        {L"D:(A;;FA;;;SY)(A;;FR;;;SY)", true, L"D:(A;;FA;;;S-1-5-18)(A;;FR;;;S-1-5-18)"},
        {L"D:PAI", true, L"D:PAI"},  // no entries: nothing to replace, still valid
        // An unknown alias stays, the whole text fails the check, and nothing is expanded.
        {L"D:(A;;FA;;;BA)(A;;FA;;;QQ)", false, L"D:(A;;FA;;;BA)(A;;FA;;;QQ)"},
        // WD is also a rights code: its first occurrence is the rights field, so the result is
        // no valid text and the ACL keeps its aliases.
        {L"D:(A;;WD;;;BA)(A;;FA;;;WD)", false, L"D:(A;;WD;;;BA)(A;;FA;;;WD)"},
        {L"D:(A;;FA;;;WD)", true, L"D:(A;;FA;;;S-1-1-0)"},
        {L"not an acl", false, L"not an acl"},
    };
    for (const auto& c : cases) {
        // ExpandDaclAliases changes its argument in place, so it works on a copy and the table
        // keeps the original for the failure message.
        std::wstring acl = c.acl;
        EXPECT_EQ(ExpandDaclAliases(acl), c.expanded) << testing::PrintToString(c.acl);
        EXPECT_EQ(acl, c.result);
    }
}

TEST(SecurityDescriptorText, PartsOfADescriptor)
{
    const LocalDescriptor descriptor = DescriptorFromText(L"O:BAG:SYD:P(A;;FA;;;BA)(A;;FR;;;WD)");
    struct Case {
        SECURITY_INFORMATION part;
        std::wstring text;
    };
    const Case cases[] = {
        {OWNER_SECURITY_INFORMATION, L"O:BA"},
        {GROUP_SECURITY_INFORMATION, L"G:SY"},
        {DACL_SECURITY_INFORMATION, L"D:P(A;;FA;;;BA)(A;;FR;;;WD)"},
    };
    for (const auto& c : cases) {
        // Text left from before must be replaced on success; the return value is a Win32 error
        // code with 0 for success.
        std::wstring text = L"left over";
        EXPECT_EQ(SecurityDescriptorPartToText(descriptor.get(), c.part, text), 0u);
        EXPECT_EQ(text, c.text);
    }

    // A descriptor of an unknown revision converts to nothing: the error, the text kept.
    SECURITY_DESCRIPTOR unknownRevision = {};
    std::wstring text = L"kept";
    EXPECT_NE(SecurityDescriptorPartToText(&unknownRevision, DACL_SECURITY_INFORMATION, text), 0u);
    EXPECT_EQ(text, L"kept");
}

TEST(SecurityDescriptorText, DescribesADescriptorWithAliasesExpanded)
{
    const LocalDescriptor descriptor =
        DescriptorFromText(L"O:BAG:SYD:P(A;;FA;;;BA)(A;OICI;0x1200a9;;;S-1-5-21-1-2-3-1001)");
    // The system writes the built-in accounts as aliases, and these come out as SIDs. The entry
    // that already has a full SID passes through unchanged.
    SecurityDescriptorStrings strings;
    EXPECT_EQ(SecurityDescriptorToStrings(descriptor.get(), strings), 0u);
    EXPECT_EQ(strings.owner, L"O:S-1-5-32-544");
    EXPECT_EQ(strings.group, L"G:S-1-5-18");
    EXPECT_EQ(strings.dacl, L"D:P(A;;FA;;;S-1-5-32-544)(A;OICI;0x1200a9;;;S-1-5-21-1-2-3-1001)");
}

TEST(SecurityDescriptorText, AFailedConversionSkipsTheLaterParts)
{
    // The DACL fails: owner and group are not converted. Each field keeps what it held, with
    // its aliases expanded.
    {
        SECURITY_DESCRIPTOR unknownRevision = {};
        // The fields are owner, group and DACL in that order. They start with aliases, so the test
        // can tell that expansion still runs over old contents when the conversion has failed.
        SecurityDescriptorStrings strings{L"O:BA", L"G:SY", L"D:(A;;FA;;;BA)"};
        EXPECT_NE(SecurityDescriptorToStrings(&unknownRevision, strings), 0u);
        EXPECT_EQ(strings.dacl, L"D:(A;;FA;;;S-1-5-32-544)");
        EXPECT_EQ(strings.owner, L"O:S-1-5-32-544");
        EXPECT_EQ(strings.group, L"G:S-1-5-18");
    }
    // The owner fails: the DACL is done, the group not converted.
    {
        // Built by hand in absolute form, because no SDDL text would give an owner with an invalid
        // SID. Such a descriptor stores pointers only, so withDacl and badSid must stay alive
        // until the last conversion.
        SECURITY_DESCRIPTOR descriptor;
        ASSERT_TRUE(InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION));
        const LocalDescriptor withDacl = DescriptorFromText(L"D:(A;;FA;;;SY)");
        BOOL present = FALSE;
        BOOL defaulted = FALSE;
        PACL dacl = nullptr;
        ASSERT_TRUE(GetSecurityDescriptorDacl(withDacl.get(), &present, &dacl, &defaulted));
        ASSERT_TRUE(SetSecurityDescriptorDacl(&descriptor, TRUE, dacl, FALSE));
        // A SID of an unknown revision as the owner.
        unsigned char badSid[12] = {5, 1, 0, 0, 0, 0, 0, 5, 18, 0, 0, 0};
        ASSERT_TRUE(SetSecurityDescriptorOwner(&descriptor, badSid, FALSE));
        std::wstring probe;
        // Tries out whether this system really refuses the owner. If it writes one, the failure in
        // the middle of the conversion cannot be brought about here.
        if (SecurityDescriptorPartToText(&descriptor, OWNER_SECURITY_INFORMATION, probe) == 0)
            GTEST_SKIP() << "this system writes an owner SID of an unknown revision as text";

        // The DACL is converted first and so fills its empty field. The failing owner keeps
        // "O:SY", which is then expanded, and the group after it is not reached: it shows BA from
        // the record and not a value from the descriptor.
        SecurityDescriptorStrings strings{L"O:SY", L"G:BA", L""};
        const DWORD error = SecurityDescriptorToStrings(&descriptor, strings);
        EXPECT_NE(error, 0u);
        EXPECT_EQ(strings.dacl, L"D:(A;;FA;;;S-1-5-18)");
        EXPECT_EQ(strings.owner, L"O:S-1-5-18");
        EXPECT_EQ(strings.group, L"G:S-1-5-32-544") << "not converted, only expanded";
    }
}

TEST(SecurityDescriptorText, RealFilesAndFoldersComeBackWithoutAliases)
{
    TempFolder folder;
    const std::wstring file = NewFile(folder, L"plain.txt");
    for (const std::wstring& path : {file, folder.Path()}) {
        PSECURITY_DESCRIPTOR raw = nullptr;
        PSID owner = nullptr;
        PSID group = nullptr;
        ASSERT_EQ(GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT,
                                        OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION |
                                            DACL_SECURITY_INFORMATION,
                                        &owner, &group, nullptr, nullptr, &raw),
                  0u);
        // owner and group point into this block and must not be used after ownedRaw has released
        // it.
        const LocalDescriptor ownedRaw(raw);

        SecurityDescriptorStrings strings;
        ASSERT_EQ(GetSecurityDescriptorStrings(path, strings), 0u);
        EXPECT_EQ(strings.owner, L"O:" + SidText(owner));
        EXPECT_EQ(strings.group, L"G:" + SidText(group));
        // An empty result means that no account field consists of capitals alone, so no alias is
        // left in the DACL.
        EXPECT_EQ(FindSidAliases(strings.dacl), std::vector<std::wstring>{})
            << testing::PrintToString(strings.dacl);
        // Expanded, the ACL still means what the system's own text says.
        const LocalDescriptor reread = DescriptorFromText(strings.dacl);
        // Both sides are written by the system, which uses the same aliases for both, so only a
        // real difference between the ACLs can show.
        EXPECT_EQ(SystemText(reread.get(), DACL_SECURITY_INFORMATION),
                  SystemText(raw, DACL_SECURITY_INFORMATION));
    }
}

TEST(SecurityDescriptorText, ReadsTheAclThatAFileWasGiven)
{
    TempFolder folder;
    // The current user gets full access in both ACLs, so the test can still read the files and
    // delete them with the folder.
    const std::wstring user = CurrentUserSidText();
    struct Case {
        std::wstring dacl;
        std::wstring expected;
    };
    // In the second case replacing the first WD would hit the rights field and make the text
    // invalid. The whole DACL therefore keeps its aliases, BA included.
    const Case cases[] = {
        {L"D:P(A;;FA;;;BA)(A;;FA;;;SY)(A;;FA;;;" + user + L")",
         L"D:P(A;;FA;;;S-1-5-32-544)(A;;FA;;;S-1-5-18)(A;;FA;;;" + user + L")"},
        // WRITE_DAC is written as the rights code WD, which is also Everyone's alias.
        {L"D:P(A;;WD;;;BA)(A;;FA;;;WD)(A;;FA;;;" + user + L")",
         L"D:P(A;;WD;;;BA)(A;;FA;;;WD)(A;;FA;;;" + user + L")"},
    };
    int index = 0;
    for (const auto& c : cases) {
        const std::wstring file = NewFile(folder, L"given" + std::to_wstring(index++) + L".txt");
        const LocalDescriptor wanted = DescriptorFromText(c.dacl);
        // The protected flag keeps entries from being inherited from the folder, so the file holds
        // just the entries given here and its text begins with "D:P".
        ASSERT_TRUE(SetFileSecurityW(file.c_str(),
                                     DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                                     wanted.get()));
        PSECURITY_DESCRIPTOR raw = nullptr;
        ASSERT_EQ(GetNamedSecurityInfoW(file.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION,
                                        nullptr, nullptr, nullptr, nullptr, &raw),
                  0u);
        const LocalDescriptor ownedRaw(raw);
        // Confirms that the file really has the wanted DACL before the function under test is
        // judged by it. Both texts come from the system, so they are comparable.
        if (SystemText(raw, DACL_SECURITY_INFORMATION) != SystemText(wanted.get(), DACL_SECURITY_INFORMATION))
            GTEST_SKIP() << "this Wine does not keep the DACL that a file is given (it reads back "
                         << testing::PrintToString(SystemText(raw, DACL_SECURITY_INFORMATION)) << ")";

        SecurityDescriptorStrings strings;
        ASSERT_EQ(GetSecurityDescriptorStrings(file, strings), 0u);
        EXPECT_EQ(strings.dacl, c.expected);
    }
}

TEST(SecurityDescriptorText, AMissingObjectLeavesTheRecordAlone)
{
    TempFolder folder;
    // Reading the descriptor already fails here, so the error is returned and the three fields
    // keep what the caller put there.
    SecurityDescriptorStrings strings{L"O:x", L"G:y", L"D:z"};
    EXPECT_EQ(GetSecurityDescriptorStrings(folder / L"missing.txt", strings),
              static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    EXPECT_EQ(strings.owner, L"O:x");
    EXPECT_EQ(strings.group, L"G:y");
    EXPECT_EQ(strings.dacl, L"D:z");
}
