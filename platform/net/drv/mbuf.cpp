// Frame buffer pools: fixed arrays allocated once, free lists, no locks (the
// single CPU runs one task at a time and interrupt routines do not touch
// pools).
#include "net/drv/mbuf.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

// Stock of equal-sized clusters cut from one block of memory. A cluster carries no mark of its
// own: it is free exactly when its address is in the free vector, which works as a stack.
struct CL_POOL {
  NET_POOL* owner;
  int clSize;
  std::vector<char*> free; // clusters not in use
  std::unique_ptr<char[]> area;
  int count;
};

// Owns the three arrays. Blocks are never allocated or released singly; they move between their
// free list and the callers, and the counts let netPoolDelete see whether any are still out.
struct NET_POOL {
  std::unique_ptr<M_BLK[]> mBlks;
  std::unique_ptr<CL_BLK[]> clBlks;
  int mBlkCount = 0;
  int clBlkCount = 0;
  M_BLK* freeM = nullptr;
  CL_BLK* freeC = nullptr;
  int freeMCount = 0;
  int freeCCount = 0;
  CL_POOL cl{};
};

namespace {

// True only for the start of a cluster in this area. With clusters of 2048 bytes, offset 4096
// passes, while 4098 fails the remainder test and so cannot enter the free stack.
bool ownsCluster(const CL_POOL& cl, const char* p) {
  const char* base = cl.area.get();
  if (p < base || p >= base + static_cast<ptrdiff_t>(cl.count) * cl.clSize) {
    return false;
  }
  return (p - base) % cl.clSize == 0;
}

} // namespace

// All or nothing: a count or size of zero or less, or a failed array allocation, gives nullptr and
// leaves nothing behind.
NET_POOL_ID netPoolCreate(int mBlkCount, int clBlkCount, int clusterCount, int clusterSize) {
  if (mBlkCount <= 0 || clBlkCount <= 0 || clusterCount <= 0 || clusterSize <= 0) {
    return nullptr;
  }
  auto* p = new (std::nothrow) NET_POOL;
  if (p == nullptr) {
    return nullptr;
  }
  p->mBlks.reset(new (std::nothrow) M_BLK[static_cast<size_t>(mBlkCount)]());
  p->clBlks.reset(new (std::nothrow) CL_BLK[static_cast<size_t>(clBlkCount)]());
  p->cl.area.reset(new (std::nothrow) char[static_cast<size_t>(clusterCount) * static_cast<size_t>(clusterSize)]);
  if (!p->mBlks || !p->clBlks || !p->cl.area) {
    delete p;
    return nullptr;
  }
  p->mBlkCount = mBlkCount;
  p->clBlkCount = clBlkCount;
  // Built from the last index down, so the list hands out block 0 first.
  for (int i = mBlkCount - 1; i >= 0; --i) {
    p->mBlks[i].freeNext = p->freeM;
    p->mBlks[i].pNetPool = p;
    p->freeM = &p->mBlks[i];
  }
  for (int i = clBlkCount - 1; i >= 0; --i) {
    p->clBlks[i].clNext = p->freeC;
    p->clBlks[i].pNetPool = p;
    p->freeC = &p->clBlks[i];
  }
  p->freeMCount = mBlkCount;
  p->freeCCount = clBlkCount;
  p->cl.owner = p;
  p->cl.clSize = clusterSize;
  p->cl.count = clusterCount;
  // Room for every cluster is taken here. netClFree refuses duplicates, so the stack never
  // outgrows it and a free does not allocate.
  p->cl.free.reserve(static_cast<size_t>(clusterCount));
  for (int i = clusterCount - 1; i >= 0; --i) {
    p->cl.free.push_back(p->cl.area.get() + static_cast<ptrdiff_t>(i) * clusterSize);
  }
  return p;
}

// Refuses while a block or cluster is still out, since the arrays go with the pool and outstanding
// pointers would dangle.
STATUS netPoolDelete(NET_POOL_ID pool) {
  if (pool == nullptr) {
    return ERROR;
  }
  if (pool->freeMCount != pool->mBlkCount || pool->freeCCount != pool->clBlkCount ||
      static_cast<int>(pool->cl.free.size()) != pool->cl.count) {
    return ERROR;
  }
  delete pool;
  return OK;
}

// There is one cluster size, so the choice is only whether the request fits; a size of 0 is
// accepted.
CL_POOL_ID netClPoolIdGet(NET_POOL_ID pool, int size, BOOL /*bestFit*/) {
  if (pool == nullptr || size < 0 || size > pool->cl.clSize) {
    return nullptr;
  }
  return &pool->cl;
}

int netPoolFreeMblks(NET_POOL_ID pool) { return pool != nullptr ? pool->freeMCount : 0; }
int netPoolFreeClusters(NET_POOL_ID pool) {
  return pool != nullptr ? static_cast<int>(pool->cl.free.size()) : 0;
}

// Pops the list head and resets its headers, so nothing from the previous use shows. An empty list
// returns nullptr at once; the wait argument is ignored.
M_BLK_ID netMblkGet(NET_POOL_ID pool, int /*canWait*/, uint8_t type) {
  if (pool == nullptr || pool->freeM == nullptr) {
    return nullptr;
  }
  M_BLK* m = pool->freeM;
  pool->freeM = m->freeNext;
  --pool->freeMCount;
  m->freeNext = nullptr;
  m->inUse = true;
  m->mBlkHdr = M_BLK_HDR{};
  m->mBlkHdr.mType = type;
  m->mBlkPktHdr = M_PKT_HDR{};
  m->pClBlk = nullptr;
  return m;
}

CL_BLK_ID netClBlkGet(NET_POOL_ID pool, int /*canWait*/) {
  if (pool == nullptr || pool->freeC == nullptr) {
    return nullptr;
  }
  CL_BLK* c = pool->freeC;
  pool->freeC = c->clNext;
  --pool->freeCCount;
  c->clNext = nullptr;
  c->inUse = true;
  c->clNode = nullptr;
  c->clSize = 0;
  // Starts at zero because netMblkClJoin adds one for each M_BLK that takes the cluster.
  c->clRefCnt = 0;
  c->pClFreeRtn = nullptr;
  c->clFreeArg1 = c->clFreeArg2 = c->clFreeArg3 = 0;
  return c;
}

char* netClusterGet(NET_POOL_ID pool, CL_POOL_ID clPool) {
  if (pool == nullptr || clPool == nullptr || clPool->owner != pool || clPool->free.empty()) {
    return nullptr;
  }
  char* c = clPool->free.back();
  clPool->free.pop_back();
  return c;
}

// Attaches a buffer, which need not come from the pool. When the block is freed, freeRtn is called
// with its three arguments; without one, the buffer goes to netClFree.
CL_BLK_ID netClBlkJoin(CL_BLK_ID clBlk, char* buf, int size,
                       void (*freeRtn)(os_arg_t, os_arg_t, os_arg_t), os_arg_t a1, os_arg_t a2,
                       os_arg_t a3) {
  if (clBlk == nullptr || !clBlk->inUse || buf == nullptr || size <= 0) {
    return nullptr;
  }
  clBlk->clNode = buf;
  clBlk->clSize = size;
  clBlk->pClFreeRtn = freeRtn;
  clBlk->clFreeArg1 = a1;
  clBlk->clFreeArg2 = a2;
  clBlk->clFreeArg3 = a3;
  return clBlk;
}

// Can be called for several M_BLKs with the same clBlk; each join adds a reference. The data
// starts at the cluster's first byte with length 0, so the caller sets mLen.
M_BLK_ID netMblkClJoin(M_BLK_ID mBlk, CL_BLK_ID clBlk) {
  if (mBlk == nullptr || clBlk == nullptr || !mBlk->inUse || !clBlk->inUse ||
      clBlk->clNode == nullptr) {
    return nullptr;
  }
  mBlk->pClBlk = clBlk;
  ++clBlk->clRefCnt;
  mBlk->mBlkHdr.mData = clBlk->clNode;
  mBlk->mBlkHdr.mLen = 0;
  mBlk->mBlkHdr.mFlags |= M_EXT;
  return mBlk;
}

M_BLK_ID netTupleGet(NET_POOL_ID pool, int size, int canWait, uint8_t type, BOOL bestFit) {
  CL_POOL_ID clPool = netClPoolIdGet(pool, size, bestFit);
  if (clPool == nullptr) {
    return nullptr;
  }
  M_BLK_ID m = netMblkGet(pool, canWait, type);
  CL_BLK_ID c = netClBlkGet(pool, canWait);
  char* buf = netClusterGet(pool, clPool);
  // The three are taken first and checked together. The free routines accept nullptr, so whatever
  // was obtained goes back. The cluster is freed separately because it is not joined to c yet.
  if (m == nullptr || c == nullptr || buf == nullptr) {
    netMblkFree(pool, m);
    netClBlkFree(pool, c);
    netClFree(pool, buf);
    return nullptr;
  }
  // Records the full cluster size, not the size asked for.
  netClBlkJoin(c, buf, clPool->clSize, nullptr, 0, 0, 0);
  netMblkClJoin(m, c);
  return m;
}

void netClFree(NET_POOL_ID pool, char* cluster) {
  if (pool == nullptr || cluster == nullptr || !ownsCluster(pool->cl, cluster)) {
    return;
  }
  // A linear search, but it keeps a cluster freed twice from being handed to two owners.
  if (std::find(pool->cl.free.begin(), pool->cl.free.end(), cluster) != pool->cl.free.end()) {
    return; // already free
  }
  pool->cl.free.push_back(cluster);
}

// Releases the buffer too, whatever the reference count; netMblkClFree is the one that counts. A
// block not in use is ignored, so a second free does nothing.
void netClBlkFree(NET_POOL_ID pool, CL_BLK_ID clBlk) {
  if (pool == nullptr || clBlk == nullptr || !clBlk->inUse || clBlk->pNetPool != pool) {
    return;
  }
  if (clBlk->clNode != nullptr) {
    if (clBlk->pClFreeRtn != nullptr) {
      clBlk->pClFreeRtn(clBlk->clFreeArg1, clBlk->clFreeArg2, clBlk->clFreeArg3);
    } else {
      netClFree(pool, clBlk->clNode);
    }
  }
  clBlk->inUse = false;
  clBlk->clNode = nullptr;
  clBlk->clNext = pool->freeC;
  pool->freeC = clBlk;
  ++pool->freeCCount;
}

// Returns only the M_BLK. Its cluster reference is not dropped; use netMblkClFree for that.
void netMblkFree(NET_POOL_ID pool, M_BLK_ID mBlk) {
  if (pool == nullptr || mBlk == nullptr || !mBlk->inUse || mBlk->pNetPool != pool) {
    return;
  }
  mBlk->inUse = false;
  mBlk->pClBlk = nullptr;
  mBlk->mBlkHdr = M_BLK_HDR{};
  mBlk->freeNext = pool->freeM;
  pool->freeM = mBlk;
  ++pool->freeMCount;
}

M_BLK_ID netMblkClFree(M_BLK_ID mBlk) {
  if (mBlk == nullptr || !mBlk->inUse) {
    return nullptr;
  }
  // Read before netMblkFree clears the header that holds it.
  M_BLK_ID next = mBlk->mBlkHdr.mNext;
  CL_BLK* c = mBlk->pClBlk;
  // The last user frees the cluster: with two M_BLKs joined, the first free takes the count from 2
  // to 1 and the second to 0.
  if (c != nullptr && c->inUse && --c->clRefCnt <= 0) {
    netClBlkFree(c->pNetPool, c);
  }
  netMblkFree(mBlk->pNetPool, mBlk);
  return next;
}

void netMblkClChainFree(M_BLK_ID mBlk) {
  while (mBlk != nullptr) {
    mBlk = netMblkClFree(mBlk);
  }
}

// Copies up to length bytes, starting offset bytes into the chain, and returns the number copied,
// which is smaller when the chain ends early. With blocks of 14 and 100 bytes, offset 20 and
// length 50, the first block is skipped, offset becomes 6, and 50 bytes come from byte 6 of the
// second.
int netMblkToBufCopy(M_BLK_ID mBlk, char* buf, int offset, int length) {
  int copied = 0;
  for (M_BLK* m = mBlk; m != nullptr && copied < length; m = m->mBlkHdr.mNext) {
    int len = m->mBlkHdr.mLen;
    const char* data = m->mBlkHdr.mData;
    if (len <= 0 || data == nullptr) {
      continue;
    }
    if (offset >= len) {
      offset -= len;
      continue;
    }
    const int n = std::min(len - offset, length - copied);
    std::memcpy(buf + copied, data + offset, static_cast<size_t>(n));
    copied += n;
    // Later blocks are read from their start.
    offset = 0;
  }
  return copied;
}

int netMblkChainCount(M_BLK_ID mBlk) {
  int n = 0;
  for (M_BLK* m = mBlk; m != nullptr; m = m->mBlkHdr.mNext) {
    ++n;
  }
  return n;
}
