/*
 * Tests ScopedMessageBoxes, which while alive takes over the message box service: each MessageBox
 * call is recorded with its owner, texts, icon and buttons and is answered from the queued script.
 */
#include "platform/ScriptedMessageBoxes.h"

#include <gtest/gtest.h>

namespace {

TEST(ScriptedMessageBoxes, RecordsBoxesAndAnswersFromTheScript) {
    ScopedMessageBoxes boxes;
    boxes.Answer(MessageAnswer::No);
    int owner = 0;
    EXPECT_EQ(MessageBox(&owner, L"Do you want to cancel?", L"Caption", MessageIcon::Question, MessageButtons::YesNo),
              MessageAnswer::No);
    // Once the script is used up, a Yes/No box gets Yes and a box with default buttons gets Ok.
    EXPECT_EQ(MessageBox(nullptr, L"again", L"Caption", MessageIcon::Question, MessageButtons::YesNo),
              MessageAnswer::Yes);
    EXPECT_EQ(MessageBox(nullptr, L"note", L"Caption"), MessageAnswer::Ok);
    const std::vector<ShownMessageBox> shown = boxes.Shown();
    ASSERT_EQ(shown.size(), 3u);
    EXPECT_EQ(shown[0].Owner, &owner);
    EXPECT_EQ(shown[0].Icon, MessageIcon::Question);
    EXPECT_EQ(shown[0].Buttons, MessageButtons::YesNo);
    EXPECT_EQ(boxes.Texts(), (std::vector<std::wstring>{L"Do you want to cancel?", L"again", L"note"}));
}

TEST(ScriptedMessageBoxes, ScopesNestAndRestoreTheServiceBefore) {
    ScopedMessageBoxes outer;
    {
        ScopedMessageBoxes inner;
        MessageBox(nullptr, L"inner", L"c");
        EXPECT_EQ(inner.Texts().size(), 1u);
    }
    // After the inner scope ends, boxes reach the outer recorder again, which never saw the inner
    // box.
    MessageBox(nullptr, L"outer", L"c");
    EXPECT_EQ(outer.Texts(), std::vector<std::wstring>{L"outer"});
}

}  // namespace
