// P2V conversions through the wizard's pages, to a merged VHD and to a VMDK that qemu-img reads back equal to the
// source disk.
#include "WizardWalk.h"

namespace {

using namespace walk;

TEST_F(WizardWalkTest, ConvertsTheChainToAMergedVhdAndAVmdk) {
    struct Case {
        std::int32_t Format;
        const char* Output;
        const char* QemuFormat;
    };
    for (const Case& c : {Case{1, "Merged_Disk0.vhd", "vpc"}, Case{2, "Merged_Disk0.vmdk", "vmdk"}}) {
        SCOPED_TRACE(c.Output);
        const std::string folder = *work_ / c.QemuFormat;
        fs::create_directories(folder);
        OpenP2vPage(folder, c.Format);
        if (c.Format == 2) {
            SaveScreenshot(sheet_.get(), "p2v");
        }
        NextWithPassword(kPassword);
        ASSERT_EQ(Index(), PageProgress);
        WaitForFinish();
        EXPECT_EQ(FinishText(), kConversionSucceeded);
        EXPECT_TRUE(boxes_.Texts().empty());

        const std::string output = folder + "/" + c.Output;
        std::string report;
        EXPECT_EQ(RunProgram({"qemu-img", "info", "-f", c.QemuFormat, output}, &report, "", true), 0) << report;
        EXPECT_EQ(RunProgram({"qemu-img", "compare", "-f", c.QemuFormat, "-F", "raw", output, source_.Raw}, &report, "",
                             true),
                  0)
            << report;
    }
}

}  // namespace
