// Texts that cannot cross the native interface whole. ZelMDE takes every
// text as a NUL-terminated ANSI copy, so a text with a NUL inside would
// arrive cut at it: a statement shorter than the host wrote (a DELETE
// without its WHERE), a table or procedure of another name, a text cell
// whose length and bytes disagree. An operation given such a text sends
// nothing and answers as the server answers a refused request; the host
// hears why through ORVEL.Base's error receiver, the channel it already
// watches for what ZelMDE reports.
//
// Ownership: nothing is kept. Threads: called on the operation's thread.
// Failure: what the host's receiver throws passes to the operation's caller.
#pragma once

#include <cstdint>
#include <string_view>

namespace ORVELNetLib::client_detail {

// Whether `text` reaches ZelMDE whole: it holds no NUL.
inline bool CrossesWhole(std::u16string_view text) {
  return text.find(u'\0') == std::u16string_view::npos;
}

// Tells the host through ManagerServerHelper::ErrorServer, with `objid` and
// ORVELNet::kErrTextHoldsNul, that `operation` sent nothing because `what`
// (the argument or the part of it, for example "sqlstring" or "the name of
// column 2") holds a NUL. The text reads "<operation>: <what> holds a NUL
// character; nothing was sent".
void ReportNulRefused(std::uint32_t objid, std::u16string_view operation, std::u16string_view what);

}  // namespace ORVELNetLib::client_detail
