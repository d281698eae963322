// VHD restores through every page of the wizard, onto a whole loop disk and into a partition of another; a
// read-only target fails once and truthfully, and the finish page never shows an outcome before the final one.
#include "WizardWalk.h"

namespace {

using namespace walk;

TEST_F(WizardWalkTest, RestoresTheWholeDiskThroughEveryPage) {
    MakeBlankFile(*work_ / "target.raw", RecoverySource::kSize);
    LoopDisk target(*work_ / "target.raw");
    WalkRestore(true, target.Node(), kPassword, true);
    ASSERT_EQ(Index(), PageFinish);
    EXPECT_EQ(FinishText(), kRestoreSucceeded);
    EXPECT_TRUE(boxes_.Texts().empty());
    SaveScreenshot(sheet_.get(), "finish-success");
    EXPECT_EQ(RunProgram({"cmp", target.Node(), source_.Raw}), 0) << "the restored disk differs from the source";
}

TEST_F(WizardWalkTest, RestoresOnePartitionIntoThePartitionOfAnotherDisk) {
    // A 48 MiB disk whose one partition (2 MiB from the start, 20 MiB long) takes the source's partition. The
    // partition is blank, since a restore skips what the image does not hold (the target keeps its bytes there);
    // the disk around it is filled, and must stay as it was.
    const std::string file = *work_ / "volume.raw";
    MakeDiskFile(file, 48 * MiB, "label: gpt\nstart=4096, size=40960, type=L\n");
    FillRange(file, 1 * MiB, 1 * MiB, '\x5A');
    FillRange(file, 22 * MiB, 24 * MiB, '\x5A');
    std::string expected = ReadFile(file);
    expected.replace(2 * MiB, RecoverySource::kPartitionLength,
                     ReadRange(source_.Raw, RecoverySource::kPartitionOffset, RecoverySource::kPartitionLength));
    LoopDisk disk(file);
    const std::optional<StorageDisk> listed = DiskAt(disk.Node());
    ASSERT_TRUE(listed && listed->Partitions.size() == 1);

    WalkRestore(false, listed->Partitions[0].Node);
    ASSERT_EQ(Index(), PageFinish);
    EXPECT_EQ(FinishText(), kRestoreSucceeded);
    EXPECT_TRUE(boxes_.Texts().empty());
    EXPECT_TRUE(ReadFile(disk.Node()) == expected)
        << "the partition differs from the source's, or a byte outside it was written";
    std::optional<LoopMapping> partition = MapPartition(disk.Node(), 1);
    ASSERT_TRUE(partition.has_value());
    std::string report;
    EXPECT_EQ(RunProgram({"e2fsck", "-fn", partition->Node()}, &report, "", true), 0) << report;
}

// Losetup's read-only flag: the restore can open the device, but no write reaches it.
class ReadOnlyLoopDisk {
public:
    explicit ReadOnlyLoopDisk(const std::string& file) {
        int error = 0;
        mapping_ = LoopMapping::Attach(file, 0, 0, true, error);
        EXPECT_TRUE(mapping_.has_value()) << "cannot attach " << file << " read-only: " << std::strerror(error);
    }
    const std::string& Node() const { return mapping_->Node(); }

private:
    std::optional<LoopMapping> mapping_;
};

TEST_F(WizardWalkTest, ReadOnlyTargetFailsWithOneMessageAndTheNextRestoreSucceeds) {
    MakeBlankFile(*work_ / "target.raw", RecoverySource::kSize);
    {
        ReadOnlyLoopDisk readOnly(*work_ / "target.raw");
        WalkRestore(true, readOnly.Node());
        ASSERT_EQ(Index(), PageFinish);
        EXPECT_EQ(boxes_.Texts().size(), 1u) << "one message tells why the restore failed";
        EXPECT_EQ(FinishText(), FailedText());
        SaveScreenshot(sheet_.get(), "finish-failure");
    }
    boxes_.Clear();
    LoopDisk writable(*work_ / "target.raw");
    WalkRestore(true, writable.Node());
    ASSERT_EQ(Index(), PageFinish);
    EXPECT_EQ(FinishText(), kRestoreSucceeded);
    EXPECT_TRUE(boxes_.Texts().empty());
    EXPECT_EQ(RunProgram({"cmp", writable.Node(), source_.Raw}), 0);
}

// Records the outcome text of the finish page each time the page is shown.
class FinishTextWhenShown : public QObject {
public:
    explicit FinishTextWhenShown(QWidget* page) : page_(page) { page->installEventFilter(this); }
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == page_ && event->type() == QEvent::Show) {
            Texts.push_back(ControlText(FindControl(page_, 1032)));
        }
        return false;
    }
    std::vector<QString> Texts;

private:
    QWidget* page_;
};

TEST_F(WizardWalkTest, FinishPageShowsTheFinalOutcomeTheFirstTimeItAppears) {
    MakeBlankFile(*work_ / "good.raw", RecoverySource::kSize);
    MakeBlankFile(*work_ / "read-only.raw", RecoverySource::kSize);
    LoopDisk good(*work_ / "good.raw");
    ReadOnlyLoopDisk readOnly(*work_ / "read-only.raw");
    FinishTextWhenShown shown(sheet_->GetPage(PageFinish));
    for (int walk = 0; walk < 10; ++walk) {
        // Outcomes alternate, so that a page showing the last walk's text first would be seen.
        const bool succeeds = walk % 2 == 0;
        WalkRestore(true, succeeds ? good.Node() : readOnly.Node());
        ASSERT_EQ(Index(), PageFinish) << "walk " << walk;
        ASSERT_EQ(shown.Texts.size(), static_cast<std::size_t>(walk + 1));
        EXPECT_EQ(shown.Texts.back(), succeeds ? kRestoreSucceeded : FailedText()) << "walk " << walk;
    }
}

}  // namespace
