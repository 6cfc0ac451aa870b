/*
 * Packs a port's settings into a fixed block and unpacks them; both directions must use the same
 * offsets, or stored records load into the wrong fields.
 */
#include "store/port_record.h"

#include "platform/le32.h"

namespace qor::store {
namespace {

void Put(PortRecord::Bytes& b, int offset, std::int32_t v) { StoreLe32(b.data() + offset, v); }

std::int32_t Get(const PortRecord::Bytes& b, int offset) { return LoadLe32(b.data() + offset); }

}  // namespace

PortRecord::Bytes PortRecord::Encode() const {
  Bytes b{};
  Put(b, 0, camera);
  Put(b, 4, table);
  Put(b, 8, baud);
  Put(b, 12, dataBits);
  Put(b, 16, parity);
  Put(b, 20, stopBits);
  Put(b, 24, overlayCorner);
  return b;
}

PortRecord PortRecord::Decode(const Bytes& b) {
  // Values fill the members by position, so their declaration order matters here.
  return PortRecord{Get(b, 0), Get(b, 4), Get(b, 8), Get(b, 12), Get(b, 16), Get(b, 20), Get(b, 24)};
}

}  // namespace qor::store
