// POSIX: single-byte codesets convert through tables read off iconv; every
// text must come out exactly as through iconv alone (the library's path for
// every codeset before the tables), replacements included. Multi-byte and
// composing codesets must keep iconv.

#include <gtest/gtest.h>
#include <langinfo.h>

#include <clocale>
#include <cstddef>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "orvelnet/text/ansi.h"
#include "orvelnet/text/platform.h"
#include "tests/support/scoped_locale.h"

namespace ORVELNetLib {
namespace {

using test_support::ScopedLocale;
using text_detail::PlatformDecodeAppendThroughIconv;
using text_detail::PlatformEncodeAppendThroughIconv;
using text_detail::PlatformTableEncodes;
using text_detail::PlatformUsesSingleByteTables;

std::string Hex(std::string_view bytes) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string hex;
  for (const char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    hex += kDigits[byte >> 4];
    hex += kDigits[byte & 0xF];
    hex += ' ';
  }
  return hex;
}

std::string Hex(std::u16string_view text) {
  std::string hex;
  for (const char16_t unit : text) {
    char buffer[8];
    std::snprintf(buffer, sizeof buffer, "%04X ", static_cast<unsigned>(unit));
    hex += buffer;
  }
  return hex;
}

// Holds one page's conversions to iconv's, case by case, and reports the
// first few differences rather than thousands of them. `page` is a code page
// name, empty for the system page.
class Comparison {
 public:
  explicit Comparison(std::string page)
      : page_(std::move(page)),
        codePage_(page_.empty() ? CodePage::System() : CodePage::Named(page_)) {}

  void Encoding(std::u16string_view text, std::string_view prefix = {}) {
    std::string ours(prefix);
    codePage_.EncodeAppend(text, ours);
    std::string theirs(prefix);
    PlatformEncodeAppendThroughIconv(page_, text, theirs);
    if (ours != theirs) Differs("encoding " + Hex(text.substr(0, 8)), Hex(ours), Hex(theirs));
    ++cases_;
  }

  void Decoding(std::string_view bytes, std::u16string_view prefix = {}) {
    std::u16string ours(prefix);
    codePage_.DecodeAppend(bytes, ours);
    std::u16string theirs(prefix);
    PlatformDecodeAppendThroughIconv(page_, bytes, theirs);
    if (ours != theirs) Differs("decoding " + Hex(bytes.substr(0, 8)), Hex(ours), Hex(theirs));
    ++cases_;
  }

  ~Comparison() { EXPECT_EQ(differences_, 0) << "of " << cases_ << " cases, first:\n" << first_; }
  Comparison(const Comparison&) = delete;
  Comparison& operator=(const Comparison&) = delete;

 private:
  void Differs(const std::string& what, const std::string& ours, const std::string& theirs) {
    if (differences_++ < 5) {
      first_ += what + "\n  tables: " + ours.substr(0, 120) +
                "\n  iconv:  " + theirs.substr(0, 120) + "\n";
    }
  }

  std::string page_;
  CodePage codePage_;
  int differences_ = 0;
  int cases_ = 0;
  std::string first_;
};

// Every byte and every BMP unit alone, all of them in a row, every pair of
// bytes, unpaired and paired surrogates, and long mixed texts.
void ExpectSameAsIconv(const std::string& page) {
  Comparison compare(page);

  std::string allBytes;
  for (unsigned byte = 0; byte < 256; ++byte) {
    const std::string one(1, static_cast<char>(byte));
    compare.Decoding(one);
    compare.Decoding("ab" + one + "cd", u"x:");  // appending, between ASCII
    allBytes += one;
  }
  compare.Decoding(allBytes);
  compare.Decoding(std::string(allBytes.rbegin(), allBytes.rend()));
  std::string pairs;
  for (unsigned first = 0x80; first < 256; ++first) {
    for (unsigned second = 0; second < 256; ++second) {
      pairs += static_cast<char>(first);
      pairs += static_cast<char>(second);
    }
  }
  compare.Decoding(pairs);

  std::u16string allUnits;
  for (std::uint32_t unit = 0; unit <= 0xFFFF; ++unit) {
    const std::u16string one(1, static_cast<char16_t>(unit));
    compare.Encoding(one);
    allUnits += one;
  }
  for (std::uint32_t unit = 0x80; unit <= 0xFFFF; unit += 97) {
    compare.Encoding(u"ab" + std::u16string(1, static_cast<char16_t>(unit)) + u"cd", "x:");
  }
  // All of them in a row, forwards and backwards, in pieces: iconv reads
  // ahead of each character it refuses, which costs it quadratic time in one
  // long text of them. The surrogates among them pair up at DBFF DC00.
  const std::u16string backwards(allUnits.rbegin(), allUnits.rend());
  for (std::size_t at = 0; at < allUnits.size(); at += 1000) {
    compare.Encoding(std::u16string_view(allUnits).substr(at, 1001));
    compare.Encoding(std::u16string_view(backwards).substr(at, 1001));
  }

  const std::vector<std::u16string> surrogates = {
      u"\xD800",
      u"\xDC00",
      u"\xDBFF\xDFFF",
      u"a\xD800z",
      u"a\xDC00z",
      u"\xD83D\xDE00",
      u"\x0436\xD83D\xDE00\x0436",
      u"\xD800\xD800\xDC00",
      u"\xDC00\xD800",
      u"\xDC00\xDC00\xD800",
      u"end\x0436\xD83D",
      u"\xD83D\x0436",
      u"\x00e9\xDFFF\x00e9\xD800",
  };
  for (const std::u16string& text : surrogates) compare.Encoding(text);

  // Long texts mixing ASCII runs, the page's own characters (those its bytes
  // decode to), characters it lacks and surrogates, from a fixed generator.
  std::u16string decodedBytes;
  PlatformDecodeAppendThroughIconv(page, allBytes, decodedBytes);
  std::uint32_t state = 12345;
  const auto next = [&state] {
    state = state * 1103515245u + 12345u;
    return state >> 8;
  };
  for (int round = 0; round < 40; ++round) {
    std::u16string text;
    std::string bytes;
    const std::size_t length = 1 + next() % (round < 20 ? 64 : 4000);
    while (text.size() < length) {
      const std::uint32_t pick = next() % 10;
      if (pick < 4) {
        text.append(next() % 20, static_cast<char16_t>('a' + next() % 26));
      } else if (pick < 8) {
        text += decodedBytes[next() % decodedBytes.size()];
      } else if (pick < 9) {
        text += static_cast<char16_t>(0x100 + next() % 0xD700);
      } else {
        text += static_cast<char16_t>(0xD800 + next() % 0x800);
      }
      bytes += static_cast<char>(next() % 4 == 0 ? 'a' + next() % 26 : next() % 256);
    }
    compare.Encoding(text);
    compare.Decoding(bytes);
  }
}

// Single-byte codesets of several families: Cyrillic, Latin, Greek, Thai,
// Armenian, an EBCDIC page (which does not keep ASCII), a DOS page.
class SingleByteCodeset : public testing::TestWithParam<const char*> {};

// In these codesets iconv writes every character as one byte or refuses it:
// the table must decide each one itself, surrogates aside.
void ExpectTableEncodesEveryCharacter(const std::string& page) {
  int leftToIconv = 0;
  for (std::uint32_t unit = 0; unit <= 0xFFFF; ++unit) {
    const auto u = static_cast<char16_t>(unit);
    const bool surrogate = unit >= 0xD800 && unit <= 0xDFFF;
    if (PlatformTableEncodes(page, u) == surrogate) ++leftToIconv;
  }
  EXPECT_EQ(leftToIconv, 0);
}

TEST_P(SingleByteCodeset, ConvertsThroughTablesExactlyAsIconvDoes) {
  const std::string page = GetParam();
  ASSERT_TRUE(PlatformUsesSingleByteTables(page));
  ExpectSameAsIconv(page);
  ExpectTableEncodesEveryCharacter(page);
}

INSTANTIATE_TEST_SUITE_P(Pages, SingleByteCodeset,
                         testing::Values("CP1251", "KOI8-R", "KOI8-U", "ISO-8859-1", "ISO-8859-5",
                                         "ISO-8859-15", "CP1250", "CP1252", "CP1253", "CP866",
                                         "CP437", "TIS-620", "ARMSCII-8", "IBM037"));

TEST(SingleByteTables, MultiByteAndComposingCodesetsKeepIconv) {
  struct Case {
    const char* page;
    std::u16string text;
    std::string bytes;  // of `text` in the page
  };
  const std::vector<Case> cases = {
      {"GBK", u"a\u4e2d", "a\xD6\xD0"},
      {"EUC-JP", u"a\u4e2d", "a\xC3\xE6"},
      {"SHIFT_JIS", u"a\u4e2d", "a\x92\x86"},
      {"GB18030", u"a\u4e2d\U0001F600", "a\xD6\xD0\x94\x39\xFC\x36"},
      {"UTF-16LE", u"A\u0436", std::string("A\0\x36\x04", 4)},
      {"UTF-7", u"a\u0436", "a+BDY-"},
      // Single bytes, but a Hebrew letter waits for its points and a Latin
      // letter for its tone mark: iconv composes them (alef with patah).
      {"CP1255", u"\ufb2e", "\xE0\xC7"},
      {"CP1258", u"\u00e1", "\xE1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.page);
    EXPECT_FALSE(PlatformUsesSingleByteTables(c.page));
    const CodePage page = CodePage::Named(c.page);
    EXPECT_EQ(Hex(page.Encode(c.text)), Hex(c.bytes));
    EXPECT_EQ(Hex(page.Decode(c.bytes)), Hex(c.text));
  }
  // What they compose at the very end is not lost.
  EXPECT_EQ(Hex(CodePage::Named("CP1258").Decode("x\xE1")), Hex(u"x\u00e1"));
  EXPECT_EQ(Hex(CodePage::Named("CP1255").Decode("\xF9\xEC\xE5\xED")),
            Hex(u"\u05e9\u05dc\u05d5\u05dd"));
  // (ISO-2022-JP's escapes are ASCII bytes, which decoding copies as they
  // are: encoding only.)
  EXPECT_FALSE(PlatformUsesSingleByteTables("ISO-2022-JP"));
  EXPECT_EQ(Hex(CodePage::Named("ISO-2022-JP").Encode(u"a\u4e2d")), Hex("a\x1B$BCf\x1B(B"));
  EXPECT_FALSE(PlatformUsesSingleByteTables("NO-SUCH-CODESET"));
  EXPECT_FALSE(PlatformUsesSingleByteTables("UTF-8"));
}

TEST(SingleByteTables, ReplaceAsIconvDoes) {
  // Spelled out once, so that both paths cannot drift together.
  const CodePage cp1251 = CodePage::Named("CP1251");
  ASSERT_TRUE(PlatformUsesSingleByteTables("CP1251"));
  // U+4E2D, U+1F600, the pair D800 DC00 (U+10000), x, an unpaired D83D.
  EXPECT_EQ(cp1251.Encode(u"\u0436\u4e2d\U0001F600\xD800\xDC00x\xD83D"), "\xE6???x?");
  EXPECT_EQ(cp1251.Decode("\xE6\x98z"), u"\u0436\ufffdz");
  // EBCDIC keeps '?' as the byte 0x3F, as the iconv path writes it.
  EXPECT_EQ(CodePage::Named("IBM037").Encode(u"A\u4e2d"), "\xC1\x3F");
}

// The system page in every single-byte locale this machine has; the names
// are the usual ones of localedef.
TEST(SingleByteTables, SystemPageInSingleByteLocales) {
  ScopedLocale guard;
  int entered = 0;
  for (const char* locale : {"ru_RU.CP1251", "ru_RU.cp1251", "ru_RU.KOI8-R", "ru_RU.ISO-8859-5",
                             "en_US.ISO-8859-1", "en_US.ISO-8859-15", "de_DE.ISO-8859-1"}) {
    if (std::setlocale(LC_ALL, locale) == nullptr) continue;
    SCOPED_TRACE(testing::Message() << locale << " " << nl_langinfo(CODESET));
    ++entered;
    ASSERT_TRUE(PlatformUsesSingleByteTables(""));
    ExpectSameAsIconv("");
    ExpectTableEncodesEveryCharacter("");
  }
  if (entered == 0) GTEST_SKIP() << "no single-byte locale (localedef -i ru_RU -f CP1251 ...)";
}

TEST(SingleByteTables, SystemPageInMultiByteLocalesKeepsItsPath) {
  ScopedLocale guard;
  struct Case {
    const char* locale;
    std::string bytes;  // of U+4E2D
  };
  const std::vector<Case> cases = {
      {"C.UTF-8", "\xE4\xB8\xAD"},  {"zh_CN.GBK", "\xD6\xD0"},   {"zh_CN.GB18030", "\xD6\xD0"},
      {"ja_JP.EUC-JP", "\xC3\xE6"}, {"ja_JP.eucJP", "\xC3\xE6"},
  };
  int entered = 0;
  for (const Case& c : cases) {
    if (std::setlocale(LC_ALL, c.locale) == nullptr) continue;
    SCOPED_TRACE(c.locale);
    ++entered;
    EXPECT_FALSE(PlatformUsesSingleByteTables(""));
    EXPECT_EQ(Hex(ToAnsi(u"a\u4e2d\u4e2d")), Hex("a" + c.bytes + c.bytes));
    EXPECT_EQ(Hex(FromAnsiBytes("a" + c.bytes)), Hex(u"a\u4e2d"));
  }
  if (entered == 0) GTEST_SKIP() << "no multi-byte locale";
}

TEST(SingleByteTables, AreBuiltOnceWhileManyThreadsConvert) {
  // A name no other test uses, so that its tables are built here, by
  // whichever thread comes first, block by block, while the others read.
  const std::string page = "windows-1257";
  std::u16string allUnits;
  for (std::uint32_t unit = 0; unit <= 0xFFFF; unit += 3) allUnits += static_cast<char16_t>(unit);
  std::string allBytes;
  for (unsigned byte = 0; byte < 256; ++byte) allBytes += static_cast<char>(byte);
  std::string expectedBytes;
  PlatformEncodeAppendThroughIconv(page, allUnits, expectedBytes);
  std::u16string expectedText;
  PlatformDecodeAppendThroughIconv(page, allBytes, expectedText);

  constexpr int kThreads = 8;
  std::vector<int> failures(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      const CodePage codePage = CodePage::Named(page);
      for (int round = 0; round < 3; ++round) {
        if (codePage.Encode(allUnits) != expectedBytes) ++failures[static_cast<std::size_t>(t)];
        if (codePage.Decode(allBytes) != expectedText) ++failures[static_cast<std::size_t>(t)];
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(failures, std::vector<int>(kThreads, 0));
  EXPECT_TRUE(PlatformUsesSingleByteTables(page));
}

}  // namespace
}  // namespace ORVELNetLib
