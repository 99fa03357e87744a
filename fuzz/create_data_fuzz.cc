// CreateData over T_CALC answers of any shape (see array_input.h) and any
// record number.
//
// Checks: the one result array is created and destroyed (none left alive),
// nothing is thrown, and the text is the second field's text of record
// `indexrec` up to its first NUL when that record exists and the field's
// text length is not 0, else the empty text (a record number outside the
// records and a result with fewer than two fields give the empty text too).

#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <variant>

#include "fuzz/array_input.h"
#include "fuzz/fuzz_check.h"
#include "orvelnet/client/orvel_net.h"
#include "stand-ins/zelmde-fake/zelmde_fake.h"

namespace {

// A record number: mostly near the records, sometimes anything.
std::int32_t ConsumeRecordNumber(FuzzedDataProvider& input, std::size_t records) {
  if (input.ConsumeIntegral<std::uint8_t>() < 200) {
    return input.ConsumeIntegralInRange<std::int32_t>(-2, static_cast<std::int32_t>(records) + 2);
  }
  return input.ConsumeIntegral<std::int32_t>();
}

std::u16string Expected(const zelmde_fake::ArrayContents& contents, std::int32_t indexrec) {
  if (contents.fields.size() < 2 || indexrec < 0 ||
      static_cast<std::size_t>(indexrec) >= contents.records.size()) {
    return {};
  }
  const auto* text =
      std::get_if<zelmde_fake::Text>(&contents.records[static_cast<std::size_t>(indexrec)][1]);
  if (text == nullptr || orvelnet_fuzz::ReportedLength(*text) == 0) return {};
  return ORVELNetLib::FromAnsi(text->bytes.c_str());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  zelmde_fake::Fake& fake = zelmde_fake::Fake::Get();
  fake.Reset();
  fake.SetRecording(false);

  zelmde_fake::ArrayContents contents = orvelnet_fuzz::ConsumeArrayContents(input);
  const std::int32_t indexrec = ConsumeRecordNumber(input, contents.records.size());
  const std::u16string expected = Expected(contents, indexrec);
  fake.QueueArrayContents(std::move(contents));

  ORVELNetLib::ORVELNet client(1);
  const std::u16string text = client.CreateData(indexrec);
  FUZZ_CHECK(text == expected);
  FUZZ_CHECK(fake.ArraysCreated() == 1);
  FUZZ_CHECK(fake.ArraysDestroyed() == 1);
  FUZZ_CHECK(fake.LiveArrays() == 0);
  return 0;
}
