// Opening and closing a session with its two client objects.
#include <memory>

#include "orvelnet/client/handlers.h"
#include "orvelnet/client/orvel_net.h"

namespace ORVELNetLib {

bool ORVELNet::CreateSession() {
  IsConnect = false;
  auto pass = std::make_unique<const AnsiCopy>(UserPass);
  auto user = std::make_unique<const AnsiCopy>(UserName);
  auto host = std::make_unique<const AnsiCopy>(Host);

  std::uint32_t sesid = 0;
  bool sessionFlag = false;  // set by ZelMDE, not acted on
  MDError opened = MDSesOpen(host->c_str(), user->c_str(), pass->c_str(), sesevent.get(), &sesid,
                             &sessionFlag, static_cast<std::uint32_t>(Port));
  // ZelMDE may keep reading these; the previous ones are released only now
  // that the new ones have been handed over.
  sessionHost = std::move(host);
  sessionUser = std::move(user);
  sessionPass = std::move(pass);
  if (opened == MDE_FAILED) return false;
  SessId = sesid;

  // Not tested: a failure leaves whatever the id variable holds.
  std::uint32_t objid = 0;
  MDBCliObjNew(SessId, onObjAbort, objectevent.get(), 0, &objid, 0);
  ObjId = objid;

  std::uint32_t evnid = 0;
  if (MDVCliObjNew(SessId, onObjAbort, objEventCliEvn.get(), 0, &evnid, 0) == MDE_FAILED) {
    return false;  // the session and its database client object stay open
  }
  ObjEvn = evnid;
  IsConnect = true;
  return true;
}

void ORVELNet::CloseSession() { MDESesClose(SessId); }

}  // namespace ORVELNetLib
