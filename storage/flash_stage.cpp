// Staged section rewrites through the spare block of the "FFS" section.
#include "flash_stage.h"

#include "os/console.h"
#include "os/bytes.h"
#include "stor_util.h"
#include "storage/env.h"
#include "storage/ffs.h"
#include "storage/fmm.h"
#include "storage/fwb.h"

#include <array>
#include <cstring>

namespace {

// Staging block layout (our own; nothing else reads it):
//   0  "FLSTAGE\0"   8  kind   12 target   16 erase length   20 image offset
//   24 image length  28 payload length  32 CRC-32 of the payload (u32 big-endian)
//   40 armed marker (programmed last)   41 done marker   48 payload
// The payload is the image's runs of programmed bytes, each as u32 offset,
// u32 length and the bytes: long erased runs (block pads) are not staged.
constexpr std::array<uint8_t, 8> kMagic{'F', 'L', 'S', 'T', 'A', 'G', 'E', 0};
constexpr uint32_t kHeader = 48;
constexpr uint32_t kArmed = 40;
constexpr uint32_t kDone = 41;
constexpr size_t kGap = 16; // erased bytes that end a run

struct Stage {
  uint8_t kind;
  uint32_t target;
  uint32_t eraseLength;
  uint32_t imageOffset;
  uint32_t imageLength;
  uint32_t payloadLength;
};

std::vector<uint8_t> payloadOf(const std::vector<uint8_t>& image) {
  std::vector<uint8_t> out;
  size_t i = 0;
  const size_t n = image.size();
  while (i < n) {
    while (i < n && image[i] == 0xFF) {
      ++i;
    }
    if (i == n) {
      break;
    }
    size_t end = i;
    for (size_t j = i; j < n;) {
      size_t run = 0;
      while (j + run < n && image[j + run] == 0xFF) {
        ++run;
      }
      if (run >= kGap || j + run == n) {
        break;
      }
      j += run + 1;
      end = j;
    }
    std::array<uint8_t, 8> h{};
    bytes::put_be32(&h[0], static_cast<uint32_t>(i));
    bytes::put_be32(&h[4], static_cast<uint32_t>(end - i));
    out.insert(out.end(), h.begin(), h.end());
    out.insert(out.end(), image.begin() + static_cast<std::ptrdiff_t>(i),
               image.begin() + static_cast<std::ptrdiff_t>(end));
    i = end;
  }
  return out;
}

// The last erase block of the "FFS" section, when the section has another.
bool spareBlock(uint32_t* base, uint32_t* size, uint32_t* ffsBase) {
  uint32_t fb = 0;
  uint32_t fs = 0;
  if (FMMGetSectionInfo("FFS", &fb, &fs) != 0 || fs == 0 || !FWBInFlash(fb, fs)) {
    return false;
  }
  const uint32_t last = FWBBlockStart(fb + fs - 1);
  if (last <= fb || FWBGetNextBlock(last) != fb + fs) {
    return false;
  }
  *base = last;
  *size = fb + fs - last;
  *ffsBase = fb;
  return true;
}

bool targetKnown(uint8_t kind, uint32_t target, uint32_t eraseLength, uint32_t spare) {
  uint32_t base = 0;
  uint32_t size = 0;
  const char* section = kind == STAGE_KIND_ENV ? "ENV" : kind == STAGE_KIND_FFS ? "FFS" : nullptr;
  if (section == nullptr || FMMGetSectionInfo(section, &base, &size) != 0) {
    return false;
  }
  const uint32_t limit = kind == STAGE_KIND_FFS ? spare - base : size;
  return target == base && eraseLength != 0 && eraseLength <= limit;
}

bool readArmed(uint32_t spare, uint32_t spareSize, Stage* st) {
  const uint8_t* p = FWBPtr(spare);
  if (std::memcmp(p, kMagic.data(), kMagic.size()) != 0 || p[kArmed] == 0xFF) {
    return false;
  }
  st->kind = p[8];
  st->target = bytes::get_be32(p + 12);
  st->eraseLength = bytes::get_be32(p + 16);
  st->imageOffset = bytes::get_be32(p + 20);
  st->imageLength = bytes::get_be32(p + 24);
  st->payloadLength = bytes::get_be32(p + 28);
  if (st->payloadLength > spareSize - kHeader || !targetKnown(st->kind, st->target, st->eraseLength, spare) ||
      st->imageOffset > st->eraseLength || st->imageLength > st->eraseLength - st->imageOffset) {
    return false;
  }
  return stor::crc32(p + kHeader, st->payloadLength) == bytes::get_be32(p + 32);
}

// Erases the target and writes the payload's runs into it.
bool writeTarget(const Stage& st, const uint8_t* payload) {
  if (FWBErase(st.target, st.eraseLength, 0) == 0) {
    return false;
  }
  if (st.kind == STAGE_KIND_ENV &&
      FWBWriteBytes(st.target, reinterpret_cast<const uint8_t*>(envVersion), sizeof envVersion) == 0) {
    return false;
  }
  for (uint32_t at = 0; at + 8 <= st.payloadLength;) {
    const uint32_t off = bytes::get_be32(payload + at);
    const uint32_t len = bytes::get_be32(payload + at + 4);
    if (len > st.payloadLength - at - 8 || off > st.imageLength || len > st.imageLength - off ||
        FWBWriteBytes(st.target + st.imageOffset + off, payload + at + 8, len) == 0) {
      return false;
    }
    at += 8 + len;
  }
  return true;
}

void disarm(uint32_t spare, uint32_t spareSize) {
  const uint8_t zero = 0;
  const int marked = FWBWriteBytes(spare + kDone, &zero, 1);
  if (FWBErase(spare, spareSize, 0) == 0 && marked == 0) {
    osPrintf("FLASH: staging block 0x%08x could not be cleared\n", spare);
  }
}

} // namespace

bool flash_stage_block(uint32_t* base, uint32_t* size) {
  uint32_t spare = 0;
  uint32_t spareSize = 0;
  uint32_t ffsBase = 0;
  if (!spareBlock(&spare, &spareSize, &ffsBase)) {
    return false;
  }
  // Entries written by another tool may already fill the last block.
  if (ffs_ChainEnd(ffsBase, spare + spareSize - ffsBase) + 2 > spare) {
    return false;
  }
  *base = spare;
  *size = spareSize;
  return true;
}

bool flash_stage_fits(const std::vector<uint8_t>& image) {
  uint32_t spare = 0;
  uint32_t size = 0;
  return !flash_stage_block(&spare, &size) || payloadOf(image).size() <= size - kHeader;
}

int flash_stage_rewrite(uint8_t kind, uint32_t target, uint32_t eraseLength, uint32_t imageOffset,
                        const std::vector<uint8_t>& image) {
  FlashLockGuard lock;
  const std::vector<uint8_t> payload = payloadOf(image);
  const Stage st{kind,         target, eraseLength, imageOffset, static_cast<uint32_t>(image.size()),
                 static_cast<uint32_t>(payload.size())};
  uint32_t spare = 0;
  uint32_t spareSize = 0;
  const bool staged = flash_stage_block(&spare, &spareSize) && st.payloadLength <= spareSize - kHeader &&
                      targetKnown(kind, target, eraseLength, spare);
  if (staged) {
    std::array<uint8_t, kArmed> hdr{};
    hdr.fill(0xFF);
    std::memcpy(hdr.data(), kMagic.data(), kMagic.size());
    hdr[8] = kind;
    bytes::put_be32(&hdr[12], target);
    bytes::put_be32(&hdr[16], eraseLength);
    bytes::put_be32(&hdr[20], imageOffset);
    bytes::put_be32(&hdr[24], st.imageLength);
    bytes::put_be32(&hdr[28], st.payloadLength);
    bytes::put_be32(&hdr[32], stor::crc32(payload.data(), payload.size()));
    const uint8_t zero = 0;
    if ((!FWBIsErased(spare, spareSize) && FWBErase(spare, spareSize, 0) == 0) ||
        FWBWriteBytes(spare, hdr.data(), kArmed) == 0 ||
        FWBWriteBytes(spare + kHeader, payload.data(), st.payloadLength) == 0 ||
        FWBWriteBytes(spare + kArmed, &zero, 1) == 0) {
      return -1; // the target was not touched
    }
  }
  if (!writeTarget(st, payload.data()) && !writeTarget(st, payload.data())) {
    return -1; // an armed stage is finished at the next start
  }
  if (staged) {
    disarm(spare, spareSize);
  }
  return 0;
}

void flash_stage_recover() {
  FlashLockGuard lock;
  uint32_t spare = 0;
  uint32_t spareSize = 0;
  uint32_t ffsBase = 0;
  if (!spareBlock(&spare, &spareSize, &ffsBase) || FWBIsErased(spare, spareSize)) {
    return;
  }
  Stage st{};
  if (readArmed(spare, spareSize, &st)) {
    if (FWBPtr(spare)[kDone] == 0xFF) {
      osPrintf("FLASH: finishing an interrupted rewrite of 0x%08x\n", st.target);
      if (!writeTarget(st, FWBPtr(spare + kHeader))) {
        return; // tried again at the next start
      }
    }
    disarm(spare, spareSize);
    return;
  }
  if (std::memcmp(FWBPtr(spare), kMagic.data(), kMagic.size()) != 0 &&
      ffs_ChainEnd(ffsBase, spare + spareSize - ffsBase) + 2 > spare) {
    return; // the file system's own entries reach into this block
  }
  FWBErase(spare, spareSize, 0); // never armed: the target is intact
}
