// The serial-port controller: no device answers behind it, so it records
// each transfer, reads back queued bytes, and refuses or fails transfers
// when a test asks it to.
#include "chip/chip_model.h"

#include <algorithm>
#include <utility>

namespace chip {

namespace {

// Both kinds of transfer build a record and hand it to finish, which decides under the model's
// mutex whether the call is refused, fails or succeeds. The completion callback runs within the
// call itself, before the transfer function returns. tnetv1050_ssp_init must come first, and again
// after a reset of the block.
constexpr size_t kMaxRecords = 256;

// Mutex held on entry; released before the callback runs. Gives the
// result of the call.
int finish(Lock& lk, Model& md, ChipSspRecord rec) {
  if (!md.ssp.initialised || md.ssp.refuse > 0) {
    if (md.ssp.refuse > 0) {
      --md.ssp.refuse;
    }
    return -1;
  }
  rec.status = 0;
  // A failed transfer is still recorded and returns 0; only the callback learns of it, through
  // status 1. A refused one leaves no record and gets no callback.
  if (md.ssp.fail > 0) {
    --md.ssp.fail;
    rec.status = 1;
  }
  if (md.ssp.records.size() >= kMaxRecords) {
    md.ssp.records.erase(md.ssp.records.begin());
  }
  md.ssp.records.push_back(rec);
  // Copied while locked, since a reset may clear it once the mutex is free. Running it unlocked
  // lets the callback start another transfer.
  const SSP_COMPLETE_FN done = md.ssp.done;
  const int status = rec.status;
  lk.unlock();
  done(status);
  return 0;
}

} // namespace

void resetSsp(Model& md) {
  md.ssp.initialised = false;
  md.ssp.done = nullptr;
  md.ssp.refuse = 0;
  md.ssp.fail = 0;
  md.ssp.readQueue.clear();
}

} // namespace chip

using namespace chip;

int tnetv1050_ssp_init(uint32_t base, uint32_t clock_hz, SSP_COMPLETE_FN done) {
  // The callback must not be NULL because finish calls it without a test.
  if (base != CHIP_SSP_BASE || clock_hz == 0 || done == nullptr) {
    return -1;
  }
  Model& md = model();
  const Lock lk(md.m);
  md.ssp.initialised = true;
  md.ssp.done = done;
  return 0;
}

int tnetv1050_ssp_transfer(const uint32_t settings[4], uint8_t* readBuf, uint32_t readLen,
                           const uint8_t* writeBuf, uint32_t writeLen, uint32_t flag) {
  if (settings == nullptr || (readLen > 0 && readBuf == nullptr) ||
      (writeLen > 0 && writeBuf == nullptr)) {
    return -1;
  }
  ChipSspRecord rec{};
  std::copy(settings, settings + 4, rec.settings);
  rec.flag = flag;
  rec.written.assign(writeBuf, writeBuf + writeLen);
  rec.readLen = readLen;
  Model& md = model();
  Lock lk(md.m);
  // The same test as in finish, under the same lock, so a refused transfer leaves the buffer and
  // the queue untouched. With 1 and 2 queued, a read of three bytes gives 1, 2, 0xFF.
  if (md.ssp.initialised && md.ssp.refuse == 0) {
    for (uint32_t i = 0; i < readLen; ++i) {
      if (md.ssp.readQueue.empty()) {
        readBuf[i] = 0xFF;
      } else {
        readBuf[i] = md.ssp.readQueue.front();
        md.ssp.readQueue.erase(md.ssp.readQueue.begin());
      }
    }
  }
  return finish(lk, md, std::move(rec));
}

int tnetv1050_ssp_lcd_send(const uint32_t settings[4], uint32_t value) {
  if (settings == nullptr) {
    return -1;
  }
  ChipSspRecord rec{};
  rec.lcd = true;
  std::copy(settings, settings + 4, rec.settings);
  rec.value = value;
  Model& md = model();
  Lock lk(md.m);
  return finish(lk, md, std::move(rec));
}

std::vector<ChipSspRecord> chipSspTake() {
  Model& md = model();
  const Lock lk(md.m);
  std::vector<ChipSspRecord> out;
  out.swap(md.ssp.records);
  return out;
}

void chipSspFail(unsigned refuse, unsigned fail) {
  Model& md = model();
  const Lock lk(md.m);
  // Refusals are used up before failures: with 1 and 1, the first call returns -1, the second
  // completes with status 1 and the third succeeds.
  md.ssp.refuse = refuse;
  md.ssp.fail = fail;
}

void chipSspQueueRead(const std::vector<uint8_t>& bytes) {
  Model& md = model();
  const Lock lk(md.m);
  md.ssp.readQueue.insert(md.ssp.readQueue.end(), bytes.begin(), bytes.end());
}
