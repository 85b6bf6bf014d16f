#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "u_messages.h"

using namespace stowkit;

namespace {

// Sets a language for one test and puts back the one before.
class LanguageScope {
 public:
  explicit LanguageScope(msg::Language language) : before_(msg::CurrentLanguage()) {
    msg::SetLanguage(language);
  }
  ~LanguageScope() { msg::SetLanguage(before_); }

 private:
  msg::Language before_;
};

// The printf-style placeholders of a text, in order.
std::vector<std::string> Placeholders(const std::string& text) {
  std::vector<std::string> out;
  for (size_t i = 0; i + 1 < text.size(); ++i) {
    if (text[i] == '%') out.push_back(text.substr(i, 2)), ++i;
  }
  return out;
}

size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

}  // namespace

TEST(Messages, LanguageFromLocale) {
  struct Case {
    const char *lcAll, *lcMessages, *lang;
    msg::Language want;
  };
  const auto zh = msg::Language::Chinese, en = msg::Language::English;
  const Case cases[] = {
      {nullptr, nullptr, nullptr, en},
      {"", "", "", en},
      {"C", nullptr, nullptr, en},
      {"C.UTF-8", nullptr, nullptr, en},
      {"POSIX", nullptr, nullptr, en},
      {nullptr, nullptr, "en_US.UTF-8", en},
      {nullptr, nullptr, "de_DE.UTF-8", en},
      {nullptr, nullptr, "zh_CN.UTF-8", zh},
      {nullptr, nullptr, "zh_TW.Big5", zh},
      {nullptr, nullptr, "zh", zh},
      {nullptr, nullptr, "zh.UTF-8", zh},
      {nullptr, nullptr, "zh@pinyin", zh},
      {nullptr, nullptr, "zhx_YY", en},               // not the language zh
      {nullptr, "zh_CN.UTF-8", "en_US.UTF-8", zh},    // LC_MESSAGES before LANG
      {nullptr, "en_US.UTF-8", "zh_CN.UTF-8", en},
      {"C", "zh_CN.UTF-8", "zh_CN.UTF-8", en},        // LC_ALL before everything
      {"zh_CN.UTF-8", "C", "C", zh},
      {"", "zh_SG.UTF-8", "C", zh},                   // an empty value counts as unset
  };
  for (const Case& c : cases) {
    EXPECT_EQ(msg::LanguageFromLocale(c.lcAll, c.lcMessages, c.lang), c.want)
        << (c.lcAll ? c.lcAll : "-") << " " << (c.lcMessages ? c.lcMessages : "-") << " "
        << (c.lang ? c.lang : "-");
  }
}

TEST(Messages, TextFollowsTheChosenLanguage) {
  {
    LanguageScope english(msg::Language::English);
    EXPECT_STREQ(msg::Text(msg::kBuildDone), "SFX file created successfully");
    EXPECT_STREQ(msg::Text(msg::kCaptionError), "Error");
  }
  {
    LanguageScope chinese(msg::Language::Chinese);
    EXPECT_STREQ(msg::Text(msg::kBuildDone), "自解压文件已成功创建");
    EXPECT_STREQ(msg::Text(msg::kCaptionError), "错误");
  }
}

TEST(Messages, BothLanguagesSayTheSame) {
  for (const msg::Message* m : msg::kAllMessages) {
    const std::string zh = m->zh, en = m->en;
    EXPECT_FALSE(zh.empty());
    EXPECT_FALSE(en.empty()) << zh;
    // The same arguments in the same order, and the same line structure: the native tool
    // and the message boxes split texts at their line breaks.
    EXPECT_EQ(Placeholders(zh), Placeholders(en)) << en;
    EXPECT_EQ(Count(zh, "\r\n"), Count(en, "\r\n")) << en;
    EXPECT_EQ(Count(zh, "\n"), Count(en, "\n")) << en;
    // The English texts pass unchanged through the Windows builder's code page 936.
    for (unsigned char c : en) EXPECT_LT(c, 0x80) << en;
  }
}
