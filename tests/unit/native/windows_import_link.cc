// A host program of libORVELNet linked against the import library of the
// real ZelMDE.dll instead of a stand-in. It is built and never run (the DLL
// is not here): linking it, with every object file of the library pulled in,
// proves that ZelMDE.def exports each ZelMDE function the library calls.
#include "orvelnet/client/orvel_net.h"

int main() {
  ORVELNetLib::ORVELNet client(1);
  client.Host = u"server";
  client.UserName = u"user";
  client.UserPass = u"password";
  const bool open = client.CreateSession();
  if (open) client.CloseSession();
  client.Dispose();
  return open ? 0 : 1;
}
