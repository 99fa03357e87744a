// Construction and release of the client object.
#include "orvelnet/client/orvel_net.h"

#include "orvelnet/client/handlers.h"
#include "orvelnet/client/session_texts.h"

namespace ORVELNetLib {

ORVELNet::ORVELNet(std::int32_t sesmax) {
  // Construction goes on whatever ZelMDE reported; the status stays in err.
  InitMDE(sesmax);
  sesevent = std::make_unique<SesCliEvent>(SesCliEvent{onSesClose, onSesAbort, onSesUser});
  objectevent = std::make_unique<MDBCliEvent>(MDBCliEvent{
      onBlockBeg, onBlockEnd, onValRow, onError, onProcBeg, onProcEnd, onSqlBeg, onSqlEnd});
  objEventCliEvn = std::make_unique<MDVCliEvent>(MDVCliEvent{onEvnCliEvn});
}

ORVELNet::~ORVELNet() { Dispose(true); }

bool ORVELNet::InitMDE(std::int32_t sesmax) {
  err = MDEInit(static_cast<std::uint32_t>(sesmax));
  return err != MDE_FAILED;
}

void ORVELNet::Dispose() { Dispose(true); }

// The release steps free what ZelMDE was given (the tables and the session
// copies) and nothing else: the session
// is not closed and no public field changes. A second run finds nothing left
// to free, so Dispose() followed by destruction releases once.
void ORVELNet::Dispose(bool disposing) {
  if (!disposing) return;
  sesevent.reset();
  objectevent.reset();
  objEventCliEvn.reset();
  openSessionTexts.clear();
}

}  // namespace ORVELNetLib
