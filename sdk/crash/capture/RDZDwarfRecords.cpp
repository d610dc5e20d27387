// DWARF call-frame records: the cursor readers, pointer decoding, and CIE and FDE parsing.
#include <cstring>

#include "sdk/crash/capture/RDZDwarfUnwind.h"
#include "sdk/crash/capture/RDZSDKLog.h"
#include "sdk/crash/capture/RDZUtilities.h"

namespace {

// The decoder's failure mark. Zero cannot serve, because an omitted pointer decodes to 0.
constexpr uintptr_t kInvalidAddress = ~static_cast<uintptr_t>(0);

// Tables of a damaged image may point anywhere: an unreadable value reads as 0, which ends the
// parse (a zero length, an invalid pointer) instead of faulting.
template <typename T> T readAndAdvance(uintptr_t* cursor) {
  T value{};
  // Clears whatever a failed read may have left. The cursor moves on below even then, so loops
  // bounded by an end address still finish.
  if (!RDZReadImageMemory(*cursor, &value, sizeof value)) value = T{};
  *cursor += sizeof value;
  return value;
}

}  // namespace

uint8_t RDZParseUint8AndAdvance(uintptr_t* cursor) { return readAndAdvance<uint8_t>(cursor); }
uint16_t RDZParseUint16AndAdvance(uintptr_t* cursor) { return readAndAdvance<uint16_t>(cursor); }
uint32_t RDZParseUint32AndAdvance(uintptr_t* cursor) { return readAndAdvance<uint32_t>(cursor); }
uint64_t RDZParseUint64AndAdvance(uintptr_t* cursor) { return readAndAdvance<uint64_t>(cursor); }

// Collects seven bits per byte, lowest first, until a byte without the high bit: 0x90 0x01 gives
// 0x10 + (1 << 7) = 144. The limit of eight bytes bounds the loop on damaged data.
uint64_t RDZParseULEB128AndAdvance(uintptr_t* cursor) {
  uint64_t result = 0;
  unsigned shift = 0;
  for (int i = 0; i < 8; ++i) {
    uint8_t byte = RDZParseUint8AndAdvance(cursor);
    result |= static_cast<uint64_t>(byte & 0x7F) << shift;
    shift += 7;
    if ((byte & 0x80) == 0) break;
  }
  return result;
}

int64_t RDZParseLEB128AndAdvance(uintptr_t* cursor) {
  uint64_t result = 0;
  unsigned shift = 0;
  uint8_t byte = 0;
  for (int i = 0; i < 8; ++i) {
    byte = RDZParseUint8AndAdvance(cursor);
    result |= static_cast<uint64_t>(byte & 0x7F) << shift;
    shift += 7;
    if ((byte & 0x80) == 0) break;
  }
  // Bit 0x40 of the last byte is the sign and is spread over the bits above. The single byte 0x78
  // gives 0x78 with all bits from 7 up set, which is -8.
  if (shift < 64 && (byte & 0x40) != 0) result |= ~static_cast<uint64_t>(0) << shift;
  return static_cast<int64_t>(result);
}

const char* RDZParseStringAndAdvance(uintptr_t* cursor) {
  // Static, so the returned pointer stays valid after the call.
  static const char kEmpty[] = "";
  const char* string = nullptr;
  // Augmentation strings are a few characters; a longer or unreadable one is taken as empty.
  if (!RDZReadString(*cursor, &string, 64) || string == nullptr || strnlen(string, 64) == 64) {
    *cursor += 1;
    return kEmpty;
  }
  *cursor += strlen(string) + 1;
  return string;
}

uint64_t RDZParseRecordLengthAndAdvance(uintptr_t* cursor) {
  uint64_t length = RDZParseUint32AndAdvance(cursor);
  // This value in the 32-bit field announces a 64-bit length behind it. The callers refuse a
  // length of 0, which is also what an unreadable field gives.
  if (length == 0xFFFFFFFF) length = RDZParseUint64AndAdvance(cursor);
  return length;
}

// Decodes one pointer: the low four bits of the encoding give its format, the next three what it
// is relative to, and the top bit an indirection. Failures return kInvalidAddress, which callers
// have to check for.
uintptr_t RDZParseAddressWithEncodingAndAdvance(uintptr_t* cursor, uint8_t encoding) {
  // 0xFF means that the pointer is omitted: nothing is read and the cursor stays.
  if (encoding == 0xFF) return 0;
  // Kept before the read moves the cursor, since relative pointers count from the field itself.
  uintptr_t fieldAddress = *cursor;
  uint64_t value = 0;
  switch (encoding & 0x0F) {
    case 0x00:
    case 0x04:
    case 0x0C: value = RDZParseUint64AndAdvance(cursor); break;
    case 0x01: value = RDZParseULEB128AndAdvance(cursor); break;
    case 0x02: value = RDZParseUint16AndAdvance(cursor); break;
    case 0x03: value = RDZParseUint32AndAdvance(cursor); break;
    case 0x09: value = static_cast<uint64_t>(RDZParseLEB128AndAdvance(cursor)); break;
    case 0x0A:
      // The narrow signed forms are widened with their sign, so that adding the field's address
      // can lead backwards.
      value = static_cast<uint64_t>(static_cast<int64_t>(static_cast<int16_t>(RDZParseUint16AndAdvance(cursor))));
      break;
    case 0x0B:
      value = static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(RDZParseUint32AndAdvance(cursor))));
      break;
    default: RDZSDKLogError("Unhandled: encoding 0x%02x", static_cast<uint32_t>(encoding)); return kInvalidAddress;
  }
  switch (encoding & 0x70) {
    case 0x00: break;
    // A field at 0x5000 holding the 32-bit signed value -16 gives 0x4FF0.
    case 0x10: value += fieldAddress; break;
    default:
      RDZSDKLogError("Unhandled: relative encoding 0x%02x", static_cast<uint32_t>(encoding));
      return kInvalidAddress;
  }
  // The value so far is the address of a slot that holds the real pointer. An empty or unreadable
  // slot counts as invalid.
  if ((encoding & 0x80) != 0) {
    uint64_t indirect = 0;
    if (!RDZReadMemory(static_cast<uintptr_t>(value), &indirect, sizeof indirect) || indirect == 0)
      return kInvalidAddress;
    value = indirect;
  }
  return static_cast<uintptr_t>(value);
}

// Fills cie from the record at address, ending with the range of its initial instructions. The
// structure is cleared first and filled along the way, so its contents count only when true is
// returned.
bool RDZDwarfParseCIERecord(RDZDwarfCIERecord* cie, uintptr_t address) {
  if (cie == nullptr || address < kRDZMinimumValidAddress) return false;
  memset(cie, 0, sizeof *cie);
  uintptr_t cursor = address;
  cie->length = RDZParseRecordLengthAndAdvance(&cursor);
  if (cie->length == 0) {
    RDZSDKLogError("Error: CIE length invalid");
    return false;
  }
  uintptr_t end = cursor + cie->length;
  if (RDZParseUint32AndAdvance(&cursor) != 0) RDZSDKLogError("Error: CIE flag not found");
  cie->version = RDZParseUint8AndAdvance(&cursor);
  bool versionOK = cie->version == 1 || cie->version == 3;
  if (!versionOK) RDZSDKLogError("Error: CIE version %u unsupported", static_cast<uint32_t>(cie->version));
  cie->pointerEncoding = 0;  // absolute unless "R" says otherwise
  // 0xFF stands for an omitted pointer until the augmentation names an encoding.
  cie->lsdaEncoding = 0xFF;
  cie->personalityEncoding = 0xFF;
  // The string's address in the image is kept as well: the FDE parser looks there for the leading
  // 'z'.
  cie->augmentation = cursor;
  const char* augmentation = RDZParseStringAndAdvance(&cursor);
  cie->codeAlignFactor = RDZParseULEB128AndAdvance(&cursor);
  cie->dataAlignFactor = RDZParseLEB128AndAdvance(&cursor);
  // The form of the next field depends on the version: a single byte in version 1, a ULEB128 in
  // version 3.
  if (!versionOK) return false;
  cie->returnAddressRegister =
      cie->version == 1 ? RDZParseUint8AndAdvance(&cursor) : RDZParseULEB128AndAdvance(&cursor);
  if (augmentation[0] != '\0') {
    // Only a leading 'z' provides the length of the augmentation data, which is needed to find the
    // instructions behind it.
    if (augmentation[0] != 'z') {
      RDZSDKLogError("Error: Unimplemented: augmentation string %s", augmentation);
      return false;
    }
    uint64_t dataLength = RDZParseULEB128AndAdvance(&cursor);
    uintptr_t dataEnd = cursor + dataLength;
    // Each letter takes its data in the order of the string. For "zPLR" that is the personality
    // encoding and pointer, then the LSDA encoding, then the pointer encoding; 'S' has no data.
    for (const char* c = augmentation + 1; *c != '\0'; ++c) {
      switch (*c) {
        case 'L': cie->lsdaEncoding = RDZParseUint8AndAdvance(&cursor); break;
        case 'P':
          cie->personalityEncoding = RDZParseUint8AndAdvance(&cursor);
          cie->personalityFunction = RDZParseAddressWithEncodingAndAdvance(&cursor, cie->personalityEncoding);
          if (cie->personalityFunction == kInvalidAddress) {
            RDZSDKLogError("Error: Found an invalid start address");
            return false;
          }
          break;
        case 'R': cie->pointerEncoding = RDZParseUint8AndAdvance(&cursor); break;
        case 'S': cie->signalFrame = true; break;
        default: RDZSDKLogError("Error: Unhandled augmentation string entry %c", static_cast<int>(*c)); return false;
      }
      if (cursor > dataEnd) return false;
    }
    // Skips data bytes that no letter used.
    cursor = dataEnd;
  }
  // Keeps the unsigned subtraction below from wrapping to a huge length.
  if (cursor > end) return false;
  cie->instructions.start = cursor;
  cie->instructions.length = end - cursor;
  return true;
}

// Parses an FDE together with the CIE it names. The CIE has to come first, because its pointer
// encoding and augmentation decide how the rest of the FDE is read.
bool RDZDwarfParseCFIFromFDERecord(RDZDwarfCFIRecord* record, uintptr_t fdeAddress) {
  if (record == nullptr || fdeAddress < kRDZMinimumValidAddress) return false;
  memset(record, 0, sizeof *record);
  RDZDwarfFDERecord& fde = record->fde;
  uintptr_t cursor = fdeAddress;
  fde.length = RDZParseRecordLengthAndAdvance(&cursor);
  if (fde.length == 0) {
    RDZSDKLogError("Error: FDE has zero length");
    return false;
  }
  uintptr_t end = cursor + fde.length;
  uintptr_t ciePointerField = cursor;
  fde.cieOffset = RDZParseUint32AndAdvance(&cursor);
  // A zero in this field marks a CIE, so the address does not lead to an FDE.
  if (fde.cieOffset == 0) {
    RDZSDKLogError("Error: CIE offset invalid");
    return false;
  }
  // The offset counts backwards from its own field: a field at 0x1204 holding 0x204 leads to the
  // CIE at 0x1000.
  if (!RDZDwarfParseCIERecord(&record->cie, ciePointerField - fde.cieOffset)) {
    RDZSDKLogError("Error: Unable to parse CIE record");
    return false;
  }
  if (record->cie.length == 0 || (record->cie.version != 1 && record->cie.version != 3)) {
    RDZSDKLogError("Error: CIE invalid");
    return false;
  }
  fde.startAddress = RDZParseAddressWithEncodingAndAdvance(&cursor, record->cie.pointerEncoding);
  if (fde.startAddress == kInvalidAddress || fde.startAddress == kInvalidAddress - 1) {
    RDZSDKLogError("Error: Found an invalid start address");
    return false;
  }
  // The range is a size, not an address, so only the format bits apply: encoding 0x1B is read as
  // 0x0B, without adding the field's address.
  fde.rangeSize = RDZParseAddressWithEncodingAndAdvance(&cursor, record->cie.pointerEncoding & 0x0F);
  if (fde.rangeSize == kInvalidAddress || fde.rangeSize == kInvalidAddress - 1) {
    RDZSDKLogError("Error: Found an invalid address range");
    return false;
  }
  const char* augmentation = reinterpret_cast<const char*>(record->cie.augmentation);
  // With 'z' the FDE carries a length-prefixed data block of its own, which is stepped over unread
  // to reach the instructions.
  if (augmentation[0] == 'z') {
    uint64_t skip = RDZParseULEB128AndAdvance(&cursor);
    cursor += skip;
  }
  if (cursor > end) return false;
  fde.instructions.start = cursor;
  fde.instructions.length = end - cursor;
  return true;
}
