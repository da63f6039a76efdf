// Collecting and encoding the usage events of one upload.
#include "tv_upload_buffer.h"

#include <cstring>
#include <new>

namespace {

// Stores the low `bytes` bytes of `value`, lowest first, the same on any host; higher bytes are
// dropped.
void PutLE(uint8_t *at, uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) at[i] = static_cast<uint8_t>(value >> (8 * i));
}

int64_t VersionNumber(const AEAppInfo &a) {
  // Widened before the shift: a uint16_t promotes to int, which cannot hold 0x8000 << 16.
  const uint32_t high = static_cast<uint32_t>(a.version[3]) << 16 | a.version[2];
  const uint32_t low = static_cast<uint32_t>(a.version[1]) << 16 | a.version[0];
  return static_cast<int64_t>(static_cast<uint64_t>(high) << 32 | low);
}

template <int N>
void PushLE(AEBuffer *buffer, uint64_t value) {
  uint8_t bytes[N];
  PutLE(bytes, value, N);
  buffer->PushBuffer(bytes, N);
}

}  // namespace

bool AppInfoCompareLess(const AEAppInfo &a, const AEAppInfo &b) {
  if (a.product_id != b.product_id) return a.product_id < b.product_id;
  return VersionNumber(a) < VersionNumber(b);
}

AEBuffer::AEBuffer(size_t capacity) {
  if (!capacity) return;
  // A failed allocation leaves capacity and free space at 0, so every later push of one byte or
  // more returns 0.
  storage_.reset(new (std::nothrow) uint8_t[capacity]);
  if (storage_) capacity_ = free_ = capacity;
}

int AEBuffer::PushBuffer(const void *bytes, size_t count) {
  if (count > free_ || (!bytes && count)) return 0;
  if (count) std::memcpy(storage_.get() + Used(), bytes, count);
  free_ -= count;
  return 1;
}

// Marks `count` further bytes as used, on top of those already used, stopping at the capacity; it
// writes no bytes.
void AEBuffer::SetLength(size_t count) { free_ -= count < free_ ? count : free_; }

uint16_t InsertToVectorCell(COLLECT_CELL *list, const AEDataToServerEx &event) {
  // The 10 bytes are id 4, time 4 and length 2, so the longest data that fits is 65,525 bytes.
  const size_t size = static_cast<size_t>(event.length) + 10;
  if (!list || (!event.data && event.length) || size > 0xFFFF) return 0;
  AEDataToServerCell cell(size);
  PutLE(cell.data(), event.id, 4);
  PutLE(cell.data() + 4, event.time, 4);
  PutLE(cell.data() + 8, event.length, 2);
  if (event.length) std::memcpy(cell.data() + 10, event.data, event.length);
  list->cells.push_back(std::move(cell));
  return static_cast<uint16_t>(size);
}

uint16_t InsertToMapIDType(COLLECT_IDTYPE *types, const AEDataToServerEx &event) {
  if (!types) return 0;
  // Looked up before operator[] creates the entry, so that a refused event can take its empty
  // group away again.
  const bool is_new = types->types.find(event.type) == types->types.end();
  COLLECT_CELL &cells = types->types[event.type];
  const uint16_t size = InsertToVectorCell(&cells, event);
  if (!size) {
    if (is_new) types->types.erase(event.type);
    return 0;
  }
  // The group count covers the cells alone, while the return value adds the 6-byte group head for
  // a new type: a first 11-byte cell returns 17, a second of 10 bytes returns 10.
  cells.count = static_cast<uint16_t>(cells.count + size);
  return static_cast<uint16_t>(size + (is_new ? 6 : 0));
}

void InsertToMapAppData(COLLECT_APPDATA *collection, const AEDataToServerEx &event, const AEAppInfo &app) {
  if (!collection) return;
  const uint32_t cell = static_cast<uint32_t>(event.length) + 10;
  const auto found = collection->apps.find(app);
  const bool is_new = found == collection->apps.end();
  uint32_t group = 0, block = 0;
  bool new_type = true;
  if (!is_new) {
    block = found->second.count;
    if (const auto t = found->second.types.find(event.type); t != found->second.types.end()) {
      group = t->second.count;
      new_type = false;
    }
  }
  // A new type adds its id (4) and group count (2); a new application adds 14 for product id, four
  // version words and block count. The sums are 32-bit and checked before anything is inserted, so
  // a refused event changes only the flag.
  const uint32_t block_add = cell + (new_type ? 6 : 0);
  // Counts are 16-bit: one that would pass 0xFFFF makes the collection unusable.
  if (cell > 0xFFFF || group + cell > 0xFFFF || block + block_add > 0xFFFF ||
      collection->total + block_add + (is_new ? 14u : 0u) > 0xFFFF) {
    collection->wrapped = true;
    return;
  }
  COLLECT_IDTYPE &types = collection->apps[app];
  const uint16_t added = InsertToMapIDType(&types, event);
  if (!added) {
    if (is_new) collection->apps.erase(app);
    return;
  }
  types.count = static_cast<uint16_t>(types.count + added);
  collection->total = static_cast<uint16_t>(collection->total + added + (is_new ? 14 : 0));
}

int AddBufferFromCollectAppData(COLLECT_APPDATA *collection, AEBuffer *buffer) {
  if (!collection || !buffer) return 0;
  // Read before the reset below, which clears the flag.
  const bool wrapped = collection->wrapped;
  if (!wrapped) {
    for (auto &[app, types] : collection->apps) {
      if (!types.count) continue;
      // Each piece is tested by itself, so a smaller one can follow one that was left out. The
      // full encoding needs `total` free bytes.
      if (buffer->Free() >= 12) {
        PushLE<4>(buffer, app.product_id);
        for (uint16_t word : app.version) PushLE<2>(buffer, word);
      }
      if (buffer->Free() >= 2) PushLE<2>(buffer, types.count);
      for (auto &[type, cells] : types.types) {
        if (!cells.count) continue;
        if (buffer->Free() >= 4) PushLE<4>(buffer, type);
        if (buffer->Free() >= 2) PushLE<2>(buffer, cells.count);
        for (const AEDataToServerCell &cell : cells.cells) buffer->PushBuffer(cell.data(), cell.size());
      }
    }
  }
  *collection = COLLECT_APPDATA{};
  return wrapped ? 0 : 1;
}
