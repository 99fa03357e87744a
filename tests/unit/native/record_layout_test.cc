// ZelMDE's records as bytes: values written at the documented offsets, in
// little-endian order, read back through our declarations. The pointer-free
// offsets hold on every target; the rest only where pointers are 4 bytes
// (the 32-bit Windows build, run under wine).
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "orvelnet/native/zelmde.h"

namespace {

// Tells whether pointers have the width the pointer-bearing records were laid out for. It is
// tested at run time with GTEST_SKIP, so the skipped bodies still have to compile where pointers
// are 8 bytes.
constexpr bool kFourBytePointers = sizeof(void*) == 4;

// Shifts the bytes out of the value, so the result does not depend on the host's byte order.
// Negative values are sign-extended first and then cut to the type's width: a 32-bit -3 is stored
// as FD FF FF FF. Nothing is bounds-checked, so offset plus the integer's size must fit in the
// vector.
template <typename Integer>
void PutLittleEndian(std::vector<unsigned char>& bytes, std::size_t offset, Integer value) {
  auto bits = static_cast<std::uint64_t>(value);
  for (std::size_t i = 0; i < sizeof(Integer); ++i) bytes[offset + i] = (bits >> (8 * i)) & 0xff;
}

// Copies sizeof(Record) bytes out of the vector, which must hold at least that many. Copying
// instead of casting the buffer avoids any question of alignment or aliasing.
template <typename Record>
Record FromBytes(const std::vector<unsigned char>& bytes) {
  Record record;
  static_assert(std::is_trivially_copyable_v<Record>);
  std::memcpy(&record, bytes.data(), sizeof record);
  return record;
}

TEST(RecordLayoutTest, ArrayFieldCountAndDescriptorAtTheirOffsets) {
  // The 0xAA filler makes a count read from a wholly wrong offset come out as -1431655766, not as
  // a plausible zero.
  std::vector<unsigned char> array(sizeof(MDArray), 0xAA);
  PutLittleEndian<std::int32_t>(array, 68, -3);
  EXPECT_EQ(FromBytes<MDArray>(array).Type.FldCount, -3);
  EXPECT_EQ(sizeof(MDArray), 132u);

  std::vector<unsigned char> field(sizeof(MDRField), 0);
  const std::string name(87, 'N');  // the longest name that keeps its NUL
  std::memcpy(field.data(), name.data(), name.size());
  // Four different bytes, stored as 0D 0C 0B 0A, so a shifted or reversed read cannot match by
  // chance.
  PutLittleEndian<std::int32_t>(field, 88, 0x0A0B0C0D);
  MDRField descriptor = FromBytes<MDRField>(field);
  EXPECT_EQ(std::string(descriptor.Name), name);
  EXPECT_EQ(descriptor.TypeId, 0x0A0B0C0D);
  EXPECT_EQ(sizeof(MDRField), 92u);
  EXPECT_EQ(sizeof(MDRData), 24u);
}

TEST(RecordLayoutTest, FieldValueRecordHeaderAndNumericValues) {
  std::vector<unsigned char> bytes(sizeof(MDRFieldVal), 0);
  // Six bytes: the five letters and their NUL.
  std::memcpy(bytes.data(), "FIELD", 6);
  PutLittleEndian<std::int32_t>(bytes, 64, -1);
  PutLittleEndian<std::int32_t>(bytes, 68, 12);
  MDRFieldVal header = FromBytes<MDRFieldVal>(bytes);
  EXPECT_STREQ(header.Name, "FIELD");
  EXPECT_EQ(header.NullInd, -1);
  EXPECT_EQ(header.TypeId, 12);

  // The values all start at offset 72, so each write replaces the previous one. vBool must give
  // back 0xFE unchanged, which a type that folds nonzero bytes to 1 would not.
  PutLittleEndian<std::uint8_t>(bytes, 72, 0xFE);
  EXPECT_EQ(FromBytes<MDRFieldVal>(bytes).Value.vByte, 0xFE);
  EXPECT_EQ(FromBytes<MDRFieldVal>(bytes).Value.vBool, 0xFE);
  PutLittleEndian<std::int16_t>(bytes, 72, -2);
  EXPECT_EQ(FromBytes<MDRFieldVal>(bytes).Value.vSmall, -2);
  PutLittleEndian<std::int32_t>(bytes, 72, -123456789);
  EXPECT_EQ(FromBytes<MDRFieldVal>(bytes).Value.vInt, -123456789);
  // The float goes in as its bit pattern, because PutLittleEndian casts to an integer and would
  // turn 1.5 into 1.
  float single = 1.5f;
  std::uint32_t singleBits;
  std::memcpy(&singleBits, &single, 4);
  PutLittleEndian(bytes, 72, singleBits);
  EXPECT_EQ(FromBytes<MDRFieldVal>(bytes).Value.vFloat, 1.5f);
  double wide = -2.25e300;
  std::uint64_t wideBits;
  std::memcpy(&wideBits, &wide, 8);
  PutLittleEndian(bytes, 72, wideBits);
  EXPECT_EQ(FromBytes<MDRFieldVal>(bytes).Value.vDouble, -2.25e300);
}

TEST(RecordLayoutTest, FieldValueTextPointerAndNullFlagOnFourBytePointers) {
  if (!kFourBytePointers) GTEST_SKIP() << "pointers are wider than ZelMDE's here";
  static const char kText[] = "value";
  std::vector<unsigned char> records(2 * 88, 0);
  // The second record of an array starts 88 bytes after the first.
  PutLittleEndian<std::uint32_t>(records, 88 + 72, 5);
  // The pointer's own value is stored, at byte 164 of the buffer. The narrowing cast loses nothing
  // here because the test is skipped for wider pointers.
  PutLittleEndian(records, 88 + 76,
                  static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(kText)));
  PutLittleEndian<std::uint8_t>(records, 88 + 80, 1);
  // Asserted before the copy below: a larger record would make memcpy read past the 176 bytes.
  ASSERT_EQ(sizeof(MDRFieldVal), 88u);
  MDRFieldVal second;
  std::memcpy(&second, records.data() + 88, sizeof second);
  // Compares addresses, not characters, so the pointer itself must have survived.
  EXPECT_EQ(second.Value.vText.Text, kText);
  EXPECT_EQ(second.NullFlag, 1);
}

TEST(RecordLayoutTest, HandlerTableSlotsAtFourByteSteps) {
  if (!kFourBytePointers) GTEST_SKIP() << "pointers are wider than ZelMDE's here";
  // Distinct fake addresses per slot; only compared, never called.
  auto slotValue = [](std::uint32_t slot) { return 0x10000000u + 0x100u * slot; };
  // Gives every 4-byte slot a value derived from its index, so two swapped handlers are noticed:
  // slot 2, at offset 8, holds 0x10000200.
  auto fill = [&](std::size_t size) {
    std::vector<unsigned char> bytes(size, 0);
    for (std::uint32_t slot = 0; slot * 4 < size; ++slot) {
      PutLittleEndian(bytes, slot * 4, slotValue(slot));
    }
    return bytes;
  };
  // Takes the bits of a function pointer by copying them; the fixed 4 bytes are the whole pointer
  // only because of the skip above.
  auto address = [](auto function) {
    std::uint32_t bits;
    std::memcpy(&bits, &function, 4);
    return bits;
  };
  SesCliEvent ses = FromBytes<SesCliEvent>(fill(12));
  EXPECT_EQ(address(ses.onSesClose), slotValue(0));
  EXPECT_EQ(address(ses.onSesAbort), slotValue(1));
  EXPECT_EQ(address(ses.onSesUser), slotValue(2));
  MDBCliEvent db = FromBytes<MDBCliEvent>(fill(32));
  EXPECT_EQ(address(db.onBlockBeg), slotValue(0));
  EXPECT_EQ(address(db.onBlockEnd), slotValue(1));
  EXPECT_EQ(address(db.onValRow), slotValue(2));
  EXPECT_EQ(address(db.onError), slotValue(3));
  EXPECT_EQ(address(db.onProcBeg), slotValue(4));
  EXPECT_EQ(address(db.onProcEnd), slotValue(5));
  EXPECT_EQ(address(db.onSqlBeg), slotValue(6));
  EXPECT_EQ(address(db.onSqlEnd), slotValue(7));
  MDVCliEvent evn = FromBytes<MDVCliEvent>(fill(4));
  EXPECT_EQ(address(evn.onEvnCliEvn), slotValue(0));
}

}  // namespace
