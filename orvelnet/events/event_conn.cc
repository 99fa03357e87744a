// ORVELNet::EventConn: connects the event client object to a server event.

#include <string_view>

#include "orvelnet/client/nul_refusal.h"
#include "orvelnet/client/orvel_net.h"
#include "orvelnet/native/block.h"
#include "orvelnet/native/zelmde.h"
#include "orvelnet/text/ansi.h"

namespace ORVELNetLib {

void ORVELNet::EventConn(std::u16string_view Evn, std::u16string_view Prm) {
  // A name or parameter text cut at a NUL would subscribe to something else:
  // no block at all.
  if (!client_detail::CrossesWhole(Evn)) {
    client_detail::ReportNulRefused(ObjEvn, u"EventConn", u"Evn");
    return;
  }
  if (!client_detail::CrossesWhole(Prm)) {
    client_detail::ReportNulRefused(ObjEvn, u"EventConn", u"Prm");
    return;
  }
  // Both copies are made before the block begins, so that an allocation
  // failure opens no block, and are declared before it so that they outlive
  // its end, since ZelMDE may keep the pointers until then. An empty text is
  // a lone NUL, never null.
  const AnsiCopy event(Evn);
  const AnsiCopy parameter(Prm);
  const native_detail::Block block(native_detail::ClientObject::Event, ObjEvn,
                                   native_detail::kEventBlock);
  mMDVCliConn(ObjEvn, event.c_str(), parameter.c_str());
}

}  // namespace ORVELNetLib
