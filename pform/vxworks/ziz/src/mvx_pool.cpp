// Segments carved front to back into pools of fixed-size blocks.
//
// Pool memory: the pool block (56 bytes), then per block a guard word, one
// unused word and the payload, then one final guard word. Guards are stored
// big-endian so that the byte right after a payload is always the fixed
// 0x10 of the next guard.
#include "mvx_internal.h"

#include <cstring>
#include <memory>

namespace {

// Cuts memory supplied by the caller into pieces from front to back and keeps pools of fixed-size
// blocks in them. XsegCreate takes a segment slot from mvx_env; XpCreate then gets room through
// mx_kAlloc, builds a pool there and links it to the segment. XpBalloc and XpBfree move blocks off
// and onto a free list whose links lie in the free payloads, and test guard words on the way to
// catch overruns and double frees. The other calls find segments and pools by name or handle.
// Carving and list changes run under intLock.
constexpr uint32_t kBlockHead = 8; // guard word + unused word

// Masks out the 7-bit use count and the 0x100 state bit, so the guard of a free block and that of
// a used one both pass.
bool isGuard(uint32_t w) { return (w & 0xFFFFFE80U) == MVX_GUARD_FREE; }
bool isFreeGuard(uint32_t w) { return (w & 0xFFFFFF80U) == MVX_GUARD_FREE; }
bool isUsedGuard(uint32_t w) { return (w & 0xFFFFFF80U) == MVX_GUARD_USED; }

// Distance from one guard word to the next: a pool of 16-byte blocks steps by 24.
uint32_t stride(const MvxPcb* p) { return p->size + kBlockHead; }

// A payload address of this pool, or false.
bool isPayload(const MvxPcb* p, const uint8_t* payload) {
  if (p->count == 0) {
    return false;
  }
  const uintptr_t first = reinterpret_cast<uintptr_t>(p->first) + kBlockHead;
  const uintptr_t last = reinterpret_cast<uintptr_t>(p->last) + kBlockHead;
  const uintptr_t a = reinterpret_cast<uintptr_t>(payload);
  // The remainder test refuses addresses inside a block. With 16-byte blocks, first + 24 is the
  // second payload, while first + 8 is refused.
  return a >= first && a <= last && (a - first) % stride(p) == 0;
}

// The link is copied with memcpy because the payload is raw bytes, not a pointer object. It
// occupies the start of a block only while that block is free.
uint8_t* freeLink(const uint8_t* payload) {
  uint8_t* next = nullptr;
  std::memcpy(&next, payload, sizeof next);
  return next;
}

void setFreeLink(uint8_t* payload, uint8_t* next) { std::memcpy(payload, &next, sizeof next); }

MvxSeg* segByName(const char* name) {
  if (mvx_env.segments == nullptr) {
    return nullptr;
  }
  for (uint32_t i = 0; i < mvx_env.limits->segments; ++i) {
    MvxSeg* s = &mvx_env.segments[i];
    // An empty name matches nothing, since mx_memcmp gives 0 for it, so unnamed segments never
    // clash in XsegCreate.
    if (s->inUse != 0 && mx_memcmp(s->name, name) != 0) {
      return s;
    }
  }
  return nullptr;
}

} // namespace

// ---- small helpers ------------------------------------------------------------

uint32_t mx_strlen(const char* text) {
  return text != nullptr ? static_cast<uint32_t>(std::strlen(text)) : 0;
}

void mx_memset(void* address, int value, uint32_t count) {
  if (address != nullptr) {
    std::memset(address, value, count);
  }
}

// Gives 1 for a match and 0 otherwise, the reverse of memcmp. A null or empty string on either
// side counts as no match.
uint32_t mx_memcmp(const char* a, const char* b) {
  if (a == nullptr || b == nullptr || a[0] == '\0' || b[0] == '\0') {
    return 0;
  }
  return mx_mcmp(a, b) ? 1 : 0;
}

void* mx_kAlloc(uint32_t bytes, uint32_t segment) {
  MvxSeg* s = mvxSegBlock(segment);
  // Above 0xFFFFFFF8 the rounding below would wrap to 0 and a huge request would seem to fit.
  if (s == nullptr || bytes == 0 || bytes > 0xFFFFFFF8U) {
    return nullptr;
  }
  const uint32_t want = (bytes + 7U) & ~7U;
  void* out = nullptr;
  const int key = intLock();
  const uintptr_t at = reinterpret_cast<uintptr_t>(s->nextAddr);
  const uintptr_t aligned = (at + 7U) & ~static_cast<uintptr_t>(7U);
  const uintptr_t pad = aligned - at;
  // The pad is tested first so that the subtraction cannot wrap. If nextAddr ends in 5 and 10
  // bytes are asked for, the pad is 3, want is 16 and remaining drops by 19.
  if (pad <= s->remaining && s->remaining - pad >= want) {
    out = reinterpret_cast<void*>(aligned);
    s->nextAddr = reinterpret_cast<uint8_t*>(aligned + want);
    s->remaining -= static_cast<uint32_t>(pad) + want;
  }
  intUnlock(key);
  return out;
}

// ---- segments ---------------------------------------------------------------------

uint32_t XsegCreate(const char* name, void* base, uint32_t size, uint32_t* segment) {
  if (segment != nullptr) {
    *segment = 0;
  }
  if (segment == nullptr || name == nullptr) {
    return MVX_MISUSE;
  }
  if (base == nullptr && size != 0) {
    return MVX_BAD_SEG; // no memory behind it
  }
  if (segByName(name) != nullptr) {
    return MVX_SEG_EXISTS;
  }
  MvxSeg* s = nullptr;
  const int key = intLock();
  // The slot is unlinked and marked in use in one locked step, so two callers cannot take the same
  // one.
  if (mvx_env.limits != nullptr && mvx_env.freeSegments != nullptr) {
    s = mvx_env.freeSegments;
    mvx_env.freeSegments = s->nextFree;
    s->nextFree = nullptr;
    s->inUse = 1;
  }
  intUnlock(key);
  if (s == nullptr) {
    return MVX_NO_SEG_SLOT;
  }
  mvxCopyName(s->name, name);
  s->base = static_cast<uint8_t*>(base);
  s->size = size;
  s->remaining = size;
  s->nextAddr = s->base;
  s->firstPool = nullptr;
  s->pools = 0;
  *segment = mvxHandle(s);
  return MVX_OK;
}

uint32_t XsegIdentify(const char* name, uint32_t* segment) {
  if (segment == nullptr) {
    return MVX_MISUSE;
  }
  const MvxSeg* s = segByName(name);
  *segment = mvxHandle(s);
  return s != nullptr ? MVX_OK : MVX_NO_NAME;
}

// The buffer needs 5 bytes: four name characters and the NUL.
uint32_t XseggetName(uint32_t segment, char* buffer) {
  if (buffer == nullptr) {
    return MVX_NO_BUFFER;
  }
  const MvxSeg* s = mvxSegBlock(segment);
  if (s == nullptr) {
    return MVX_BAD_SEG;
  }
  std::memcpy(buffer, s->name, 4);
  buffer[4] = '\0';
  return MVX_OK;
}

// ---- pools --------------------------------------------------------------------------

MvxPcb* mvxPoolBlock(uint32_t pool) {
  if (pool == 0 || mvx_env.segments == nullptr) {
    return nullptr;
  }
  for (uint32_t i = 0; i < mvx_env.limits->segments; ++i) {
    const MvxSeg* s = &mvx_env.segments[i];
    if (s->inUse == 0) {
      continue;
    }
    for (MvxPcb* p = s->firstPool; p != nullptr; p = p->next) {
      if (mvxHandle(p) == pool) {
        return p;
      }
    }
  }
  return nullptr;
}

uint32_t XpCreate(const char* name, uint32_t count, uint32_t size, uint32_t segment,
                  uint32_t ownerMode, uint32_t owner, uint32_t* pool) {
  if (pool != nullptr) {
    *pool = 0;
  }
  MvxSeg* s = mvxSegBlock(segment);
  if (s == nullptr) {
    return MVX_BAD_SEG;
  }
  if (pool == nullptr) {
    return MVX_MISUSE;
  }
  // Sizes round up to 8, with 8 as the minimum, which leaves room for the free link. For 3 blocks
  // of 10 bytes the block size is 16 and the total 3 * 24 + 64 = 136: 56 for the pool block, 72
  // for the blocks, 4 for the final guard and 4 spare.
  const uint64_t blockSize = (static_cast<uint64_t>(size < 4 ? 4 : size) + 7U) & ~7ULL;
  const uint64_t bytes = static_cast<uint64_t>(count) * (blockSize + kBlockHead) + 64U;
  if (bytes > 0xFFFFFFF8ULL) {
    return MVX_NO_BLOCK;
  }
  auto* mem = static_cast<uint8_t*>(mx_kAlloc(static_cast<uint32_t>(bytes), segment));
  if (mem == nullptr) {
    return MVX_NO_BLOCK;
  }
  MvxPcb* p = std::construct_at(reinterpret_cast<MvxPcb*>(mem));
  mvxCopyName(p->name, name);
  // Mode 1 with owner 0 makes the creating task the owner. XpBalloc then refuses other tasks,
  // while XpBfree does not look at the owner.
  if (ownerMode == 1) {
    p->owner = owner != 0 ? owner : mvxHandle(mvxSelf());
  }
  p->count = count;
  p->size = static_cast<uint32_t>(blockSize);
  p->first = mem + MVX_PCB_BYTES;
  p->segment = s;
  const uint32_t step = stride(p);
  // Links the blocks in address order, so the first allocations come from the front.
  for (uint32_t i = 0; i < count; ++i) {
    uint8_t* blk = p->first + static_cast<size_t>(i) * step;
    mvxPutBe32(blk, MVX_GUARD_FREE);
    std::memset(blk + 4, 0, 4);
    setFreeLink(blk + kBlockHead, i + 1 < count ? blk + step + kBlockHead : nullptr);
  }
  // The last block needs this guard too, because XpBfree reads the word after the payload
  // whichever block it is given.
  mvxPutBe32(p->first + static_cast<size_t>(count) * step, MVX_GUARD_FREE);
  p->last = count > 0 ? p->first + static_cast<size_t>(count - 1) * step : p->first;
  p->freeHead = count > 0 ? p->first + kBlockHead : nullptr;
  p->freeCount = count;
  // The pool is linked once it is fully built, with its own next set first, so a walk of the list
  // meets no half-made pool.
  const int key = intLock();
  p->next = s->firstPool;
  s->firstPool = p;
  ++s->pools;
  intUnlock(key);
  *pool = mvxHandle(p);
  return MVX_OK;
}

uint32_t XpBalloc(uint32_t pool, void** block) {
  if (block != nullptr) {
    *block = nullptr;
  }
  MvxPcb* p = mvxPoolBlock(pool);
  if (p == nullptr) {
    return MVX_BAD_SEG;
  }
  if (block == nullptr) {
    return MVX_MISUSE;
  }
  if (p->owner != 0 && p->owner != mvxHandle(mvxSelf())) {
    return MVX_NOT_OWNER;
  }
  bool damaged = false;
  const int key = intLock();
  uint8_t* payload = p->freeHead;
  if (payload != nullptr) {
    uint8_t* next = freeLink(payload);
    // A writer that kept using a freed block overwrites this link. The rest of the list is then
    // dropped, and later calls find no block until some are freed.
    if (next != nullptr && !isPayload(p, next)) {
      // a free block was written to: its link is not to be followed
      next = nullptr;
      damaged = true;
    }
    p->freeHead = next;
    --p->freeCount;
  }
  intUnlock(key);
  if (payload == nullptr) {
    return MVX_NO_BLOCK;
  }
  // The block is already off the list here, so its guard can be checked and rewritten without the
  // lock.
  const uint32_t guard = mvxGetBe32(payload - kBlockHead);
  if (damaged || !isFreeGuard(guard)) {
    XfatalError(MVX_BAD_GUARD);
    return MVX_BAD_GUARD;
  }
  // The use count wraps within its 7 bits: 127 is followed by 0 and never spills into the state
  // bit.
  const uint32_t uses = ((guard & 0x7FU) + 1U) & 0x7FU;
  mvxPutBe32(payload - kBlockHead, MVX_GUARD_USED | uses);
  *block = payload;
  return MVX_OK;
}

uint32_t XpBfree(uint32_t pool, void* payload) {
  MvxPcb* p = mvxPoolBlock(pool);
  if (p == nullptr) {
    return MVX_BAD_SEG;
  }
  auto* pl = static_cast<uint8_t*>(payload);
  // Must come first: the guard reads below are only meaningful at a real payload address.
  if (!isPayload(p, pl)) {
    return MVX_OUTSIDE_POOL;
  }
  // With 16-byte blocks, payload + 16 is the guard of the next block or the final guard. The
  // neighbour may be free or used, hence isGuard.
  if (!isGuard(mvxGetBe32(pl + p->size))) {
    XfatalError(MVX_BAD_GUARD); // the payload was overrun
    return MVX_BAD_GUARD;
  }
  const uint32_t guard = mvxGetBe32(pl - kBlockHead);
  if (isFreeGuard(guard)) {
    XfatalError(MVX_DOUBLE_FREE);
    return MVX_DOUBLE_FREE;
  }
  if (!isUsedGuard(guard)) {
    XfatalError(MVX_BAD_GUARD);
    return MVX_BAD_GUARD;
  }
  const int key = intLock();
  // Clearing 0x100 marks the block free and keeps its use count for the next XpBalloc.
  mvxPutBe32(pl - kBlockHead, guard & ~0x100U);
  // Overwrites the start of the payload. The block goes to the head, so it is the next one handed
  // out.
  setFreeLink(pl, p->freeHead);
  p->freeHead = pl;
  ++p->freeCount;
  intUnlock(key);
  return MVX_OK;
}

uint32_t XpIdentify(const char* name, uint32_t segment, uint32_t* pool) {
  if (pool != nullptr) {
    *pool = 0;
  }
  const MvxSeg* s = mvxSegBlock(segment);
  if (s == nullptr) {
    return MVX_BAD_SEG;
  }
  // New pools are put at the head, so among equal names the newest is found.
  for (const MvxPcb* p = s->firstPool; p != nullptr; p = p->next) {
    if (mx_memcmp(p->name, name) != 0) {
      if (pool != nullptr) {
        *pool = mvxHandle(p);
      }
      return MVX_OK;
    }
  }
  return MVX_NO_NAME;
}

uint32_t XpgetName(uint32_t segment, uint32_t pool, char* buffer) {
  if (buffer == nullptr) {
    return MVX_NO_BUFFER;
  }
  const MvxSeg* s = mvxSegBlock(segment);
  if (s == nullptr) {
    return MVX_BAD_SEG;
  }
  for (const MvxPcb* p = s->firstPool; p != nullptr; p = p->next) {
    if (mvxHandle(p) == pool) {
      std::memcpy(buffer, p->name, 4);
      buffer[4] = '\0';
      return MVX_OK;
    }
  }
  return MVX_POOL_NOT_IN_SEG;
}

uint32_t XpInquiry(uint32_t pool, uint32_t* freeBlocks) {
  const MvxPcb* p = mvxPoolBlock(pool);
  if (p == nullptr) {
    return MVX_BAD_SEG;
  }
  if (freeBlocks != nullptr) {
    *freeBlocks = p->freeCount;
  }
  return MVX_OK;
}

// Reports the rounded size: a pool created with 10 gives 16.
uint32_t XpSizeInquiry(uint32_t pool, uint32_t* size) {
  const MvxPcb* p = mvxPoolBlock(pool);
  if (p == nullptr) {
    return MVX_BAD_SEG;
  }
  if (size != nullptr) {
    *size = p->size;
  }
  return MVX_OK;
}
