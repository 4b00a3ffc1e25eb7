#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/soak/commandmessage.h"

// The stress run's reader of pipe messages must tell a whole message from a cut or spliced one.

TEST(CommandMessageReader, ReadsWholeMessages)
{
    const std::optional<CommandMessage> share =
        ParseCommandMessage("d6:actioni7e5:filesl10:C:\\S\\a.txt6:C:\\S\\be4:lasti1ee");
    ASSERT_TRUE(share);
    EXPECT_EQ(share->action, 7);
    EXPECT_EQ(share->last, std::optional<int64_t>(1));
    EXPECT_EQ(share->files, std::optional<std::vector<std::string>>({"C:\\S\\a.txt", "C:\\S\\b"}));
    EXPECT_FALSE(share->path);

    const std::optional<CommandMessage> remove = ParseCommandMessage("d6:actioni5e4:path6:C:\\S\\be");
    ASSERT_TRUE(remove);
    EXPECT_EQ(remove->action, 5);
    EXPECT_FALSE(remove->last);
    EXPECT_EQ(remove->path, std::optional<std::string>("C:\\S\\b"));
}

TEST(CommandMessageReader, RefusesEveryPartAndEveryMisshapenMessage)
{
    const std::string whole = "d6:actioni5e4:lasti1e4:path6:C:\\S\\be";
    for (size_t length = 0; length < whole.size(); ++length)
        EXPECT_FALSE(ParseCommandMessage(whole.substr(0, length))) << length;
    const char* const refused[] = {
        "d6:actioni5e4:lasti1e4:path6:C:\\S\\bex",  // a byte after the dictionary
        "d4:lasti1e6:actioni5ee",                    // keys out of order
        "d6:actioni5e6:actioni5ee",                  // a key twice
        "d6:actioni05ee",                            // a leading zero
        "d6:actioni-0ee",                            // minus zero
        "d6:action1:5e",                             // the action as a string
        "d4:lasti1ee",                               // no action
        "d6:actioni7e5:filesli1eee",                 // a file that is not a string
        "d6:actioni7e5:extrai1ee",                   // a key that is not a command's
        "l6:actioni7ee",                             // not a dictionary
        "d6:actioni5e4:path7:C:\\S\\be",             // a string longer than the bytes left
    };
    for (const char* message : refused)
        EXPECT_FALSE(ParseCommandMessage(message)) << message;
}
