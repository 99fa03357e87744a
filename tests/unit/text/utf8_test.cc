// The UTF-8 codec, by tables of well-formed and ill-formed input.

#include "orvelnet/text/utf8.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ORVELNetLib::text_detail {
namespace {

std::u16string Decoded(std::string_view bytes) {
  std::u16string out;
  Utf8DecodeAppend(bytes, out);
  return out;
}

std::string Encoded(std::u16string_view text) {
  std::string out;
  Utf8EncodeAppend(text, out);
  return out;
}

// Serves both tables. Decoding reads `bytes` and expects `text`; encoding reads `text` and expects
// `bytes`, which for unpaired surrogates are not the bytes that would decode back to it.
struct DecodeCase {
  const char* what;
  std::string bytes;
  std::u16string text;
};

TEST(Utf8Decode, WellFormedAndIllFormedInput) {
  // A maximal subpart is the longest start of a sequence that could still have become valid. E2 82
  // is one, so cut short it gives one U+FFFD; in E0 80 AF the 80 may not follow E0, so each byte
  // gives its own.
  const std::vector<DecodeCase> cases = {
      {"empty", "", u""},
      {"ASCII longer than a word", "The quick brown fox", u"The quick brown fox"},
      {"two bytes", "\xC3\xA9t\xC3\xA9", u"\u00e9t\u00e9"},
      {"Cyrillic", "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82",
       u"\u041f\u0440\u0438\u0432\u0435\u0442"},
      {"three bytes", "\xE2\x82\xAC", u"\u20ac"},
      {"astral", "\xF0\x9F\x98\x80", u"\U0001F600"},
      {"last code point", "\xF4\x8F\xBF\xBF", u"\U0010FFFF"},
      {"inner NUL", std::string("a\0b", 3), std::u16string(u"a\0b", 3)},
      {"ASCII then non-ASCII after 8 bytes", "12345678\xC3\xA9", u"12345678\u00e9"},
      // Ill-formed: one U+FFFD per maximal subpart.
      {"stray continuation", "a\x80z", u"a\ufffdz"},
      {"two stray continuations", "\x80\xBF", u"\ufffd\ufffd"},
      {"invalid lead C0", "\xC0\xAF", u"\ufffd\ufffd"},
      {"invalid lead F5", "\xF5\x80\x80\x80", u"\ufffd\ufffd\ufffd\ufffd"},
      {"FF", "\xFF", u"\ufffd"},
      {"overlong three bytes", "\xE0\x80\xAF", u"\ufffd\ufffd\ufffd"},
      {"encoded surrogate", "\xED\xA0\x80", u"\ufffd\ufffd\ufffd"},
      {"above U+10FFFF", "\xF4\x90\x80\x80", u"\ufffd\ufffd\ufffd\ufffd"},
      {"truncated three bytes at end", "x\xE2\x82", u"x\ufffd"},
      {"truncated four bytes then ASCII", "\xF0\x9F\x98z", u"\ufffdz"},
      {"truncated then lead", "\xE2\x82\xC3\xA9", u"\ufffd\u00e9"},
  };
  for (const DecodeCase& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Decoded(c.bytes), c.text);
  }
}

TEST(Utf8Decode, AppendsAfterWhatIsThere) {
  std::u16string out = u"prefix:";
  // The input is a complete sequence in each call; the second call must add to the first one's
  // result.
  Utf8DecodeAppend("\xC3\xA9", out);
  Utf8DecodeAppend("x", out);
  EXPECT_EQ(out, u"prefix:\u00e9x");
}

TEST(Utf8Encode, WellFormedTextAndUnpairedSurrogates) {
  // An unpaired surrogate is encoded as '?', not as U+FFFD. Some literals are split before the b
  // because it is a hex digit and would be read as part of the \x escape.
  const std::vector<DecodeCase> cases = {
      {"ASCII", "plain text", u"plain text"},
      {"two bytes", "\xC3\xA9", u"\u00e9"},
      {"U+07FF and U+0800", "\xDF\xBF\xE0\xA0\x80", u"\u07ff\u0800"},
      {"U+FFFF", "\xEF\xBF\xBF", u"\uffff"},
      {"astral pair", "a\xF0\x9F\x98\x80z", u"a\U0001F600z"},
      {"inner NUL", std::string("a\0b", 3), std::u16string(u"a\0b", 3)},
      {"lone high surrogate", "a?b",
       u"a\xD83D"
       u"b"},
      {"lone high surrogate at end", "a?", u"a\xD83D"},
      {"lone low surrogate", "?b",
       u"\xDE00"
       u"b"},
      {"reversed pair", "??", u"\xDE00\xD83D"},
  };
  for (const DecodeCase& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Encoded(c.text), c.bytes);
  }
}

TEST(Utf8, EveryScalarValueRoundTrips) {
  std::u16string all;
  for (char32_t point = 1; point <= 0x10FFFF; ++point) {
    // Surrogates are not scalar values and would come back as '?'.
    if (point >= 0xD800 && point <= 0xDFFF) continue;
    if (point < 0x10000) {
      all.push_back(static_cast<char16_t>(point));
    } else {
      // Splits the point by hand, without the codec: U+1F600 less 0x10000 is 0xF600, whose upper
      // bits 0x3D give D83D and whose lower ten bits 0x200 give DE00.
      all.push_back(static_cast<char16_t>(0xD800 + ((point - 0x10000) >> 10)));
      all.push_back(static_cast<char16_t>(0xDC00 + ((point - 0x10000) & 0x3FF)));
    }
  }
  const std::string bytes = Encoded(all);
  // By length: 127 points up to U+007F, 1920 up to U+07FF, 63488 up to U+FFFF less the 2048
  // surrogates, and 1048576 above. The size would reveal an overlong form even if the decoder
  // accepted it.
  EXPECT_EQ(bytes.size(), 127u + 1920 * 2 + (63488 - 2048) * 3 + 1048576u * 4);
  EXPECT_EQ(Decoded(bytes), all);
}

}  // namespace
}  // namespace ORVELNetLib::text_detail
