// Conversion with the system and named code pages.

#include "orvelnet/text/ansi.h"

#include <gtest/gtest.h>

#include <clocale>
#include <string>
#include <thread>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#endif

#include "tests/support/scoped_locale.h"

namespace ORVELNetLib {
namespace {

// The last two letters, U+0451 and U+0401, lie outside the main run of the Cyrillic alphabet in
// these pages, so a conversion by a fixed offset would get them wrong.
const std::u16string kRussian =
    u"\u041f\u0440\u0438\u0432\u0435\u0442, \u043c\u0438\u0440! \u0451\u0401";
const std::string kRussianUtf8 =
    "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82, \xD0\xBC\xD0\xB8\xD1\x80! \xD1\x91\xD0\x81";
const std::string kRussianCp1251 = "\xCF\xF0\xE8\xE2\xE5\xF2, \xEC\xE8\xF0! \xB8\xA8";

using test_support::ScopedLocale;

// One text and its exact bytes in the page, checked in both directions, so a row may hold only
// characters the page has.
struct PageCase {
  const char* codePage;
  std::u16string text;
  std::string bytes;
};

TEST(NamedCodePage, RoundTripsWhatThePageHolds) {
  // Texts with an inner NUL are built with an explicit length; from the bare literal the string
  // would end at the NUL and the row would test only "a".
  const std::vector<PageCase> cases = {
      {"UTF-8", kRussian, kRussianUtf8},
      {"UTF-8", u"astral \U0001F600 and \u20ac", "astral \xF0\x9F\x98\x80 and \xE2\x82\xAC"},
      {"utf8", u"\u00e9", "\xC3\xA9"},
      {"CP1251", kRussian, kRussianCp1251},
      {"CP1251", u"\u20ac\u2116", "\x88\xB9"},
      {"KOI8-R", kRussian, "\xF0\xD2\xC9\xD7\xC5\xD4, \xCD\xC9\xD2! \xA3\xB3"},
      {"ISO-8859-5", kRussian, "\xBF\xE0\xD8\xD2\xD5\xE2, \xDC\xD8\xE0! \xF1\xA1"},
      {"CP1251", std::u16string(u"a\0\u0431", 3), std::string("a\0\xE1", 3)},
      {"CP1251", u"", ""},
  };
  for (const PageCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.codePage << " " << c.bytes);
    const CodePage page = CodePage::Named(c.codePage);
    // The name comes back as it was given: "utf8" stays "utf8" and does not become "UTF-8".
    EXPECT_EQ(page.Name(), c.codePage);
    EXPECT_EQ(page.Encode(c.text), c.bytes);
    EXPECT_EQ(page.Decode(c.bytes), c.text);
  }
}

TEST(NamedCodePage, WhatThePageLacksIsReplaced) {
  const CodePage cp1251 = CodePage::Named("CP1251");
  const std::string unassigned = "a\x98z";  // 0x98 is unassigned in CP1251
#ifdef _WIN32
  // Windows writes its default character per UTF-16 unit, so the astral
  // character (two units) gives two; 0x98 decodes to U+0098 by its table.
  EXPECT_EQ(cp1251.Encode(u"a\u0431\u4e2d\U0001F600c"), "a\xE1???c");
  EXPECT_EQ(cp1251.Decode(unassigned), u"a\u0098z");
#else
  // One '?' per character: the astral one is a single character of two units.
  EXPECT_EQ(cp1251.Encode(u"a\u0431\u4e2d\U0001F600c"), "a\xE1??c");
  // iconv reports 0x98 as an invalid sequence, and we put U+FFFD.
  EXPECT_EQ(cp1251.Decode(unassigned), u"a\ufffdz");
#endif
  EXPECT_EQ(cp1251.Encode(u"\xD800x\xDC00"), "?x?");  // unpaired surrogates
  EXPECT_EQ(cp1251.Encode(u"end\xD83D"), "end?");
  // Undecodable bytes become U+FFFD, whereas characters that cannot be encoded become '?'.
  EXPECT_EQ(CodePage::Named("UTF-8").Decode("a\xFFz"), u"a\ufffdz");
}

TEST(NamedCodePage, NonAsciiPositionsAtEveryOffset) {
  // The ASCII fast path scans in words; a non-ASCII character at any offset
  // must end it exactly there, in both directions.
  for (const char* name : {"UTF-8", "CP1251"}) {
    const CodePage page = CodePage::Named(name);
    for (std::size_t length = 0; length < 40; ++length) {
      // When `at` equals `length` nothing is replaced, so each length is also tried as pure ASCII,
      // the empty text included.
      for (std::size_t at = 0; at <= length; ++at) {
        SCOPED_TRACE(testing::Message() << name << " " << length << " " << at);
        std::u16string text(length, u'a');
        if (at < length) text[at] = u'\u0436';
        const std::string bytes = page.Encode(text);
        ASSERT_EQ(page.Decode(bytes), text);
        // U+0436 takes two bytes in UTF-8 and one in CP1251: with length 5 and `at` 2, UTF-8 gives
        // 6 bytes and CP1251 gives 5. The first letter of the name tells the two pages apart.
        ASSERT_EQ(bytes.size(), length + (at < length && name[0] == 'U' ? 1 : 0));
      }
    }
  }
}

#ifndef _WIN32
// (Windows converts no UTF-16 page through WideCharToMultiByte.)
TEST(NamedCodePage, PagesThatDoNotKeepAsciiAreConvertedAsTheyAre) {
  // Here even 'A' is two bytes, 41 00, so copying ASCII through unchanged would give wrong output
  // in both directions.
  const CodePage utf16 = CodePage::Named("UTF-16LE");
  EXPECT_EQ(utf16.Encode(u"AB"), std::string("A\0B\0", 4));
  EXPECT_EQ(utf16.Decode(std::string("A\0\x36\x04", 4)), u"A\u0436");
}
#endif

TEST(NamedCodePage, AnUnknownPageKeepsAsciiAndReplacesTheRest) {
  // Naming a page that does not exist does not throw; the conversions still work, for ASCII only.
  const CodePage unknown = CodePage::Named("NO-SUCH-CODESET");
  // One '?' stands for U+0431 and one for the whole surrogate pair, not one for each of its units.
  EXPECT_EQ(unknown.Encode(u"a\u0431\U0001F600"), "a??");
  EXPECT_EQ(unknown.Decode("a\xE1"), u"a\ufffd");
}

TEST(NamedCodePage, AppendKeepsWhatIsThere) {
  const CodePage cp1251 = CodePage::Named("CP1251");
  std::string bytes = "x:";
  cp1251.EncodeAppend(u"\u0431", bytes);
  cp1251.EncodeAppend(u"z", bytes);
  EXPECT_EQ(bytes, "x:\xE1z");
  std::u16string text = u"y:";
  cp1251.DecodeAppend("\xE1", text);
  // Empty input must leave the target as it is, neither clearing it nor adding to it.
  cp1251.DecodeAppend("", text);
  EXPECT_EQ(text, u"y:\u0431");
}

#ifdef _WIN32
TEST(SystemCodePage, IsTheAnsiCodePage) {
  // The machine's code page is not known beforehand, so the expected values come from the same
  // page opened by its number. Characters it lacks do no harm, as both sides replace them alike.
  const CodePage acp = CodePage::Named("CP" + std::to_string(GetACP()));
  const std::u16string sample = u"caf\u00e9 \u0436 \u20ac";
  EXPECT_EQ(ToAnsi(sample), acp.Encode(sample));
  const std::string bytes = "\xC0\xE9\x80";
  EXPECT_EQ(FromAnsiBytes(bytes), acp.Decode(bytes));
}
#else
// On POSIX the system page is the C locale's codeset; Windows ignores the
// C locale (CP_ACP).
TEST(SystemCodePage, PlainCLocaleCountsAsUtf8) {
  ScopedLocale guard;
  for (const char* locale : {"C", "POSIX", "C.UTF-8"}) {
    SCOPED_TRACE(locale);
    // A null result means the locale is not installed and the current one is unchanged; going on
    // would test the wrong locale.
    if (std::setlocale(LC_ALL, locale) == nullptr) continue;
    EXPECT_EQ(ToAnsi(kRussian), kRussianUtf8);
    EXPECT_EQ(FromAnsi(kRussianUtf8.c_str()), kRussian);
    // The system page has an empty name, whatever codeset the locale selects.
    EXPECT_EQ(CodePage::System().Name(), "");
  }
}

TEST(SystemCodePage, FollowsTheHostsCp1251Locale) {
  ScopedLocale guard;
  if (std::setlocale(LC_ALL, "ru_RU.CP1251") == nullptr) {
    GTEST_SKIP() << "locale ru_RU.CP1251 missing (localedef -i ru_RU -f CP1251 ru_RU.CP1251)";
  }
  EXPECT_EQ(ToAnsi(kRussian), kRussianCp1251);
  EXPECT_EQ(FromAnsi(kRussianCp1251.c_str()), kRussian);
  EXPECT_EQ(FromAnsiBytes(kRussianCp1251), kRussian);
  EXPECT_EQ(ToAnsi(u"\u4e2d"), "?");
  // c_str() points into the temporary AnsiCopy, which lives until the end of the full expression,
  // long enough for the comparison. Keeping the pointer for a later statement would leave it
  // dangling.
  EXPECT_STREQ(AnsiCopy(std::u16string_view(kRussian)).c_str(), kRussianCp1251.c_str());
  // The page is read afresh at each conversion, on the same thread.
  std::setlocale(LC_ALL, "C");
  EXPECT_EQ(ToAnsi(kRussian), kRussianUtf8);
  std::setlocale(LC_ALL, "ru_RU.CP1251");
  EXPECT_EQ(FromAnsi(kRussianCp1251.c_str()), kRussian);
}
#endif

TEST(AnsiFunctions, NulAndNullHandling) {
  EXPECT_EQ(FromAnsi(nullptr), u"");
  EXPECT_EQ(FromAnsi(""), u"");
  EXPECT_EQ(FromAnsi("ab\0cd"), u"ab");  // stops at the first NUL
  // With an explicit length the NUL is data like any other byte, unlike in FromAnsi, which takes a
  // C string.
  EXPECT_EQ(FromAnsiBytes(std::string_view("ab\0cd", 5)), std::u16string(u"ab\0cd", 5));
  EXPECT_EQ(ToAnsi(std::u16string(u"a\0b", 3)), std::string("a\0b", 3));
  EXPECT_EQ(ToAnsi(u""), "");
  EXPECT_EQ(ToAnsi(u"plain ASCII"), "plain ASCII");
}

TEST(AnsiCopyTest, UnsetIsNullAndSetIsItsCopy) {
  // Null and empty are different values here: an unset copy gives a null pointer, while a set but
  // empty one gives a pointer to "".
  EXPECT_EQ(AnsiCopy().c_str(), nullptr);
  EXPECT_FALSE(AnsiCopy().IsSet());
  EXPECT_EQ(AnsiCopy(std::optional<std::u16string>()).c_str(), nullptr);
  EXPECT_EQ(AnsiCopy(static_cast<const char16_t*>(nullptr)).c_str(), nullptr);

  const AnsiCopy empty(std::optional<std::u16string>(u""));
  // Stops the test on null, before the pointer is used as a string below.
  ASSERT_NE(empty.c_str(), nullptr);
  EXPECT_STREQ(empty.c_str(), "");
  EXPECT_TRUE(empty.IsSet());

  const std::u16string host = u"db.example";
  EXPECT_STREQ(AnsiCopy(host).c_str(), "db.example");
  EXPECT_STREQ(AnsiCopy(u"literal").c_str(), "literal");
  EXPECT_EQ(AnsiCopy(u"four").size(), 4u);
  EXPECT_EQ(AnsiCopy().size(), 0u);
}

TEST(Threads, ConvertersAreKeptApartPerThread) {
  // Five codesets, more than one thread's cache holds, on eight threads at
  // once: every result must be the one of its own page.
  struct Expected {
    CodePage page;
    std::string bytes;
  };
  const std::vector<Expected> pages = {
      {CodePage::Named("CP1251"), kRussianCp1251},
      {CodePage::Named("KOI8-R"), "\xF0\xD2\xC9\xD7\xC5\xD4, \xCD\xC9\xD2! \xA3\xB3"},
      {CodePage::Named("ISO-8859-5"), "\xBF\xE0\xD8\xD2\xD5\xE2, \xDC\xD8\xE0! \xF1\xA1"},
      {CodePage::Named("CP866"), "\x8F\xE0\xA8\xA2\xA5\xE2, \xAC\xA8\xE0! \xF1\xF0"},
      {CodePage::Named("UTF-8"), kRussianUtf8},
  };
  constexpr int kThreads = 8;
  constexpr int kRounds = 300;
  // Each thread writes only its own element, so the counters need no lock. They are read after the
  // joins.
  std::vector<int> failures(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      std::string bytes;
      std::u16string text;
      for (int round = 0; round < kRounds; ++round) {
        // The page changes every round and the threads start at different ones: thread 0 goes 0,
        // 1, 2, 3, 4, 0, while thread 3 starts at CP866. A converter mixed up between pages or
        // threads would give the wrong bytes.
        const Expected& expected = pages[static_cast<std::size_t>(round + t) % pages.size()];
        // The calls below append, so what the previous round left must go first.
        bytes.clear();
        text.clear();
        expected.page.EncodeAppend(kRussian, bytes);
        expected.page.DecodeAppend(expected.bytes, text);
        if (bytes != expected.bytes || text != kRussian) ++failures[static_cast<std::size_t>(t)];
        // Puts a system page conversion between those of the named pages.
        if (FromAnsiBytes("ascii only") != u"ascii only") ++failures[static_cast<std::size_t>(t)];
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(failures, std::vector<int>(kThreads, 0));
}

}  // namespace
}  // namespace ORVELNetLib
