/*
 * Checks the branding texts against process-wide state. SetBrandingStrings replaces the product
 * name used in the message caption and the page texts, and the recovery context's cloud flag adds
 * one more text. Each test's TearDown puts both back for the next test.
 */
#include "app/Branding.h"

#include <gtest/gtest.h>

#include <map>

#include "app/RecoveryContext.h"

namespace {

class Branding : public testing::Test {
protected:
    void TearDown() override {
        SetBrandingStrings(BrandingStrings{});
        TheRecoveryContext().IsCloud = false;
    }

    // Keys each text by its control id; a second text with the same id would overwrite the first,
    // and the size check would catch it.
    static std::map<int, std::wstring> Texts() {
        std::map<int, std::wstring> texts;
        for (const BrandingText& text : BrandingTexts()) {
            texts[text.ControlId] = text.Text;
        }
        return texts;
    }
};

// The name is placed as given, leading space included, before the fixed caption suffix.
TEST_F(Branding, CaptionFollowsTheProductNameVerbatim) {
    EXPECT_EQ(MessageCaption(), L"TolvikQuarn Bare Metal Recovery");
    BrandingStrings strings;
    strings.ProductName = L" Acme";
    SetBrandingStrings(strings);
    EXPECT_EQ(MessageCaption(), L" Acme Bare Metal Recovery");
}

TEST_F(Branding, PageTextsCarryTheProductName) {
    BrandingStrings strings;
    strings.ProductName = L"Acme";
    SetBrandingStrings(strings);
    const std::map<int, std::wstring> texts = Texts();
    EXPECT_EQ(texts.size(), 5u);
    EXPECT_EQ(texts.at(1121), L"Connect Acme Server");
    EXPECT_EQ(texts.at(1109), L"About Acme Recovery Console");
    EXPECT_EQ(texts.at(1122), L"1. Enter the Acme Server details");
    EXPECT_EQ(texts.at(1011),
              L"Recover Disk Directly from Server(Direct Streaming)\nPerform BMR by streaming the backup data directly "
              L"from the Acme Backup Server. Please ensure there is a stable internet connection between the server "
              L"and bare-metal host.");
    EXPECT_EQ(texts.at(1007),
              L"Recover Disk/Partition using VHD\nRestore the entire hard disk or a specific partition using the VHD "
              L"file downloaded from Acme Server.");
    // Control 1123 appears only in cloud mode, which the next test checks.
    EXPECT_EQ(texts.count(1123), 0u);
}

TEST_F(Branding, CloudModeAddsTheAgentLabel) {
    TheRecoveryContext().IsCloud = true;
    EXPECT_EQ(Texts().at(1123), L"Agent IP/DNS Name");
}

}  // namespace
