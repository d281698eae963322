// The P2V page on a real encrypted chain made by the image writer: the checks of Next, each refusal with its
// message, and the job a passing Next hands to the progress page.
#include <QAbstractButton>
#include <QFileDialog>
#include <QLineEdit>

#include "../common/ModalDialog.h"
#include "WizardFixture.h"
#include "app/Branding.h"
#include "app/TextFormats.h"
#include "integration/vhdlib/LoopDiskFixtures.h"
#include "platform/Utf8.h"
#include "support/TempDir.h"
#include "wizard/ImagePasswordPrompt.h"
#include "wizard/P2vPage.h"

namespace {

namespace fs = std::filesystem;
using disktest::MiB;

// Drives the wizard's P2V page over two encrypted chains that are built once per suite in a shared
// temporary folder. Each fixture test reaches the page through the main options with the P2V
// operation chosen. It then picks the source and target through scripted file dialogs, answers any
// password dialogs Next raises, and checks the boxes shown, the page index and the job left in the
// recovery context. The browse, format and password helpers click controls by numeric id. Every
// modal is answered by a callback queued with WhenModalShown before the click that opens it. A
// last test checks the derived-key function without the page.
constexpr const char* kKey = "P2v-k3y!";
constexpr const char* kSetName = "BACKUPSET";
// The MD5 of kSetName followed by the default derived-key suffix "Bmr!9Kx#2".
constexpr const wchar_t* kDerivedKey = L"852dbbf5c34db863cddcf61284b99a57";
// The error text for a source with no listing beside it; both the refusal cases and the
// cancelled-browse test compare against it.
constexpr const wchar_t* kNoListing =
    L"No BMR Config file is found. Choose the correct directory where files are restored from the server.";

// Two versions of an 8 MiB disk whose one partition (from 1 MiB) holds 2 MiB of data, 2.5 MiB in the newer one,
// written as an AES-256, LZ4 chain Disk0.vhd + Disk0_1.vhd with its listing: once with a typed key (encryption
// "1"), once with the key derived from the set's name (encryption "2").
struct Chains {
    static constexpr std::uint64_t kDiskSize = 8 * MiB;
    // The newer version's data: 2 MiB written at 1 MiB plus half a MiB at 3 MiB, so 2.5 MiB in one
    // run. The VHD free-space refusal quotes this figure, while the VMDK one quotes the whole
    // kDiskSize.
    static constexpr std::uint64_t kUsedSpace = 2 * MiB + MiB / 2;

    std::string TypedKeyImage;  // the newest file of the chain
    // The newest file of the chain whose listing is rewritten below to mark its key as derived.
    std::string DerivedKeyImage;
};

// Writes both raw versions, then runs the image writer twice over the same pair with different key
// files. WriteChain's result is kept as the newest image path, and SetUp treats an empty one as
// failure. The sfdisk script starts the partition at sector 2048 (1 MiB) and gives it 12288
// sectors (6 MiB), ending inside the 8 MiB disk.
Chains BuildChains(const TempDir& dir) {
    const std::string v0 = dir / "v0.raw";
    const std::string v1 = dir / "v1.raw";
    disktest::MakeDiskFile(v0, Chains::kDiskSize, "label: dos\nstart=2048, size=12288, type=83\n");
    disktest::FillRange(v0, MiB, 2 * MiB, '\x11');
    // v1 begins as a copy of v0, so the versions differ only in the half MiB written next.
    fs::copy_file(v0, v1);
    disktest::FillRange(v1, 3 * MiB, MiB / 2, '\x22');

    // Both calls pass the same set name, so each folder gets a listing named BACKUPSET.sbc, which
    // the conf test copies from the typed folder.
    const auto writeChain = [&](const std::string& name, const std::string& key) {
        const std::string folder = dir / name;
        const std::string keyFile = dir / (name + ".key");
        fs::create_directories(folder);
        disktest::WriteFile(keyFile, key + "\n");
        return disktest::WriteChain({disktest::Tool("resurgo-image-writer"), "--out", folder, "--compression", "lz4",
                                     "--cipher", "5", "--password-file", keyFile, "--set-name", kSetName, v0, v1});
    };
    Chains chains;
    chains.TypedKeyImage = writeChain("typed", kKey);
    // The derived chain is encrypted with the derived key itself, in UTF-8, so the page can open
    // it from the set name alone once its listing says the key is derived.
    chains.DerivedKeyImage = writeChain("derived", WideToUtf8(kDerivedKey));
    const std::string listing = dir / ("derived/" + std::string(kSetName) + ".sbc");
    std::string text = disktest::ReadFile(listing);
    // The 14 characters of Encryption="1" are replaced in place with Encryption="2", leaving the
    // rest of the listing unchanged.
    const std::size_t encryption = text.find("Encryption=\"1\"");
    EXPECT_NE(encryption, std::string::npos);
    disktest::WriteFile(listing, text.replace(encryption, 14, "Encryption=\"2\""));
    return chains;
}

// gtest makes a new fixture object for each test, so the folder and chains live in statics: they
// are built by the first SetUp and deleted in TearDownTestSuite. Every test and every loop
// iteration reuses them.
class P2vPageTest : public WizardTest {
protected:
    static void TearDownTestSuite() {
        delete chains_;
        delete dir_;
        chains_ = nullptr;
        dir_ = nullptr;
    }

    // Order matters here. Tools and chains are checked before WizardTest::SetUp. The derived-key
    // suffix variable is cleared so one case's setenv does not reach the next. The context's key
    // fields are reset before the page is reached through the main options.
    void SetUp() override {
        disktest::RequireTools({"sfdisk"});
        ASSERT_FALSE(HasFatalFailure());
        if (dir_ == nullptr) {
            dir_ = new TempDir("resurgo-p2v");
            chains_ = new Chains(BuildChains(*dir_));
        }
        // An empty path means the writer failed, and every test stops here instead of browsing to
        // nothing.
        ASSERT_FALSE(chains_->TypedKeyImage.empty()) << "the chains could not be written";
        ::unsetenv("RESURGO_DERIVED_KEY_SUFFIX");
        WizardTest::SetUp();
        RecoveryContext& context = TheRecoveryContext();
        context.Password.clear();
        context.ImageEncrypted = 0;
        context.EncryptionType.clear();
        GoToMainOptions();
        context.Operation = OpP2vConversion;
        Click(kNextButtonId);
        ASSERT_EQ(Index(), PageP2v);
        page_ = PageAt<P2vPage>(PageP2v);
        // The target folder is created so BrowseTarget can point its dialog at an existing
        // directory.
        target_ = root_ / "target";
        fs::create_directories(target_);
    }

    QWidget* Control(int id) const { return FindControl(page_, id); }

    // Source "Browse", choosing `image`; an empty path cancels the dialog.
    void BrowseSource(const std::string& image) {
        WhenModalShown([image](QWidget* modal) {
            auto* dialog = static_cast<QFileDialog*>(modal);
            if (image.empty()) {
                // Rejecting acts as Cancel; the page then reports the missing listing at once, as
                // the browse-cancel test checks.
                static_cast<QDialog*>(dialog)->reject();
                return;
            }
            // The dialog is moved to the image's parent first so selectFile names the file within
            // that directory.
            dialog->setDirectory(QString::fromStdString(fs::path(image).parent_path()));
            dialog->selectFile(QString::fromStdString(image));
            static_cast<QDialog*>(dialog)->accept();
        });
        static_cast<QAbstractButton*>(Control(1019))->click();
    }

    // Accepts the dialog on `folder` itself, so the page takes that directory as the target.
    void BrowseTarget(const fs::path& folder) {
        WhenModalShown([folder](QWidget* modal) {
            auto* dialog = static_cast<QFileDialog*>(modal);
            dialog->setDirectory(QString::fromStdString(folder));
            static_cast<QDialog*>(dialog)->accept();
        });
        static_cast<QAbstractButton*>(Control(1021))->click();
    }

    void ChooseFormat(std::int32_t format) {
        // Format 1 clicks 1036 and every other value clicks 1035. The passing test's output names
        // show that 1 gives a .vhd and 2 a .vmdk.
        static_cast<QAbstractButton*>(Control(format == 1 ? 1036 : 1035))->click();
    }

    // Answers the password dialogs that Next shows: the keys in order, an empty text for Cancel. Counts them.
    void AnswerPasswordDialogs(std::vector<std::string> keys) {
        if (keys.empty()) {
            return;
        }
        // The callback re-arms itself with the remaining keys, so successive dialogs get the keys
        // in order. The vector is captured by value because the callback runs after this call
        // returns. An empty key clicks 1105; otherwise the key goes into 1103 and 1104 confirms
        // it.
        WhenModalShown([this, keys](QWidget* modal) {
            ++passwordDialogs_;
            if (keys.front().empty()) {
                FindControl<QAbstractButton>(modal, 1105)->click();
            } else {
                FindControl<QLineEdit>(modal, 1103)->setText(QString::fromStdString(keys.front()));
                FindControl<QAbstractButton>(modal, 1104)->click();
            }
            AnswerPasswordDialogs({keys.begin() + 1, keys.end()});
        });
    }

    // Inline statics shared by every test of the suite; see the class comment.
    static inline TempDir* dir_ = nullptr;
    static inline Chains* chains_ = nullptr;
    P2vPage* page_ = nullptr;
    fs::path target_;
    // SetUp leaves this count alone, so the looping passing test zeroes it for each case.
    int passwordDialogs_ = 0;
};

TEST_F(P2vPageTest, FirstViewOffersVmdkAndBackAndNext) {
    // Button 1035 (the VMDK choice) starts checked. Both path boxes are read-only, so paths come
    // only through Browse.
    EXPECT_TRUE(FindControl<QAbstractButton>(page_, 1035)->isChecked());
    EXPECT_FALSE(FindControl<QAbstractButton>(page_, 1036)->isChecked());
    EXPECT_TRUE(FindControl<QLineEdit>(page_, 1018)->isReadOnly());
    EXPECT_TRUE(FindControl<QLineEdit>(page_, 1020)->isReadOnly());
    EXPECT_EQ(sheet_->WizardButtons(), WizBack | WizNext);
    Click(kBackButtonId);
    EXPECT_EQ(Index(), PageMainOptions);
}

// Every refusal shows its one message and keeps the page; nothing is written to the target folders.
TEST_F(P2vPageTest, NextRefusesUntilEveryCheckPasses) {
    struct Case {
        const char* Name;
        std::function<void()> Arrange;
        std::wstring Message;
        MessageIcon Icon;
    };
    // The typed-key chain, the format, the folder (the target folder, or the small tmpfs) and the answers to
    // the password dialogs.
    const auto choose = [this](std::int32_t format, bool smallFolder, std::vector<std::string> keys) {
        return [=, this] {
            BrowseSource(chains_->TypedKeyImage);
            ChooseFormat(format);
            BrowseTarget(smallFolder ? root_ / "small" : target_);
            AnswerPasswordDialogs(keys);
        };
    };
    const std::wstring noRoom =
        L"Selected target location space is less than the source image. Choose a target location with free space of ";
    const Case cases[] = {
        {"no source", [this] { BrowseTarget(target_); }, L"Please select a source file.", MessageIcon::Error},
        {"no target", [this] { BrowseSource(chains_->TypedKeyImage); }, L"Please select a target location.",
         MessageIcon::Error},
        {"no listing",
         [this] {
             // Copying only the newest file into root_ leaves it with no .sbc beside it.
             fs::copy_file(chains_->TypedKeyImage, root_ / "Disk0_1.vhd");
             BrowseSource(root_ / "Disk0_1.vhd");
             BrowseTarget(target_);
         },
         kNoListing, MessageIcon::Error},
        {"source dialog cancelled after a good choice",
         [&] {
             // A cancelled browse after a good choice makes Next report the missing listing
             // instead of keeping the earlier source.
             choose(1, false, {})();
             BrowseSource("");
         },
         kNoListing, MessageIcon::Error},
        {"existing VHD",
         [&] {
             // A one-byte file with the merged name is enough for the refusal; no password answers
             // are queued for this case.
             WriteFile(target_ / "Merged_Disk0.vhd", "x");
             choose(1, false, {})();
         },
         L"Selection destination already contains a file named Merged_Disk0.vhd. Change the destination location or "
         L"delete the existing file to continue.",
         MessageIcon::None},
        {"existing VMDK",
         [&] {
             WriteFile(target_ / "Merged_Disk0.vmdk", "x");
             choose(2, false, {})();
         },
         L"Selection destination already contains a file named Merged_Disk0.vmdk. Change the destination location "
         L"or delete the existing file to continue.",
         MessageIcon::None},
        {"wrong key", choose(2, false, {"not the key"}),
         L"Invalid password. Re-enter the correct password to continue the operation. ", MessageIcon::None},
        {"key dialog cancelled", choose(2, false, {""}), L"", MessageIcon::None},
        {"derived key that does not open the image",
         [this] {
             ::setenv("RESURGO_DERIVED_KEY_SUFFIX", "Other!234", 1);
             // With another suffix in the environment, the key derived from the set name no longer
             // matches the one the chain was written with.
             BrowseSource(chains_->DerivedKeyImage);
             ChooseFormat(2);
             BrowseTarget(target_);
         },
         L"Enter password to decrypt the image for recovery or conversion.", MessageIcon::Error},
        {"VHD too big for the folder", choose(1, true, {kKey}), noRoom + FormatByteSize(Chains::kUsedSpace) + L".",
         MessageIcon::None},
        {"VMDK too big for the folder", choose(2, true, {kKey}), noRoom + FormatByteSize(Chains::kDiskSize) + L".",
         MessageIcon::None},
    };
    // Lists everything under both folders, so any file Next wrote, even a partial one, shows as a
    // difference.
    const auto targetFiles = [this] {
        std::vector<fs::path> files;
        for (const fs::path& folder : {target_, root_ / "small"}) {
            for (const auto& entry : fs::recursive_directory_iterator(folder)) {
                files.push_back(entry.path());
            }
        }
        return files;
    };
    // Each case restarts the fixture by hand so it begins on a fresh page, with a 1 MiB folder at
    // root_/small for the too-big cases.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        TearDown();
        SetUp();
        disktest::SmallTmpfs small(root_ / "small", "1m");
        c.Arrange();
        const std::vector<fs::path> before = targetFiles();
        // Boxes raised while arranging, such as the cancelled-browse message, are dropped so only
        // Next's boxes are checked.
        boxes_.Clear();
        Click(kNextButtonId);
        EXPECT_EQ(Index(), PageP2v);
        // An empty Message means the case expects no box at all, as when the key dialog is
        // cancelled.
        if (c.Message.empty()) {
            EXPECT_TRUE(boxes_.Shown().empty());
        } else {
            EXPECT_EQ(boxes_.Shown().size(), 1u);
            for (const ShownMessageBox& box : boxes_.Shown()) {
                EXPECT_EQ(box.Text, c.Message);
                EXPECT_EQ(box.Icon, c.Icon);
                EXPECT_EQ(box.Caption, MessageCaption());
            }
        }
        EXPECT_EQ(targetFiles(), before);
    }
}

// No format is chosen, so the default one is used. The second Next must open a new dialog rather
// than reuse the refused key, and the accepted key ends in the context as wide text.
TEST_F(P2vPageTest, AWrongKeyKeepsThePageAndTheNextNextAsksAgain) {
    BrowseSource(chains_->TypedKeyImage);
    BrowseTarget(target_);
    AnswerPasswordDialogs({"not the key"});
    Click(kNextButtonId);
    EXPECT_EQ(Index(), PageP2v);
    EXPECT_EQ(passwordDialogs_, 1);

    AnswerPasswordDialogs({kKey});
    Click(kNextButtonId);
    EXPECT_EQ(passwordDialogs_, 2);
    EXPECT_EQ(Index(), PageProgress);
    EXPECT_EQ(TheRecoveryContext().Password, Utf8ToWide(kKey));
}

// Cancelling the browse reports the missing listing at once, not at Next, and leaves the source
// box empty.
TEST_F(P2vPageTest, BrowsingWithoutAChoiceSaysAtOnceThatNoListingWasFound) {
    BrowseSource("");
    ASSERT_EQ(boxes_.Shown().size(), 1u);
    EXPECT_EQ(boxes_.Shown()[0].Text, kNoListing);
    EXPECT_EQ(boxes_.Shown()[0].Icon, MessageIcon::Error);
    EXPECT_TRUE(FindControl<QLineEdit>(page_, 1018)->text().isEmpty());
}

// The server's download layout keeps the listing in "conf" under the set's folder, three levels above the images.
TEST_F(P2vPageTest, TheListingIsAlsoFoundThreeLevelsUpInConf) {
    const fs::path set = root_ / "SET7";
    const fs::path images = set / "a" / "b" / "c";
    fs::create_directories(images);
    fs::create_directories(set / "conf");
    const fs::path chainFolder = fs::path(chains_->TypedKeyImage).parent_path();
    for (const char* file : {"Disk0.vhd", "Disk0_1.vhd"}) {
        fs::copy_file(chainFolder / file, images / file);
    }
    // The listing is copied under the set folder's name, SET7.sbc, not the set name it was written
    // with.
    fs::copy_file(chainFolder / "BACKUPSET.sbc", set / "conf" / "SET7.sbc");
    BrowseSource(images / "Disk0_1.vhd");
    EXPECT_TRUE(boxes_.Shown().empty());
    // ImageEncrypted 1 shows that the listing was read: the typed-key listing says Encryption="1".
    EXPECT_EQ(TheRecoveryContext().ImageEncrypted, 1);
}

// A passing Next hands the progress page the conversion: the chain, the merged file in the folder, the format,
// the whole disk, and the image's key in the context.
TEST_F(P2vPageTest, APassingNextSetsTheJobAndShowsTheProgressPage) {
    struct Case {
        const char* Name;
        std::int32_t Format;
        bool DerivedKey;
        const char* OutputName;
    };
    // The derived-key case queues no answers and expects no password dialog, because its key comes
    // from the set name.
    for (const Case& c : {Case{"VHD", 1, false, "Merged_Disk0.vhd"}, Case{"VMDK", 2, false, "Merged_Disk0.vmdk"},
                          Case{"VMDK, derived key", 2, true, "Merged_Disk0.vmdk"}}) {
        SCOPED_TRACE(c.Name);
        TearDown();
        SetUp();
        const std::string image = c.DerivedKey ? chains_->DerivedKeyImage : chains_->TypedKeyImage;
        BrowseSource(image);
        ChooseFormat(c.Format);
        BrowseTarget(target_);
        // Zeroed after browsing so only dialogs raised by Next are counted.
        passwordDialogs_ = 0;
        if (!c.DerivedKey) {
            AnswerPasswordDialogs({kKey});
        }
        Click(kNextButtonId);
        EXPECT_TRUE(boxes_.Shown().empty());
        EXPECT_EQ(Index(), PageProgress);
        EXPECT_EQ(passwordDialogs_, c.DerivedKey ? 0 : 1);
        const RecoveryContext& context = TheRecoveryContext();
        ASSERT_TRUE(context.Job);
        EXPECT_EQ(context.Job->SourcePath, Utf8ToWide(image));
        EXPECT_EQ(context.Job->TargetPath, Utf8ToWide((target_ / c.OutputName).string()));
        EXPECT_EQ(context.Job->VirtualDiskFormat, c.Format);
        EXPECT_TRUE(context.Job->WholeDisk);
        EXPECT_EQ(context.Password, c.DerivedKey ? std::wstring(kDerivedKey) : Utf8ToWide(kKey));
    }
}

// Runs without the fixture. With the suffix variable unset, the default suffix applies and gives
// the key the derived chain was written with.
TEST(ImagePasswordPrompt, TheDerivedKeyIsTheDigestOfTheSetNameAndTheSuffix) {
    ::unsetenv("RESURGO_DERIVED_KEY_SUFFIX");
    EXPECT_EQ(DerivedImagePassword(kSetName), kDerivedKey);
}

}  // namespace
