/*
 * Checks how path texts are split into components, joined again and compared. TokenVector splits
 * at a separator, PathVector also recognises path prefixes, and CanonicalPathVector, derived from
 * PathVector, resolves "." and ".." before it stores anything. The tests assign a text, read the
 * components back through ComponentsOf and compare them with a literal list. The classes differ on
 * empty input: a TokenVector is emptied by it, while the two path classes keep their earlier
 * components.
 */
#include "common/paths.h"

#include "tests/support/tempfolder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Components = std::vector<std::wstring>;

// Copies the components into a plain vector, so the separator plays no part in the comparisons.
Components ComponentsOf(const TokenVector& tokens)
{
    return Components(tokens.begin(), tokens.end());
}

// What the text "earlier\parts" splits into, and so what must remain when a later Assign changes
// nothing.
const Components kEarlierComponents = {L"earlier", L"parts"};

}  // namespace

TEST(TokenVector, SplitDropsEmptyPiecesAndAppends)
{
    // Leading, doubled and trailing separators produce no empty components.
    TokenVector tokens(L"\\a\\\\b\\");
    EXPECT_EQ(tokens.separator, L'\\');
    EXPECT_EQ(ComponentsOf(tokens), (Components{L"a", L"b"}));

    tokens.Split(L"c\\d");
    EXPECT_EQ(ComponentsOf(tokens), (Components{L"a", L"b", L"c", L"d"})) << "Split does not clear";
    tokens.Split(L"");
    tokens.Split(nullptr);
    EXPECT_EQ(tokens.size(), 4u);

    tokens.Assign(L"x");
    EXPECT_EQ(ComponentsOf(tokens), (Components{L"x"})) << "Assign clears first";
    tokens.Assign(L"");
    EXPECT_TRUE(tokens.empty()) << "an empty text empties a TokenVector";
}

TEST(TokenVector, SplitsAtItsOwnSeparatorUpToTheFirstNul)
{
    TokenVector tokens;
    // The separator has to be set before Assign, since it decides where that text is split. With
    // ';' the space and the backslash are ordinary characters.
    tokens.separator = L';';
    tokens.Assign(L";a;;b c\\d;");
    EXPECT_EQ(ComponentsOf(tokens), (Components{L"a", L"b c\\d"}));

    // The array goes on after the NUL, but Assign receives only a pointer, so the text ends there
    // and "r\s" is not seen.
    const wchar_t withNul[] = L"p\\q\0r\\s";
    tokens.separator = L'\\';
    tokens.Assign(withNul);
    EXPECT_EQ(ComponentsOf(tokens), (Components{L"p", L"q"}));

    TokenVector empty(L"\\\\");
    EXPECT_TRUE(empty.empty());
}

TEST(PathVector, AssignRecognisesPrefixes)
{
    struct Case {
        const wchar_t* path;
        Components expected;
    };
    // A "\\?\" prefix merges with the drive or with UNC into one component. Another leading "\\"
    // becomes a component of a single backslash, which tells a network path from a relative one:
    // "\\srv\sh\f" gives "\", "srv", "sh", "f". The short text "\\?\a" also falls under that rule.
    const Case cases[] = {
        {L"C:\\dir\\file", {L"C:", L"dir", L"file"}},
        {L"C:\\\\dir\\\\", {L"C:", L"dir"}},
        {L"\\dir", {L"dir"}},
        {L"relative\\name", {L"relative", L"name"}},
        {L"\\\\", {}},
        {L"\\\\?\\C:\\", {L"\\\\?\\C:"}},
        {L"\\\\?\\C:", {L"\\\\?\\C:"}},
        {L"\\\\?\\C:\\a\\b", {L"\\\\?\\C:", L"a", L"b"}},
        {L"\\\\?\\C:\\a\\\\b\\", {L"\\\\?\\C:", L"a", L"b"}},
        {L"\\\\?\\UNC\\s\\t", {L"\\\\?\\UNC", L"s", L"t"}},
        {L"\\\\?\\UNC\\srv\\sh\\f", {L"\\\\?\\UNC", L"srv", L"sh", L"f"}},
        {L"\\\\?\\a", {L"\\", L"?", L"a"}},
        {L"\\\\srv\\sh\\f", {L"\\", L"srv", L"sh", L"f"}},
        {L"\\\\server\\share", {L"\\", L"server", L"share"}},
        {L"\\\\\\x", {L"\\", L"x"}},
    };
    for (const Case& c : cases) {
        PathVector path;
        // The earlier content shows that Assign replaces and does not append. It also shows that
        // "\\" clears the object, although it yields no components, unlike the texts in the next
        // test.
        path.Assign(L"earlier\\parts");
        path.Assign(c.path);
        EXPECT_EQ(ComponentsOf(path), c.expected) << c.path;

        PathVector constructed(c.path);
        EXPECT_EQ(ComponentsOf(constructed), c.expected) << c.path;
    }
}

TEST(PathVector, TextsWithoutComponentsLeaveTheObjectUnchanged)
{
    // Apart from empty and null, these are "\\?\" texts that name neither a drive nor a complete
    // UNC share. They are rejected as a whole, not split at their backslashes.
    const wchar_t* const texts[] = {
        L"",
        nullptr,
        L"\\\\?\\Volume{1}\\x",
        L"\\\\?\\GLOBALROOT\\Device\\x",
        L"\\\\?\\UNC\\a",  // too short for a server and a share
    };
    for (const wchar_t* text : texts) {
        PathVector path(L"earlier\\parts");
        path.Assign(text);
        EXPECT_EQ(ComponentsOf(path), kEarlierComponents) << (text ? text : L"(null)");
    }
}

TEST(PathVector, JoinGivesThePathBack)
{
    struct Case {
        const wchar_t* path;
        const wchar_t* joined;
    };
    // Join puts the separator between components only, so a trailing one is lost, and so is a
    // single leading one. The double backslash of a network path returns because its first
    // component is itself a backslash: "\" + "\" + "srv" gives "\\srv".
    const Case cases[] = {
        {L"C:\\dir\\file", L"C:\\dir\\file"},
        {L"\\\\srv\\sh", L"\\\\srv\\sh"},
        {L"\\\\srv\\sh\\", L"\\\\srv\\sh"},
        {L"\\\\?\\C:\\a\\b\\", L"\\\\?\\C:\\a\\b"},
        {L"\\\\?\\C:", L"\\\\?\\C:"},
        {L"\\\\?\\UNC\\srv\\sh\\f", L"\\\\?\\UNC\\srv\\sh\\f"},
        {L"\\dir\\\\x\\", L"dir\\x"},
    };
    for (const Case& c : cases) {
        const PathVector path(c.path);
        EXPECT_EQ(path.Join(L'\\'), c.joined) << c.path;
        EXPECT_EQ(path.ToString(), c.joined) << c.path;
    }

    EXPECT_EQ(PathVector().Join(L'\\'), L"");
    EXPECT_EQ(PathVector(L"C:\\a\\b").Join(L'/'), L"C:/a/b");
    // The constructor still splits at backslashes and sees "a;b" as one component, so the text is
    // assigned again once the separator is changed.
    PathVector semicolons(L"a;b");
    semicolons.separator = L';';
    semicolons.Assign(L"a;b");
    EXPECT_EQ(semicolons.ToString(), L"a;b") << "ToString joins with the object's own separator";
}

TEST(PathVector, EqualsComparesComponentsExactly)
{
    struct Case {
        const wchar_t* left;
        const wchar_t* right;
        bool equal;
    };
    // Components are compared, not texts, so extra separators do not matter. Case does, and so do
    // prefixes: "\\srv\sh" has three components and "srv\sh" has two.
    const Case cases[] = {
        {L"C:\\a", L"c:\\a", false},
        {L"C:\\a", L"C:\\\\a\\", true},
        {L"C:\\a", L"C:\\a\\b", false},
        {L"\\\\srv\\sh", L"srv\\sh", false},
        {L"\\\\?\\C:\\a", L"C:\\a", false},
        {L"", L"", true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(PathVector(c.left).Equals(PathVector(c.right)), c.equal) << c.left << L" | " << c.right;
        EXPECT_EQ(PathVector(c.right).Equals(PathVector(c.left)), c.equal) << c.right << L" | " << c.left;
    }

    PathVector other(L"C:\\a");
    other.separator = L'/';
    EXPECT_FALSE(PathVector(L"C:\\a").Equals(other)) << "separators differ";
}

TEST(PathVector, CopiesAreIndependentValues)
{
    PathVector original(L"C:\\a\\b");
    PathVector copy = original;
    copy.Assign(L"D:\\x");
    EXPECT_EQ(ComponentsOf(original), (Components{L"C:", L"a", L"b"}));
    EXPECT_EQ(ComponentsOf(copy), (Components{L"D:", L"x"}));
}

TEST(CanonicalPathVector, CanonicalisesTheOthersText)
{
    // "a\.." cancels out and "." disappears, which leaves C:, b and c.
    const CanonicalPathVector canonical(PathVector(L"C:\\a\\..\\b\\.\\c"));
    EXPECT_TRUE(canonical.IsCanonical());
    EXPECT_FALSE(PathVector(L"C:\\b").IsCanonical());
    EXPECT_EQ(ComponentsOf(canonical), (Components{L"C:", L"b", L"c"}));

    // The share is treated as an ordinary component, so ".." removes "sh" and "x" follows the
    // server directly.
    const CanonicalPathVector network(PathVector(L"\\\\srv\\sh\\..\\x"));
    EXPECT_EQ(ComponentsOf(network), (Components{L"\\", L"srv", L"x"}));

    // The braces are needed: with parentheses this line would declare a function named empty.
    const CanonicalPathVector empty{PathVector()};
    EXPECT_TRUE(empty.empty());
}

TEST(CanonicalPathVector, RelativeTextsFollowTheCurrentDirectory)
{
    TempFolder folder;
    // Declared after folder and therefore destroyed before it. Windows does not delete a directory
    // that is still a process's current directory.
    ScopedCurrentDirectory inFolder(folder.Path());
    ASSERT_TRUE(inFolder.Changed());

    const CanonicalPathVector relative(PathVector(L"x\\..\\y"));
    EXPECT_TRUE(relative.Equals(PathVector((folder.Path() + L"\\y").c_str())));
    EXPECT_EQ(relative.Join(L'\\'), folder.Path() + L"\\y");
}

TEST(CanonicalPathVector, AssignOfAnEmptyTextChangesNothing)
{
    CanonicalPathVector canonical(PathVector(L"C:\\keep\\this"));
    canonical.Assign(L"");
    canonical.Assign(nullptr);
    EXPECT_EQ(ComponentsOf(canonical), (Components{L"C:", L"keep", L"this"}));
    // Forward slashes are accepted as separators when a text is canonicalised.
    canonical.Assign(L"D:/other/./name");
    EXPECT_EQ(ComponentsOf(canonical), (Components{L"D:", L"other", L"name"}));
}

TEST(CanonicalPathVector, EqualsCanonicalisesOnlyANonCanonicalOther)
{
    const CanonicalPathVector canonical(PathVector(L"C:\\x\\y"));
    // Canonicalised, this is C:\x\y. As it stands it has the components C:, x, ., z, .. and y, so
    // the result depends on which side's Equals is called.
    const PathVector plain(L"C:\\x\\.\\z\\..\\y");

    EXPECT_TRUE(canonical.Equals(plain)) << "a plain other is canonicalised first";
    EXPECT_FALSE(plain.Equals(canonical)) << "PathVector::Equals compares as it stands";
    EXPECT_FALSE(canonical.Equals(PathVector(L"C:\\x\\Y")));

    // A canonical other is compared without change, whatever its components.
    CanonicalPathVector odd(PathVector(L"C:\\x"));
    // Naming the base class bypasses the virtual Assign and puts a "." into an object that still
    // counts as canonical. Equals then compares C:, x, ., y with C:, x, y and finds them
    // different.
    odd.PathVector::Assign(L"C:\\x\\.\\y");
    EXPECT_FALSE(canonical.Equals(odd));
    EXPECT_TRUE(PathVector(L"C:\\x\\y").Equals(canonical)) << "classes play no part in PathVector::Equals";
}

TEST(CanonicalPathVector, ReachedThroughTheBaseClass)
{
    CanonicalPathVector canonical(PathVector(L"C:\\x"));
    PathVector& base = canonical;
    base.Assign(L"C:\\a\\..\\b");
    EXPECT_EQ(ComponentsOf(canonical), (Components{L"C:", L"b"})) << "Assign is virtual";
    EXPECT_TRUE(base.IsCanonical());
    // Equals is virtual too: only the derived version canonicalises the plain argument, and
    // without that the ".." would make the two differ.
    EXPECT_TRUE(base.Equals(PathVector(L"C:\\q\\..\\b")));
}
