// The offline registry change for a new processor on Windows trees in plain folders (the volume form of a
// mounted volume), with real hives built by hivexsh and read back by hivexget.

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <sstream>
#include <string>

#include "SystemHiveFixture.h"
#include "support/TempDir.h"
#include "sysprep/OfflineRegistry.h"

namespace {

using namespace hivetest;

// The brand codes passed to ApplyHardwareMigrationChanges: the cases below pair AMD with the
// nvstor service and Intel with IntelIde, and the refusal cases show that the code 2 is refused.
constexpr std::int32_t kAmd = 0;
constexpr std::int32_t kIntel = 1;

class HardwareMigrationTest : public ::testing::Test {
protected:
    // Every test builds hives with hivexsh, reads them with hivexget and compares files with
    // sha256sum, so all three tools are required before any test runs.
    void SetUp() override { disktest::RequireTools({"hivexsh", "hivexget", "sha256sum"}); }

    // Runs the change on the tree.
    HardwareMigrationOutcome Apply(std::int32_t brand, const std::string& volume = "") {
        // An empty volume stands for the fixture's own folder; the refusal test passes a fresh
        // folder for each case instead.
        return ApplyHardwareMigrationChanges(volume.empty() ? dir_.Path().string() : volume, brand);
    }

    // The one folder that every case of a test shares; the migration loop removes its Windows tree
    // between cases so that the next case starts from nothing.
    TempDir dir_{"resurgo-hive"};
};

// The lines of a text regardless of their order: the order of a key's values carries no meaning.
std::multiset<std::string> SortedLines(const std::string& text) {
    // A multiset rather than a set, so a line that appears twice still counts twice and a
    // duplicated value shows up as a difference.
    std::multiset<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        lines.insert(line);
    }
    return lines;
}

// Current is the hivexsh value written to Select\Current, and ChangedKey is the only service key
// whose Start value may change.
struct Migration {
    const char* Current;
    std::int32_t Brand;
    const char* ChangedKey;
};

TEST_F(HardwareMigrationTest, SetsStartOfTheBrandsServiceInTheCurrentControlSetOnly) {
    // Each case names a different current control set; "dword:10" checks that set 10 is found as
    // ControlSet010, with three digits.
    const Migration migrations[] = {
        {"dword:1", kIntel, "\\ControlSet001\\Services\\IntelIde"},
        {"dword:2", kAmd, "\\ControlSet002\\Services\\nvstor"},
        {"dword:10", kIntel, "\\ControlSet010\\Services\\IntelIde"},
    };
    for (const Migration& m : migrations) {
        SCOPED_TRACE(m.ChangedKey);
        const std::string hive = BuildWindowsTree(dir_.Path().string(), m.Current);
        const std::string original = ReadFile(hive);
        // The whole key is read before the change so the expected listing can be derived from it
        // rather than written out.
        const std::string before = HiveGet(hive, m.ChangedKey);

        const HardwareMigrationOutcome outcome = Apply(m.Brand);

        ASSERT_TRUE(outcome.Succeeded) << outcome.Reason;
        EXPECT_TRUE(outcome.Message.empty());
        EXPECT_EQ(HiveGet(hive, m.ChangedKey, "Start"), "0\n");
        std::string expected = before;
        // hivexget prints the value as "Start"=dword:00000003, which is 22 characters; the
        // replacement has the same length, so only 03 becomes 00 and every other line stays.
        expected.replace(expected.find("\"Start\"=dword:00000003"), 22, "\"Start\"=dword:00000000");
        EXPECT_EQ(SortedLines(HiveGet(hive, m.ChangedKey)), SortedLines(expected))
            << "the key's other values stay as they were";
        // Every other service key in every control set, including the same service in the sets
        // that are not current, must keep Start 3.
        for (const char* set : {"\\ControlSet001", "\\ControlSet002", "\\ControlSet010"}) {
            for (const std::string& service : kServices) {
                const std::string key = std::string(set) + "\\Services\\" + service;
                if (key != m.ChangedKey) {
                    EXPECT_EQ(HiveGet(hive, key, "Start"), "3\n") << key;
                }
            }
        }
        // The backup holds the exact bytes from before the change, and the temporary .resurgo.new
        // file used for the commit is gone.
        EXPECT_EQ(ReadFile(hive + ".resurgo.bak"), original);
        EXPECT_FALSE(fs::exists(hive + ".resurgo.new"));
        // The next case writes its hive to the same path, so the tree is removed first.
        fs::remove_all(dir_.Path() / "Windows");
    }
}

TEST_F(HardwareMigrationTest, ThePathSpeltExactlyWinsOverCaseVariants) {
    const std::string exact = BuildWindowsTree(dir_.Path().string());
    // "system32" differs from the exact path only in case, so on a case-sensitive file system both
    // hives exist side by side.
    const std::string variant = dir_ / "Windows/system32/config/SYSTEM";
    BuildHive(variant, SystemHiveScript("dword:1", {{1}}));
    // The hash taken before the change shows afterwards that the variant was not touched.
    const std::string variantHash = Sha256(variant);

    ASSERT_TRUE(Apply(kIntel).Succeeded);

    EXPECT_EQ(HiveGet(exact, "\\ControlSet001\\Services\\IntelIde", "Start"), "0\n");
    EXPECT_EQ(Sha256(variant), variantHash);
}

TEST_F(HardwareMigrationTest, ANameInAnotherCaseIsFound) {
    // No exact path exists here, only names in other cases at several levels, so the hive can be
    // found only by matching names without regard to case.
    const std::string hive = dir_ / "WINDOWS/system32/Config/system";
    BuildHive(hive, SystemHiveScript("dword:1", {{1}}));

    ASSERT_TRUE(Apply(kAmd).Succeeded);

    EXPECT_EQ(HiveGet(hive, "\\ControlSet001\\Services\\nvstor", "Start"), "0\n");
    EXPECT_TRUE(fs::exists(hive + ".resurgo.bak"));
}

struct Refusal {
    const char* Name;
    std::int32_t Brand;
    std::function<void(const std::string& root)> Make;  // the Windows tree under root
    std::wstring Message;
};

// Each refusal gives its message and leaves every file of the volume as it was: no backup, no temporary file.
TEST_F(HardwareMigrationTest, RefusalsTellTheOperatorAndChangeNothing) {
    // hiveWith returns a builder that writes a hive at the exact path with the given Current and
    // control sets 1 and 2 by default, so Current 3 names a set that does not exist.
    const auto hiveWith = [](const std::string& current, std::vector<ControlSet> sets = {{1}, {2}}) {
        return [=](const std::string& root) {
            BuildHive(root + "/Windows/System32/config/SYSTEM", SystemHiveScript(current, sets));
        };
    };
    // Values of the wrong type (string, qword) and DWORDs of 0 or 1000 all give the same message.
    const Refusal refusals[] = {
        {"Current stored as REG_SZ", kIntel, hiveWith("string:1"), L"Unable to get the current control set value "},
        {"Current 0", kIntel, hiveWith("dword:0"), L"Unable to get the current control set value "},
        {"Current 1000", kIntel, hiveWith("dword:1000"), L"Unable to get the current control set value "},
        {"Current of 8 bytes", kIntel, hiveWith("qword:1"), L"Unable to get the current control set value "},
        {"no Select key", kIntel, hiveWith(""), L"Unable to read the registry path NEWSYSTEM\\Select "},
        {"no control set of Current", kAmd, hiveWith("dword:3"),
         L"Unable to read the registry.NEWSYSTEM\\ControlSet003\\Services\\nvstor"},
        {"no service key", kAmd, hiveWith("dword:2", {{2, {"IntelIde"}}}),
         L"Unable to read the registry.NEWSYSTEM\\ControlSet002\\Services\\nvstor"},
        {"no hive", kIntel, [](const std::string& root) { fs::create_directories(root + "/Windows/System32/config"); },
         L"Unable to load the hive."},
        {"not a hive", kIntel,
         [](const std::string& root) {
             fs::create_directories(root + "/Windows/System32/config");
             // A file of 8192 bytes with no hive header in place of the hive.
             WriteFile(root + "/Windows/System32/config/SYSTEM", std::string(8192, 'x'));
         },
         L"Unable to load the hive."},
        {"changes pending in the hive's logs", kIntel,
         [&](const std::string& root) {
             hiveWith("dword:1")(root);
             const std::string hive = root + "/Windows/System32/config/SYSTEM";
             MarkChangesPending(hive);
             // This check shows that only the pending-log mark, not damage, is what makes this
             // hive unloadable.
             EXPECT_EQ(HiveGet(hive, "\\Select", "Current"), "1\n") << "the marked hive is otherwise valid";
         },
         L"Unable to load the hive."},
        {"two case variants, none exact", kIntel,
         [](const std::string& root) {
             // Two case variants and no exact spelling: the change is refused rather than choosing
             // one of them.
             BuildHive(root + "/Windows/system32/config/SYSTEM", SystemHiveScript("dword:1", {{1}}));
             BuildHive(root + "/Windows/SYSTEM32/config/SYSTEM", SystemHiveScript("dword:1", {{1}}));
         },
         L"Unable to load the hive."},
        {"brand neither AMD nor Intel", 2, hiveWith("dword:1"), L"Unable to write the registry value."},
    };
    for (const Refusal& refusal : refusals) {
        SCOPED_TRACE(refusal.Name);
        TempDir volume("resurgo-hive");
        refusal.Make(volume.Path().string());
        // The snapshot covers every file and folder, so an added backup or temporary file fails
        // the comparison just as a changed hive does.
        const auto before = TreeSnapshot(volume.Path().string());

        const HardwareMigrationOutcome outcome = Apply(refusal.Brand, volume.Path().string());

        EXPECT_FALSE(outcome.Succeeded);
        EXPECT_EQ(outcome.Message, refusal.Message);
        // Each refusal gives a non-empty Reason as well as the operator's message.
        EXPECT_FALSE(outcome.Reason.empty());
        EXPECT_EQ(TreeSnapshot(volume.Path().string()), before);
    }
}

// A commit that cannot write the changed hive beside the original is a failure that leaves the hive as it was
// and closed, so that the change succeeds once the obstacle is gone.
TEST_F(HardwareMigrationTest, AFailedCommitLeavesTheHiveAndCanBeRetried) {
    const std::string hive = BuildWindowsTree(dir_.Path().string());
    const std::string hash = Sha256(hive);
    // A folder with content sits at the temporary path, so the changed hive cannot be written
    // beside the original.
    fs::create_directories(hive + ".resurgo.new/obstacle");

    const HardwareMigrationOutcome failed = Apply(kIntel);

    EXPECT_FALSE(failed.Succeeded);
    // The operator sees the unload message when the commit fails.
    EXPECT_EQ(failed.Message, L"Unable to unload the NEWSYSTEM hive.");
    EXPECT_EQ(Sha256(hive), hash);

    // With the obstacle gone the same call succeeds, which shows the failed attempt left nothing
    // behind that blocks a second try.
    fs::remove_all(hive + ".resurgo.new");
    EXPECT_TRUE(Apply(kIntel).Succeeded);
    EXPECT_EQ(HiveGet(hive, "\\ControlSet001\\Services\\IntelIde", "Start"), "0\n");
}

}  // namespace
