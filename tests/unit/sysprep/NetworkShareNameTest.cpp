// The remote location, user and password the operator types for a network drive: what is taken, and which field
// a refusal names.
#include "sysprep/NetworkShareName.h"

#include <gtest/gtest.h>

#include "platform/Utf8.h"

namespace {

TEST(NetworkShareName, RemoteLocations) {
    const struct {
        std::wstring Remote;
        std::string SlashForm;  // empty: refused
    } cases[] = {
        {L"\\\\server\\share", "//server/share"},
        {L"\\\\srv-01.corp.example\\VHD$\\Sets\\2026 March\\", "//srv-01.corp.example/VHD$/Sets/2026 March"},
        {L"//10.0.0.5/backups/a/b", "//10.0.0.5/backups/a/b"},
        {L"-\\\\server\\share", ""},  // an option to a helper
        {L"\\\\-o\\share", ""},       // a server starting with '-'
        {L"\\\\server", ""},          // no share
        {L"\\\\server\\", ""},        // empty share
        {L"\\server\\share", ""},     // one separator
        {L"\\\\server/share", ""},    // mixed separators: one component "server/share"
        {L"\\\\ser ver\\share", ""},  // blank in the server
        {L"\\\\server\\sh,are", ""},  // share-name characters Windows forbids
        {L"\\\\server\\share=x", ""},
        {L"\\\\server\\" + std::wstring(81, L's'), ""},
        {L"\\\\server\\share\\..\\other", ""},  // no climbing out of the share
        {L"\\\\server\\share\\a\\\\b", ""},     // empty folder name
        {L"\\\\server\\share\\a\tb", ""},       // control character
        {L"\\\\server\\share\\c:d", ""},
    };
    for (const auto& c : cases) {
        std::wstring error;
        const std::optional<NetworkShare> share = ParseNetworkShare(c.Remote, error);
        if (c.SlashForm.empty()) {
            EXPECT_FALSE(share) << WideToUtf8(c.Remote);
            EXPECT_EQ(error.rfind(L"Error: Remote Location ", 0), 0u) << WideToUtf8(error);
        } else {
            ASSERT_TRUE(share) << WideToUtf8(c.Remote) << ": " << WideToUtf8(error);
            EXPECT_EQ(share->SlashForm(), c.SlashForm);
        }
    }
    std::wstring error;
    EXPECT_EQ(ParseNetworkShare(L"\\\\server\\share\\Sets\\A", error)->Path, "Sets/A");
}

TEST(NetworkShareName, Users) {
    const struct {
        std::wstring User;
        std::string Domain;
        std::string Name;  // empty: refused
    } cases[] = {
        {L"alice", "", "alice"},
        {L"CORP\\alice", "CORP", "alice"},
        {L"corp.example\\svc-backup", "corp.example", "svc-backup"},
        {L"alice@corp.example", "", "alice@corp.example"},
        {L"", "", ""},
        {L"-alice", "", ""},
        {L"CORP\\", "", ""},
        {L"\\alice", "", ""},
        {L"CO RP\\alice", "", ""},
        {L"CORP\\al\\ice", "", ""},
        {L"al,ice", "", ""},
        {L"alice\n", "", ""},
    };
    for (const auto& c : cases) {
        std::wstring error;
        const std::optional<ShareUser> user = ParseShareUser(c.User, error);
        if (c.Name.empty()) {
            EXPECT_FALSE(user) << WideToUtf8(c.User);
            EXPECT_EQ(error.rfind(L"Error: UserName ", 0), 0u) << WideToUtf8(error);
        } else {
            ASSERT_TRUE(user) << WideToUtf8(c.User);
            EXPECT_EQ(user->Domain, c.Domain);
            EXPECT_EQ(user->Name, c.Name);
        }
    }
}

TEST(NetworkShareName, Passwords) {
    EXPECT_EQ(CheckSharePassword(L"any thing; \"quoted\" $x,y=z"), L"");
    for (const std::wstring& password :
         {std::wstring(L"two\nlines"), std::wstring(L"cr\r"), std::wstring(L"n\0ul", 4)}) {
        EXPECT_EQ(CheckSharePassword(password).rfind(L"Error: Password ", 0), 0u);
    }
}

}  // namespace
