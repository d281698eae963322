// A wizard run on Qt's offscreen platform: a fresh program directory holding Eula.txt as the current and start
// directory, a recovery context in its start state (with a new direct-streaming session, made as at start-up),
// scripted message boxes, and the sheet shown on its first page.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <QPushButton>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "../common/OffscreenApp.h"
#include "app/RecoveryContext.h"
#include "platform/ScriptedMessageBoxes.h"
#include "platform/ui/Controls.h"
#include "wizard/DirectStreamingSession.h"
#include "wizard/PageIndex.h"
#include "wizard/ProSheet.h"

inline const char* const kLicenseText = "Resurgo test licence.\r\nSecond line.\r\n";

class WizardTest : public ::testing::Test {
protected:
    void SetUp() override {
        OffscreenApp();
        char pattern[] = "/tmp/resurgo-wizard-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root_ = pattern;
        programDir_ = root_ / "program dir";
        std::filesystem::create_directories(programDir_);
        WriteFile(programDir_ / "Eula.txt", kLicenseText);
        previousDir_ = std::filesystem::current_path();
        std::filesystem::current_path(programDir_);

        RecoveryContext& context = TheRecoveryContext();
        context.Operation = OpNone;
        context.OperationSucceeded = true;
        context.DirectStreamingChosen = 0;
        context.StartDirectory = programDir_.string();
        context.Job.reset();
        CreateDirectStreamingSession();

        sheet_ = std::make_unique<ProSheet>("TolvikQuarn Recovery Console");
        sheet_->show();
    }

    void TearDown() override {
        sheet_.reset();
        std::filesystem::current_path(previousDir_);
        std::filesystem::remove_all(root_);
    }

    static void WriteFile(const std::filesystem::path& path, const std::string& content) {
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << content;
    }

    QPushButton* Button(int id) const { return FindControl<QPushButton>(sheet_.get(), id); }
    void Click(int id) const { Button(id)->click(); }
    int Index() const { return sheet_->GetActiveIndex(); }
    template <typename Page>
    Page* PageAt(int index) const {
        return static_cast<Page*>(sheet_->GetPage(index));
    }
    // Walks from the welcome page over the accepted licence to the main options page.
    void GoToMainOptions() {
        Click(kNextButtonId);
        FindControl<QAbstractButton>(sheet_.get(), 1111)->click();
        Click(kNextButtonId);
        ASSERT_EQ(Index(), PageMainOptions);
    }

    std::filesystem::path root_;
    std::filesystem::path programDir_;
    std::filesystem::path previousDir_;
    ScopedMessageBoxes boxes_;
    std::unique_ptr<ProSheet> sheet_;
};
