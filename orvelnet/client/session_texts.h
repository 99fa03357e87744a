// The ANSI copies of Host, UserName and UserPass that one session was opened
// with. ZelMDE may keep reading the pointers MDSesOpen was given, so each
// session's copies live until that session is closed (CloseSession) or the
// client object is released, whichever comes first.
//
// Ownership: held by the client object, one per session it opened, by pointer
// so that the bytes never move. The password's bytes are wiped when the copy
// goes. Threads: used by the client object's one host thread.
// Failure: construction throws std::bad_alloc; nothing else fails.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "orvelnet/text/ansi.h"

namespace ORVELNetLib::client_detail {

class SessionTexts {
 public:
  SessionTexts(const std::optional<std::u16string>& host, const std::optional<std::u16string>& user,
               const std::optional<std::u16string>& pass);
  ~SessionTexts();  // wipes the password's bytes

  SessionTexts(const SessionTexts&) = delete;
  SessionTexts& operator=(const SessionTexts&) = delete;

  // Null for an unset text; valid while this object lives.
  const char* Host() const { return host_.c_str(); }
  const char* User() const { return user_.c_str(); }
  const char* Pass() const { return pass_ ? pass_->c_str() : nullptr; }

  // The id of the session these copies were handed to; 0 until it opened.
  std::uint32_t sesid = 0;

 private:
  AnsiCopy host_;
  AnsiCopy user_;
  std::optional<std::string> pass_;
};

// Overwrites `size` bytes at `bytes` with zeros in a way the compiler keeps.
void WipeBytes(void* bytes, std::size_t size) noexcept;

}  // namespace ORVELNetLib::client_detail
