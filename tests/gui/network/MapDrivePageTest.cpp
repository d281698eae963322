// The Map Drive dialog's network half, offscreen, in the test's own network namespace: DHCP from a dnsmasq peer
// and back to a static address, refused values, a failing tool, an adapter list that cannot be read, and the
// main options page opening the dialog.
#include <sys/mount.h>

#include <gtest/gtest.h>
#include <stdlib.h>

#include <QAbstractButton>
#include <QComboBox>
#include <QGuiApplication>
#include <QLineEdit>
#include <QScreen>
#include <fstream>

#include "../common/ModalDialog.h"
#include "../common/Screenshot.h"
#include "../wizard/WizardFixture.h"
#include "NetworkNamespace.h"
#include "support/TempDir.h"
#include "sysprep/DhcpClient.h"
#include "wizard/MainOptionPage.h"
#include "wizard/MapDrivePage.h"

namespace {

// Each test makes its own dialog through Open and keeps it in dialog_. boxes_ is declared first,
// so it is destroyed after the dialog and still records any box the dialog shows while it closes.
class MapDrivePageTest : public testing::Test {
protected:
    // Makes the one QApplication of the process; it must exist before any widget is made.
    void SetUp() override { OffscreenApp(); }

    // A new dialog, shown as the operator sees it.
    std::unique_ptr<MapDrivePage> Open() {
        auto dialog = std::make_unique<MapDrivePage>();
        dialog->show();
        // Lets the dialog finish showing and filling its controls, so that the tests read the
        // values the operator would see.
        QApplication::processEvents();
        return dialog;
    }
    template <typename Control = QWidget>
    Control* Find(int id) const {
        // Looks the control up in the current dialog_, so a test must call Open first.
        return FindControl<Control>(dialog_.get(), id);
    }
    void Click(int id) const { Find<QAbstractButton>(id)->click(); }
    bool Checked(int id) const { return Find<QAbstractButton>(id)->isChecked(); }
    QString Text(int id) const { return Find<QLineEdit>(id)->text(); }
    void Type(int id, const char* text) const { Find<QLineEdit>(id)->setText(text); }
    // Clicks Apply and waits for the box that tells how it went; returns its text.
    std::wstring Apply() {
        // Counts the boxes first and waits for the count to grow, so a box from an earlier Apply
        // is never taken as this one's answer. Apply must end with a box; otherwise the wait never
        // returns.
        const std::size_t before = boxes_.Shown().size();
        Click(1067);
        ServeEventsUntil([&] { return boxes_.Shown().size() > before; });
        return boxes_.Shown().back().Text;
    }
    // Chooses the static settings and fills every field. The last one is cleared so that a value
    // left from an earlier fill is not applied with the rest.
    void FillStatic(const char* address) const {
        Click(1074);
        Type(1077, address);
        Type(1078, "255.255.255.0");
        Type(1079, "10.9.0.1");
        Type(1080, "10.9.0.53");
        Type(1081, "");
    }

    ScopedMessageBoxes boxes_;
    std::unique_ptr<MapDrivePage> dialog_;
};

// A missing /proc entry gives an empty line and counts as ended, and so does a zombie. The state
// letter sits two characters after the last ')', because the command name may itself hold one. In
// "123 (dhclient) Z" the ')' is at 13, so index 15 holds 'Z'.
bool ProcessEnded(long pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    return line.empty() || line[line.rfind(')') + 2] == 'Z';
}

TEST_F(MapDrivePageTest, DhcpFromAPeerShowsOnReopeningAndStaticEndsTheClient) {
    // The veth pair must exist before the peer, which moves rsg1 into its own namespace. Only rsg0
    // is then left for the adapter list.
    VethPair veth;
    DhcpPeer peer;
    dialog_ = Open();
    EXPECT_EQ(dialog_->windowTitle(), "Map Drive");
    const QSize size = dialog_->size();
    EXPECT_LE(size.width(), 800);
    EXPECT_LE(size.height(), 600);
    ASSERT_EQ(Find<QComboBox>(1021)->count(), 1);  // rsg1 is in the peer's namespace
    EXPECT_EQ(Find<QComboBox>(1021)->currentText(), "rsg0");
    EXPECT_TRUE(Checked(1074));
    EXPECT_FALSE(Find(1071)->isEnabled());
    // The name server shown comes from kInitialResolvConf, the resolver file of the test
    // namespace.
    EXPECT_EQ(Text(1080), "192.0.2.53");
    EXPECT_EQ(Text(1085), "corp.example");

    Click(1073);
    EXPECT_FALSE(Find(1077)->isEnabled());
    EXPECT_TRUE(Find(1071)->isEnabled());
    Click(1071);
    EXPECT_FALSE(Find(1080)->isEnabled());
    EXPECT_EQ(Apply(), L"Network configuration Operation completed successfully.");
    ASSERT_TRUE(DhcpClientRuns("rsg0"));
    // The client's pid is read now, while DHCP runs, so that after the switch to static the test
    // can check that the process itself ended, not just its pid file.
    long client = 0;
    std::ifstream("/run/resurgo/dhcp/dhclient-rsg0.pid") >> client;

    // A fresh dialog reads the settings back from the system, so these checks see what DHCP really
    // set rather than values the old dialog kept.
    dialog_ = Open();
    EXPECT_TRUE(Checked(1073));
    EXPECT_FALSE(Checked(1074));
    EXPECT_TRUE(Text(1077).startsWith("10.9.0.")) << Text(1077).toStdString();
    EXPECT_EQ(Text(1078), "255.255.255.0");
    EXPECT_EQ(Text(1079), "10.9.0.1");
    EXPECT_EQ(Text(1080), "10.9.0.1");  // the name server the peer offers
    EXPECT_FALSE(Find(1077)->isEnabled());
    SaveScreenshot(dialog_.get(), "MapDrivePage-dhcp");

    FillStatic("10.9.0.2");
    EXPECT_TRUE(Checked(1072));
    EXPECT_FALSE(Checked(1071));
    EXPECT_EQ(Apply(), L"Network configuration Operation completed successfully.");
    EXPECT_FALSE(DhcpClientRuns("rsg0"));
    EXPECT_TRUE(ProcessEnded(client));
    EXPECT_TRUE(Checked(1074));
    EXPECT_EQ(Text(1077), "10.9.0.2");
    EXPECT_EQ(Text(1080), "10.9.0.53");
    SaveScreenshot(dialog_.get(), "MapDrivePage-static");
}

TEST_F(MapDrivePageTest, RefusedValueAndFailingToolChangeNothing) {
    VethPair veth;
    dialog_ = Open();
    const std::string addresses = RunTool({"ip", "-j", "address", "show"});
    const std::string resolver = ReadTextFile("/etc/resolv.conf");

    // An octet of 300 must be refused before anything is changed.
    FillStatic("10.9.0.300");
    EXPECT_EQ(Apply(), L"The IP Address is not a valid IPv4 address.");
    EXPECT_EQ(boxes_.Shown().back().Icon, MessageIcon::Error);

    // A tool that cannot run fails the step; the operator is told so, never the success text.
    FillStatic("10.9.0.2");
    // An empty folder as PATH leaves no tool that can be started. PATH is restored straight after
    // Apply, because RunTool below needs ip again.
    TempDir emptyPath;
    const std::string path = getenv("PATH");
    setenv("PATH", emptyPath.Path().c_str(), 1);
    const std::wstring answer = Apply();
    setenv("PATH", path.c_str(), 1);
    EXPECT_EQ(answer, L"Network configuration Operation failed.");
    // Compared with the snapshot taken before both attempts: neither one may have touched the
    // kernel or the resolver file.
    EXPECT_EQ(RunTool({"ip", "-j", "address", "show"}), addresses);
    EXPECT_EQ(ReadTextFile("/etc/resolv.conf"), resolver);
    EXPECT_TRUE(dialog_->isEnabled());
}

TEST_F(MapDrivePageTest, AdapterListThatCannotBeReadShowsEmpty) {
    VethPair veth;
    // Only this test's private mount namespace is affected. The tmpfs hides the adapter list, and
    // it is unmounted before the checks so that later tests see sysfs again.
    ASSERT_EQ(mount("tmpfs", "/sys", "tmpfs", 0, nullptr), 0);  // no /sys/class/net beneath
    dialog_ = Open();
    const int count = Find<QComboBox>(1021)->count();
    Click(1067);
    QApplication::processEvents();
    umount("/sys");
    EXPECT_EQ(count, 0);
    EXPECT_TRUE(boxes_.Shown().empty());
    EXPECT_EQ(Text(1083), "");
}

// Runs on the wizard fixture. The driver is armed before the click that opens the dialog. It notes
// the title and object name and then closes the dialog with one of its buttons, so that the click
// returns.
TEST_F(WizardTest, ConfigureSettingsOpensTheMapDriveDialog) {
    GoToMainOptions();
    QString title;
    QString name;
    WhenModalShown([&](QWidget* modal) {
        title = modal->windowTitle();
        name = modal->objectName();
        FindControl<QAbstractButton>(modal, 1114)->click();
    });
    Click(1089);
    EXPECT_EQ(title, "Map Drive");
    EXPECT_EQ(name, "137");
}

}  // namespace
