/*
 * Checks the text helpers behind an about box and spot-checks the message table that feeds its
 * dialog.
 */
#include "about_box_logic.h"

#include <gtest/gtest.h>

#include "u_messages.h"

using namespace stowkit;

TEST(AboutBox, Texts) {
  EXPECT_EQ(AboutWebLink("https://larchwood.example", "stow-kit"), "https://larchwood.example/stow-kit");
  // The slash belongs to the join, so an empty second part leaves the base address without one.
  EXPECT_EQ(AboutWebLink("https://larchwood.example", ""), "https://larchwood.example");
  EXPECT_EQ(AboutVersionLine("1.0.0.0"), "Version 1.0.0.0");
  EXPECT_EQ(AboutVersionLine(""), "");  // not even the word
  // The expected prefix comes from the table, so rewording it there keeps this check valid.
  EXPECT_EQ(AboutCopyrightLine(2026), std::string(msg::Text(msg::kDialogTexts[msg::kTextCopyright])) + " 2026");
  // The first four texts are the message boxes' captions; the credit ends with two blanks.
  EXPECT_STREQ(msg::Text(msg::kDialogTexts[0]), msg::Text(msg::kCaptionError));
  EXPECT_STREQ(msg::Text(msg::kDialogTexts[3]), msg::Text(msg::kCaptionConfirm));
  // Compares bytes, so the table and this literal must share one encoding.
  EXPECT_STREQ(msg::Text(msg::kDialogTexts[msg::kTextAboutCaption]), "关于");
  const std::string credit = msg::Text(msg::kDialogTexts[msg::kTextCredit]);
  EXPECT_EQ(credit.substr(credit.size() - 2), "  ");
  EXPECT_STREQ(msg::Text(msg::kDialogTexts[msg::kTextOk]), "OK");
}
