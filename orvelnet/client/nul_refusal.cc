#include "orvelnet/client/nul_refusal.h"

#include <string>

#include "orvelnet/client/orvel_net.h"
#include "orvelnet/host/manager_server_helper.h"

namespace ORVELNetLib::client_detail {

void ReportNulRefused(std::uint32_t objid, std::u16string_view operation,
                      std::u16string_view what) {
  std::u16string text(operation);
  text += u": ";
  text += what;
  text += u" holds a NUL character; nothing was sent";
  ORVELBase::ManagerServerHelper::ErrorServer(objid, ORVELNet::kErrTextHoldsNul, text);
}

}  // namespace ORVELNetLib::client_detail
