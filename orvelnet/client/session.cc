// Opening and closing a session with its two client objects.
#include <cstring>
#include <memory>
#include <vector>

#include "orvelnet/client/handlers.h"
#include "orvelnet/client/nul_refusal.h"
#include "orvelnet/client/orvel_net.h"
#include "orvelnet/client/session_texts.h"
#include "orvelnet/client/win32.h"

namespace ORVELNetLib {
namespace client_detail {

SessionTexts::SessionTexts(const std::optional<std::u16string>& host,
                           const std::optional<std::u16string>& user,
                           const std::optional<std::u16string>& pass)
    : host_(host), user_(user) {
  if (!pass) return;
  // Encoded straight into a buffer large enough for every code page (at most
  // four bytes per UTF-16 unit), so that no shorter buffer holding the
  // password is ever freed unwiped on the way.
  pass_.emplace();
  pass_->reserve(4 * pass->size() + 1);
  CodePage::System().EncodeAppend(*pass, *pass_);
}

SessionTexts::~SessionTexts() {
  if (pass_) WipeBytes(pass_->data(), pass_->capacity());
}

void WipeBytes(void* bytes, std::size_t size) noexcept {
#if defined(_WIN32)
  SecureZeroMemory(bytes, size);
#else
  explicit_bzero(bytes, size);
#endif
}

}  // namespace client_detail

using client_detail::SessionTexts;

bool ORVELNet::CreateSession() {
  IsConnect = false;
  // Refused before any native call: the copy would end at the NUL and the
  // server would see another text than the host gave.
  const auto crossesWhole = [](const std::optional<std::u16string>& text) {
    return !text || client_detail::CrossesWhole(*text);
  };
  if (!crossesWhole(Host) || !crossesWhole(UserName) || !crossesWhole(UserPass)) {
    return false;
  }
  auto texts = std::make_unique<SessionTexts>(Host, UserName, UserPass);
  // Room for the new copies is made now: once the session is open, keeping
  // them must not be able to fail.
  openSessionTexts.reserve(openSessionTexts.size() + 1);

  std::uint32_t sesid = 0;
  NativeBool sessionFlag = 0;  // set by ZelMDE, not acted on
  if (MDSesOpen(texts->Host(), texts->User(), texts->Pass(), sesevent.get(), &sesid, &sessionFlag,
                static_cast<std::uint32_t>(Port)) == MDE_FAILED) {
    return false;  // no session: its copies go, an earlier session keeps its own
  }
  SessId = sesid;
  texts->sesid = sesid;
  openSessionTexts.push_back(std::move(texts));

  std::uint32_t objid = 0;
  const MDError dbObject = MDBCliObjNew(SessId, onObjAbort, objectevent.get(), 0, &objid, 0);
  ObjId = objid;
  // Without a database client object every query would quietly answer with
  // an empty table; report it like a missing event client object.
  if (dbObject == MDE_FAILED) return false;

  std::uint32_t evnid = 0;
  if (MDVCliObjNew(SessId, onObjAbort, objEventCliEvn.get(), 0, &evnid, 0) == MDE_FAILED) {
    return false;  // the session and its database client object stay open
  }
  ObjEvn = evnid;
  IsConnect = true;
  return true;
}

void ORVELNet::CloseSession() {
  MDESesClose(SessId);
  // The closed session's copies go now; those of sessions still open stay.
  std::erase_if(openSessionTexts, [this](const std::unique_ptr<SessionTexts>& texts) {
    return texts->sesid == SessId;
  });
}

}  // namespace ORVELNetLib
