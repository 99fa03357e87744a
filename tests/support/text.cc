/*
 * Both directions name UTF-8 explicitly, so the result does not depend on the system code page.
 */
#include "tests/support/text.h"

#include "orvelnet/text/ansi.h"

namespace test_support {

std::u16string U(std::string_view utf8) {
  return ORVELNetLib::CodePage::Named("UTF-8").Decode(utf8);
}

std::string Narrow(std::u16string_view text) {
  return ORVELNetLib::CodePage::Named("UTF-8").Encode(text);
}

}  // namespace test_support
