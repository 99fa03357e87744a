// Turning the host records of delivered events into plain values.
//
// The library hands each field of an event to ORVEL.Base as the same
// EventCliEvn, refilled field by field. Its typeField 6 marks both a 64-bit
// float (in vDouble) and Unix seconds (in vLong), and members that a field
// does not write keep what an earlier field of the same event left. The
// decoder therefore remembers both members between the fields of one event:
// a field of kind 6 that changed vLong is a date-time, otherwise a number.
// (A date-time field that repeats the previous one's exact value, or one of
// 0 at the start of an event, shows as the number.)
//
// Threads: a decoder serves one stream of events at a time; the caller
// serialises Decode calls. Failure: std::bad_alloc only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "orvelnet/client/orvel_net.h"
#include "orvelnet/host/event_cli_evn.h"
#include "orvelnet/table/data_table.h"
#include "tools/orvel/time_text.h"

namespace orvel {

struct DeliveredField {
  std::string event;  // the event's name
  std::uint64_t objectId = 0;
  int index = 0;  // position within the event, from 0
  int count = 0;  // fields in the event
  std::string name;
  std::string type;              // bool, byte, small, int, float, double, datetime, text, none
  ORVELNetLib::CellValue value;  // monostate when the field is null
};

// One event as one line for a person: "ARCH #1  ID=101  DT=...  VAL=21.25",
// with the engine's event number when known: "ARCH #1 [event 17]  ID=...".
// A text with blanks, '=' or quotes is quoted.
std::string EventLine(const std::vector<DeliveredField>& fields, std::int64_t sequence,
                      std::optional<std::int64_t> number, const TimeStyle& style);

class FieldDecoder {
 public:
  // `client` converts Unix seconds into local date-times; it must outlive
  // the decoder.
  explicit FieldDecoder(const ORVELNetLib::ORVELNet& client) : client_(client) {}

  DeliveredField Decode(const ORVELBase::EventCliEvn& evn);

 private:
  const ORVELNetLib::ORVELNet& client_;
  std::int64_t lastLong_ = 0;
};

}  // namespace orvel
