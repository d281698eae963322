// The "Map Drive" half of the network dialog, offscreen, against a real smbd in the test's own namespaces
// (SmbServer.h): its fields and messages, a drive connected and disconnected through it, and the dialog's picture
// with a mapped drive.
#include <sys/mount.h>

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <memory>

#include "../common/OffscreenApp.h"
#include "../common/Screenshot.h"
#include "integration/sysprep/SmbServer.h"
#include "platform/ScriptedMessageBoxes.h"
#include "platform/ui/Controls.h"
#include "wizard/DriveMappingPanel.h"
#include "wizard/MapDrivePage.h"

namespace {

using drive_test::SmbServer;

// Fixture for the panel tests: the SmbServer and the recorded message boxes come up with the
// fixture, but the panel is built only when a test calls Open, so a test can first change what the
// panel will find, as EveryLetterInUse does with its mounts.
class DriveMappingPanelTest : public testing::Test {
protected:
    void SetUp() override {
        OffscreenApp();
        // An empty Failure() is the only passing value; any other text means the server did not
        // come up, and every test below talks to it.
        ASSERT_EQ(server_.Failure(), "");
    }
    void TearDown() override {
        // The panel goes before the server unmounts, so no mapping the panel made is undone while
        // the panel still exists.
        panel_.reset();
        server_.UnmountAll();
    }
    void Open() {
        // The drive letter field is filled when the panel is constructed, as the unshown reopened
        // panel below proves, so anything that changes which letters are free must happen before
        // this line.
        panel_ = std::make_unique<DriveMappingPanel>();
        panel_->resize(400, 440);
        panel_->show();
    }
    // Text, Type and Click look the control up by id on every call instead of keeping a pointer,
    // so they keep working across refreshes of the panel.
    QString Text(int id) const { return ControlText(FindControl(panel_.get(), id)); }
    void Type(int id, const QString& text) const { SetControlText(FindControl(panel_.get(), id), text); }
    void Click(int id) const { FindControl<QAbstractButton>(panel_.get(), id)->click(); }
    QComboBox* MappedList() const { return FindControl<QComboBox>(panel_.get(), 1106); }
    // Clicks `id` and serves events until the connection or disconnection it started has been reported.
    void ClickAndWait(int id) {
        Click(id);
        // Busy drops only once the worker has reported, so the message boxes and refreshed fields
        // checked after this call are already in place.
        ServeEventsUntil([this] { return !panel_->Busy(); });
    }
    // With no box shown this returns a default box, so a comparison against it fails instead of
    // reading past an empty list.
    ShownMessageBox LastBox() const { return boxes_.Shown().empty() ? ShownMessageBox{} : boxes_.Shown().back(); }

    // Declared first, so it is destroyed after the message boxes and the panel.
    SmbServer server_;
    // Records the boxes the panel shows; tests read them back through Shown and Texts and empty
    // the record with Clear before each step.
    ScopedMessageBoxes boxes_;
    std::unique_ptr<DriveMappingPanel> panel_;
};

TEST_F(DriveMappingPanelTest, FieldsAndRefusalsBeforeAnythingRuns) {
    Open();
    EXPECT_TRUE(boxes_.Shown().empty());
    EXPECT_EQ(Text(1070), "Z:");
    EXPECT_TRUE(FindControl<QLineEdit>(panel_.get(), 1070)->isReadOnly());
    EXPECT_FALSE(FindControl<QCheckBox>(panel_.get(), 1057)->isChecked());
    // The user field 1041 and password field 1058 stay disabled until checkbox 1057 is ticked,
    // which the click below does.
    EXPECT_FALSE(FindControl(panel_.get(), 1041)->isEnabled());
    EXPECT_FALSE(FindControl(panel_.get(), 1058)->isEnabled());
    EXPECT_EQ(FindControl<QLineEdit>(panel_.get(), 1058)->echoMode(), QLineEdit::Password);
    Click(1057);
    EXPECT_TRUE(FindControl(panel_.get(), 1041)->isEnabled());
    EXPECT_TRUE(FindControl(panel_.get(), 1058)->isEnabled());

    // Each case leaves one field wrong; Message is only the start of the expected text, since the
    // form and user name errors go on past it. An empty user or password gives no icon, the other
    // refusals an error icon.
    const struct {
        QString Remote, User, Password;
        std::wstring Message;
        MessageIcon Icon;
    } cases[] = {
        {"", "alice", "pw", L"Please enter a network path", MessageIcon::Error},
        {"\\\\127.0.0.1\\priv", "", "pw", L"Error: Username field is empty. Enter valid username.", MessageIcon::None},
        {"\\\\127.0.0.1\\priv", "alice", "", L"Error: Password field is empty. Enter valid password.",
         MessageIcon::None},
        {"-\\\\127.0.0.1\\priv", "alice", "pw", L"Error: Remote Location must have the form ", MessageIcon::Error},
        {"\\\\127.0.0.1\\priv", "CORP\\al|ice", "pw", L"Error: UserName ", MessageIcon::Error},
    };
    for (const auto& c : cases) {
        boxes_.Clear();
        Type(1022, c.Remote);
        Type(1041, c.User);
        Type(1058, c.Password);
        // A refused click never starts the worker, so the box is already recorded when click
        // returns and no waiting is needed.
        Click(1059);
        ASSERT_EQ(boxes_.Shown().size(), 1u) << c.Remote.toStdString();
        // rfind with position 0 returns 0 only when the box text starts with the message, e.g.
        // "Error: UserName " followed by anything.
        EXPECT_EQ(LastBox().Text.rfind(c.Message, 0), 0u) << c.Remote.toStdString();
        EXPECT_EQ(LastBox().Icon, c.Icon);
        // Nothing ran: the fields keep what the operator typed, the credentials stay ticked.
        EXPECT_FALSE(panel_->Busy());
        EXPECT_EQ(Text(1022), c.Remote);
        EXPECT_EQ(Text(1058), c.Password);
        // On a refusal the credentials stay ticked, unlike after a real attempt, where connect in
        // DriveAddedListedAndDisconnected expects them unticked.
        EXPECT_TRUE(FindControl<QCheckBox>(panel_.get(), 1057)->isChecked());
    }

    boxes_.Clear();
    // With nothing selected in the mapped list 1106, disconnect 1061 refuses at once.
    Click(1061);
    ASSERT_EQ(boxes_.Texts(), std::vector<std::wstring>{L"Please select valid mapped drive"});
    EXPECT_EQ(LastBox().Icon, MessageIcon::Error);
}

TEST_F(DriveMappingPanelTest, EveryLetterInUse) {
    // Letters C through Z, 24 in all, each get a small tmpfs under the server's map root, leaving
    // the panel no free letter.
    for (char letter = 'C'; letter <= 'Z'; ++letter) {
        const std::filesystem::path folder = server_.MapRoot() / std::string(1, letter);
        std::filesystem::create_directories(folder);
        ASSERT_EQ(::mount("tmpfs", folder.c_str(), "tmpfs", 0, "size=64k"), 0) << folder;
    }
    Open();
    ASSERT_EQ(boxes_.Texts(), std::vector<std::wstring>{L"Unable to locate an free drive letter!!\n"});
    EXPECT_EQ(LastBox().Icon, MessageIcon::Error);
    EXPECT_EQ(Text(1070), "");
    boxes_.Clear();
    Type(1022, "\\\\127.0.0.1\\pub");
    Click(1059);
    // A valid path is typed, so the refusal comes from the empty letter field.
    ASSERT_EQ(boxes_.Texts(), std::vector<std::wstring>{L"Please enter a drive letter"});
}

TEST_F(DriveMappingPanelTest, DriveAddedListedAndDisconnected) {
    Open();
    auto connect = [&](const char* password) {
        boxes_.Clear();
        Type(1022, "\\\\127.0.0.1\\priv");
        // A click toggles the checkbox, so it is clicked only when unticked; every attempt ends
        // with it unticked, so each call has to tick it again.
        if (!FindControl<QCheckBox>(panel_.get(), 1057)->isChecked()) {
            Click(1057);
        }
        Type(1041, drive_test::kUser);
        Type(1058, password);
        Click(1059);
        // The connection runs on a worker; the buttons wait for it.
        EXPECT_TRUE(panel_->Busy());
        EXPECT_FALSE(FindControl(panel_.get(), 1059)->isEnabled());
        ServeEventsUntil([this] { return !panel_->Busy(); });
        EXPECT_TRUE(FindControl(panel_.get(), 1059)->isEnabled());
        // After every attempt: the password is gone, the list and fields are refreshed.
        EXPECT_EQ(Text(1058), "");
        EXPECT_FALSE(FindControl<QCheckBox>(panel_.get(), 1057)->isChecked());
        EXPECT_FALSE(FindControl(panel_.get(), 1041)->isEnabled());
    };

    connect("wrong password");
    ASSERT_EQ(boxes_.Shown().size(), 1u);
    EXPECT_EQ(LastBox().Text.rfind(L"Error:", 0), 0u);
    EXPECT_EQ(MappedList()->count(), 0);
    // The failed attempt took no letter, so Z: is still offered.
    EXPECT_EQ(Text(1070), "Z:");

    connect(drive_test::kPassword);
    ASSERT_EQ(boxes_.Texts(), std::vector<std::wstring>{L"Network Drive added successfully"});
    ASSERT_EQ(MappedList()->count(), 1);
    EXPECT_EQ(MappedList()->itemText(0), "Z:");
    EXPECT_EQ(MappedList()->currentIndex(), -1);
    // With Z: mapped, the offered letter moves on to Y:.
    EXPECT_EQ(Text(1070), "Y:");

    // A dialog opened now starts with an empty list until Refresh.
    DriveMappingPanel reopened;
    EXPECT_EQ(FindControl<QComboBox>(&reopened, 1106)->count(), 0);
    EXPECT_EQ(ControlText(FindControl(&reopened, 1070)), "Y:");

    // Index 0 is the Z: entry; the disconnection also runs on the worker, hence ClickAndWait.
    MappedList()->setCurrentIndex(0);
    boxes_.Clear();
    ClickAndWait(1061);
    ASSERT_EQ(boxes_.Texts(), std::vector<std::wstring>{L"Network Drive disconnected successfully"});
    EXPECT_EQ(MappedList()->count(), 0);
    // Disconnecting frees Z:, so it is offered again.
    EXPECT_EQ(Text(1070), "Z:");
}

TEST_F(DriveMappingPanelTest, DialogWithAMappedDrive) {
    MapDrivePage dialog;
    dialog.show();
    // The panel is found inside the dialog with findChild and driven by its ids like the
    // standalone panel above.
    auto* panel = dialog.findChild<DriveMappingPanel*>();
    ASSERT_NE(panel, nullptr);
    SetControlText(FindControl(panel, 1022), "\\\\127.0.0.1\\priv");
    FindControl<QAbstractButton>(panel, 1057)->click();
    SetControlText(FindControl(panel, 1041), drive_test::kUser);
    SetControlText(FindControl(panel, 1058), drive_test::kPassword);
    FindControl<QAbstractButton>(panel, 1059)->click();
    ServeEventsUntil([panel] { return !panel->Busy(); });
    ASSERT_EQ(boxes_.Texts(), std::vector<std::wstring>{L"Network Drive added successfully"});
    FindControl<QComboBox>(panel, 1106)->setCurrentIndex(0);
    SaveScreenshot(&dialog, "MapDrivePage-mapped");
}

}  // namespace
