// The firmware image: its header checks and its write into the flash
// section of its type, with the keys that record it.
#include "upgrade_internal.h"

#include "os/bytes.h"
#include "os/console.h"
#include "os/kernel.h"
#include "storage/env.h"
#include "storage/fmm.h"
#include "storage/fwb.h"
#include "storage/settings_keys.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// What each image type is checked against and written as.
struct ImageKind {
  int type;
  uint32_t option_bit;
  const char* try_text;
  const char* recognized_text;
  const char* type_text;
  const char* section; // the application's bank is chosen at the write
};

constexpr ImageKind kKinds[] = {
    {UPGRADE_TYPE_DSP, 0x4, "[UPGRADE]Try Upgrade DSP code image.\n", "[UPGRADE]Recognized the DSP code image.\n",
     "\nImage type : UPGRADE_TYPE_DSP", "DSP"},
    {UPGRADE_TYPE_PSP, 0x8, "[UPGRADE]Try Upgrade BOOT code image.\n", "[UPGRADE]Recognized the BOOT code image.\n",
     "\nImage type : UPGRADE_TYPE_PSP", "PSBL"},
    {UPGRADE_TYPE_IMAGE, 0x2, "[UPGRADE]Try Upgrade APPLICATION code image.\n",
     "[UPGRADE]Recognized the APPLICATION code image.\n", "\nImage type : UPGRADE_TYPE_IMAGE", nullptr},
};

// Bytes programmed between two preemption points: the long write must let
// the watchdog feed and the other tasks run.
constexpr uint32_t kWriteSlice = 4096;

const char* g_name_override = nullptr;

const ImageKind* kindOf(int type) {
  for (const ImageKind& k : kKinds) {
    if (k.type == type) {
      return &k;
    }
  }
  return nullptr;
}

void report(int on, int percent) {
  if (on != 0) {
    UPLD_upgrading_status(percent);
  }
}

// The environment block is compacted only when its erased tail runs short:
// every compaction erases the block once more.
bool envNeedsRoom() {
  uint32_t size = 0;
  const uint32_t base = GetEnvBaseAndSize(&size);
  if (base == 0 || size == 0) {
    return false;
  }
  const uint8_t* p = FWBPtr(base);
  uint32_t tail = 0;
  while (tail < size && p[size - 1 - tail] == 0xFF) { // record texts hold no 0xFF
    ++tail;
  }
  return tail < size / 4;
}

bool setKey(const char* key, const char* value) {
  if (sys_setenv(key, value) != 0) {
    osPrintf("[UPGRADE]WARNING: Fail to record %s\n", key);
    return false;
  }
  return true;
}

// Versions as "%04d", sizes and the bank as "%d".
bool setNumber(const char* key, bool fourDigits, uint32_t value) {
  char text[16];
  if (fourDigits) {
    std::snprintf(text, sizeof text, "%04u", value);
  } else {
    std::snprintf(text, sizeof text, "%u", value);
  }
  return setKey(key, text);
}

// The keys of a written image, in their order; IMAGE_INDEX last, so that it
// names the new bank only once everything about it is recorded.
bool recordKeys(int type, int bank, const char* name, uint16_t version, uint32_t size, const char* date) {
  switch (type) {
  case UPGRADE_TYPE_PSP:
    return setKey(KEY_BOOT_NAME, name) && setNumber(KEY_BOOT_VER, true, version) && setKey(KEY_BOOT_DATE, date);
  case UPGRADE_TYPE_DSP:
    return setKey(KEY_DSP_NAME, name) && setNumber(KEY_DSP_SIZE, false, size) &&
           setNumber(KEY_DSP_VER, true, version) && setKey(KEY_DSP_DATE, date);
  default:
    break;
  }
  const bool two = bank == 2;
  return setKey(two ? KEY_IMAGE2_NAME : KEY_IMAGE1_NAME, name) &&
         setNumber(two ? KEY_IMAGE2_VER : KEY_IMAGE1_VER, true, version) &&
         setNumber(two ? KEY_IMAGE2_SIZE : KEY_IMAGE1_SIZE, false, size) &&
         setKey(two ? KEY_IMAGE2_DATE : KEY_IMAGE1_DATE, date) && setNumber(KEY_IMAGE_INDEX, false, bank);
}

const char* slotName(int type) {
  switch (type) {
  case UPGRADE_TYPE_PSP:
    return upgrade_param.bootrom_name;
  case UPGRADE_TYPE_DSP:
    return upgrade_param.dsp_name;
  default:
    return upgrade_param.mainapp_name;
  }
}

const char* doneText(int type, int bank) {
  switch (type) {
  case UPGRADE_TYPE_PSP:
    return "PSP Bootloader upgrade done.\n";
  case UPGRADE_TYPE_DSP:
    return "DSP image upgrade done.\n";
  default:
    return bank == 2 ? "Application(IMAGE 2) image upgrade done.\n" : "Application(IMAGE 1) image upgrade done.\n";
  }
}

// Erases the section, programs the code byte by byte and reads it back,
// all under the flash lock. 1 written.
int writeSection(uint32_t base, uint32_t size, const uint8_t* source, uint32_t length, uint32_t fileLength,
                 int rep) {
  FlashLockGuard lock;
  taskDelay(10);
  report(rep, 50);
  osPrintf("\nErase");
  FWBErase_upgrade(base, size - 1, 0);
  report(rep, 60);
  taskDelay(10);
  osPrintf("\nOpen");
  FWBOpen(base);
  report(rep, 70);
  KPLED_Upgrade(4, 0);
  taskDelay(10);
  osPrintf("\nWrite");
  uint32_t k = 1; // the next tenth of the code
  for (uint32_t i = 0; i < length; ++i) {
    if (FWBWriteByte(base + i, source[i]) == 0) {
      FWBClose();
      return 0;
    }
    if (rep != 0 && i == fileLength / 2) {
      report(rep, 80);
    }
    if (k <= 9 && i == static_cast<uint32_t>(uint64_t{k} * length / 10)) {
      KPLED_Upgrade(4, static_cast<int>(10 * k));
      while (k <= 9 && static_cast<uint32_t>(uint64_t{k} * length / 10) <= i) {
        ++k;
      }
    }
    if ((i + 1) % kWriteSlice == 0) {
      osPreemptPoint();
    }
  }
  // A program the device took but did not keep shows here, before any key
  // names the new image.
  if (std::memcmp(FWBPtr(base), source, length) != 0) {
    osPrintf("\n[UPGRADE]WARNING: Image verify failed\n");
    FWBClose();
    return 0;
  }
  report(rep, 90);
  osPrintf("\nClose");
  FWBClose();
  return 1;
}

} // namespace

uint32_t flash_sw_update_read_header(const uint8_t* image, upgrade_header* header) {
  uint32_t* words[] = {&header->magic,     &header->code_length, &header->offset,
                       &header->dest_addr, &header->exec_addr,   &header->header_sum,
                       &header->code_sum,  &header->next_header, &header->options};
  uint32_t at = 0;
  for (uint32_t* w : words) {
    *w = bytes::get_be32(image + at);
    at += 4;
  }
  return at;
}

void upgrade_image_name_set(const char* name) { g_name_override = name; }

int upgrade_image_write_flash(const uint8_t* image, uint32_t fileLength, uint16_t version, int type, int rep,
                              const char* date) {
  const char* name = g_name_override != nullptr ? g_name_override : slotName(type);
  g_name_override = nullptr;
  // Nothing of a file too short for its header is read.
  if (fileLength < UPGRADE_WRAPPER_LEN + UPGRADE_HEADER_LEN) {
    osPrintf("[UPGRADE]WARNING: Wrong image length\n");
    return 0;
  }
  upgrade_header h{};
  flash_sw_update_read_header(image, &h);
  osPrintf("[UPGRADE]Header information:\n");
  osPrintf("-----------------------------------\n");
  osPrintf("Magic Number:        0x%8.8X\n", h.magic);
  osPrintf("Code length:         0x%8.8X\n", h.code_length);
  osPrintf("Offset:              0x%8.8X\n", h.offset);
  osPrintf("Destination Address: 0x%8.8X\n", h.dest_addr);
  osPrintf("Executable Address:  0x%8.8X\n", h.exec_addr);
  osPrintf("Header check Sum:    0x%8.8X\n", h.header_sum);
  osPrintf("Code check Sum:      0x%8.8X\n", h.code_sum);
  osPrintf("Next Header Offset:  0x%8.8X\n", h.next_header);
  osPrintf("Options:             0x%8.8X\n", h.options);
  osPrintf("-----------------------------------\n");

  // At most 512 bytes may follow the code; a file under 512 bytes never passes.
  if (h.code_length < fileLength - 512U) {
    osPrintf("[UPGRADE]WARNING: Wrong image length\n");
    return 0;
  }
  const ImageKind* kind = kindOf(type);
  if (kind != nullptr) {
    osPrintf("%s", kind->try_text);
  }
  if (kind == nullptr || (h.options & kind->option_bit) == 0) {
    osPrintf("[UPGRADE]Mismatch Code Image and Target Image\n");
    return 0;
  }
  osPrintf("%s", kind->recognized_text);

  const uint32_t sum = h.code_length + h.offset + h.dest_addr + h.exec_addr; // wraps
  if (sum != h.header_sum) {
    osPrintf("[UPGRADE]WARNING: Bad header checksum, expected=0x%8.8X  got=0x%8.8X\n", h.header_sum, sum);
    return 0;
  }
  osPrintf("[UPGRADE]Good header checksum\n");

  osPrintf("[UPGRADE]Calculating image checksum...\n");
  // Both ranges are checked in 64 bits: a length or offset near 2^32 never
  // wraps into the file.
  const uint64_t inFile = uint64_t{fileLength} - UPGRADE_WRAPPER_LEN;
  const uint64_t from = uint64_t{h.offset} + (type == UPGRADE_TYPE_PSP ? 32U : 0U);
  if (uint64_t{UPGRADE_HEADER_LEN} + h.code_length > inFile || from + h.code_length > inFile) {
    osPrintf("[UPGRADE]WARNING: File too short for specified image length\n");
    return 0;
  }
  uint32_t codeSum = 0;
  for (uint32_t i = 0; i < h.code_length; ++i) {
    codeSum += image[UPGRADE_HEADER_LEN + i];
  }
  if (codeSum != h.code_sum) {
    osPrintf("[UPGRADE]WARNING: Bad image checksum, expected=0x%8.8X  got=0x%8.8X\n", h.code_sum, codeSum);
    return 0;
  }
  osPrintf("[UPGRADE]Good image checksum\n");

  const uint8_t* source = image + from;
  osPrintf("%s", kind->type_text);
  int bank = 0;
  const char* section = kind->section;
  if (type == UPGRADE_TYPE_IMAGE) {
    char index[16];
    if (sys_getenv_copy(KEY_IMAGE_INDEX, index, sizeof index) < 0) {
      sys_setenv(KEY_IMAGE_INDEX, "1");
      std::strcpy(index, "1");
    }
    // The bank IMAGE_INDEX names holds the running image and is never written.
    bank = std::atoi(index) == 1 ? 2 : 1;
    section = bank == 2 ? "IMG2" : "IMG1";
    osPrintf("\nimage index : %d\n", bank);
  }
  uint32_t base = 0;
  uint32_t size = 0;
  osPrintf("Standby for image update.\n");
  if (FMMGetSectionInfo(section, &base, &size) != 0 || size == 0) {
    osPrintf("\n[UPGRADE]WARNING: No flash section %s\n", section);
    return 0;
  }
  if (h.code_length > size) {
    osPrintf("\nFailed. Aborting image update(size big).\n");
    return 0;
  }
  osPrintf("\nsection_base=0x%x, section_size=0x%x\n", base, size);
  osPrintf("\nwrite_size=0x%x\n", h.code_length);

  if (writeSection(base, size, source, h.code_length, fileLength, rep) == 0) {
    return 0;
  }
  osPrintf("%s", doneText(type, bank));
  char when[UPGRADE_DATE_LEN + 1];
  std::snprintf(when, sizeof when, "%s", date != nullptr ? date : "");
  {
    FlashLockGuard lock;
    if (!recordKeys(type, bank, name, version, h.code_length, when)) {
      return 0;
    }
    if (envNeedsRoom()) {
      sys_defragenv();
    }
  }
  report(rep, 100);
  return 1;
}

void upgrade_image_power_on() { g_name_override = nullptr; }
