// File retrieval into a heap block: from the image server by TFTP or FTP,
// or from the fixed flash area at the start of section "DSP".
#include "netattach/netattach.h"
#include "mvx_spy.h"
#include "net/sock/ftp.h"
#include "net/sock/sock.h"
#include "net/sock/tftp.h"
#include "storage/env.h"
#include "storage/fmm.h"
#include "storage/fwb.h"

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

constexpr int kPiece = 512;
constexpr size_t kListLineMax = 80 + kPiece; // a line carried over a piece, and the piece
constexpr size_t kTextMax = 64;              // user, password and directory settings

void clearData(hwu_image_data* rec) {
  hwu_free(rec->data);
  rec->data = nullptr;
  rec->size = 0;
  rec->end = nullptr;
}

void setEnd(hwu_image_data* rec) {
  rec->end = rec->size > 0 && rec->data != nullptr ? rec->data + rec->size - 1 : nullptr;
}

// A setting copied out of the flash block; false when absent or too long.
bool setting(const char* key, char* out, size_t room) {
  const int n = sys_getenv_copy(key, out, room);
  return n >= 0 && static_cast<size_t>(n) < room;
}

// Texts that go into FTP commands: a line end would start a command of
// its own.
bool safeText(const char* s) { return std::strpbrk(s, "\r\n") == nullptr; }

// Splits at the last '/' (or, without one, the last '\'): directory and
// file; a path with neither takes FTP_SERVER_DIR as its directory.
bool splitPath(const char* path, std::string* dir, std::string* file) {
  const char* cut = std::strrchr(path, '/');
  if (cut == nullptr) {
    cut = std::strrchr(path, '\\');
  }
  if (cut != nullptr) {
    dir->assign(path, static_cast<size_t>(cut - path));
    file->assign(cut + 1);
    return true;
  }
  char d[kTextMax];
  if (!setting("FTP_SERVER_DIR", d, sizeof d)) {
    return false;
  }
  dir->assign(d);
  file->assign(path);
  return true;
}

// The size field of a listing line naming file: the fifth blank-separated
// item ("perms links owner group size ... name"). -1 when the line does not
// name file, -2 when it runs out of items first.
long sizeFromLine(const std::string& line, const std::string& file) {
  const size_t last = line.rfind(' ');
  if (last == std::string::npos || line.compare(last + 1, std::string::npos, file) != 0) {
    return -1;
  }
  size_t p = 0;
  for (int i = 0; i < 4; ++i) {
    p = line.find(' ', p);
    if (p == std::string::npos) {
      return -2;
    }
    p = line.find_first_not_of(' ', p);
    if (p == std::string::npos) {
      return -2;
    }
  }
  return std::atol(line.c_str() + p);
}

void quit(int ctrl) {
  ftpCommand(ctrl, "QUIT");
  net::close(ctrl);
}

} // namespace

void* hwu_malloc(size_t n) { return std::malloc(n); }

void hwu_free(void* p) {
  if (p != nullptr) {
    std::free(p);
  }
}

int decrypt(const char* stored, char* out) {
  std::memcpy(out, stored, std::strlen(stored) + 1);
  return 1;
}

uint32_t hwu_get_retrieval_method(uint32_t /*kind*/, const char** name) {
  if (name != nullptr) {
    *name = "flash";
  }
  return HWU_METHOD_FLASH;
}

int hwu_retrieve_image(uint32_t method, hwu_image_data* rec, const char* name) {
  if (rec == nullptr) {
    return 0;
  }
  if (rec->method != HWU_METHOD_NONE) {
    hwu_free(rec->data);
  }
  const uint32_t owner = rec->owner;
  *rec = hwu_image_data{};
  rec->owner = owner;
  rec->method = method;
  if (name == nullptr) {
    return 0;
  }
  if (method == HWU_METHOD_TFTP) {
    XdbgPutS("Source: TFTP server, file: ");
    XdbgPutS(name);
    XdbgPutS("\n");
    return hwu_retrieve_tftp_image(rec, name);
  }
  if (method == HWU_METHOD_FLASH) {
    XdbgPutS("[BOOTMSG] Source: Fixed Flash Area, file: ");
    XdbgPutS(name);
    XdbgPutS("\n");
    return hwu_retrieve_flash_image(rec, name);
  }
  return 0;
}

int hwu_retrieve_tftp_image(hwu_image_data* rec, const char* path) {
  char server[kTextMax];
  if (rec == nullptr || path == nullptr || std::strlen(path) > HWU_PATH_MAX ||
      !setting("IPA_SVR", server, sizeof server)) {
    return 0;
  }
  char dir[kTextMax];
  if (std::strpbrk(path, "/\\") == nullptr && !setting("FTP_SERVER_DIR", dir, sizeof dir)) {
    return 0;
  }
  return hwu_get_tftp_image(server, path, rec);
}

int hwu_get_tftp_image(const char* host, const char* file, hwu_image_data* rec) {
  int dataFd = -1;
  int errorFd = -1;
  if (rec == nullptr || tftpXfer(host, 0, file, "get", "binary", &dataFd, &errorFd) == -1) {
    return 0;
  }
  char piece[kPiece];
  int n;
  bool noMemory = false;
  while ((n = net::read(dataFd, piece, sizeof piece)) > 0) {
    auto* grown =
        static_cast<uint8_t*>(std::realloc(rec->data, rec->size + static_cast<uint32_t>(n)));
    if (grown == nullptr) {
      // nothing half-kept: free what had arrived and stop
      noMemory = true;
      clearData(rec);
      break;
    }
    rec->data = grown;
    std::memcpy(rec->data + rec->size, piece, static_cast<size_t>(n));
    rec->size += static_cast<uint32_t>(n);
  }
  net::close(dataFd);
  setEnd(rec);
  const int errBytes = net::read(errorFd, piece, sizeof piece);
  net::close(errorFd);
  if (errBytes > 0 || noMemory) {
    return 0;
  }
  return rec->data != nullptr ? 1 : 0;
}

int hwu_retrieve_flash_image(hwu_image_data* rec, const char* /*name*/) {
  uint32_t base = 0;
  uint32_t sectionSize = 0;
  if (rec == nullptr || FMMGetSectionInfo("DSP", &base, &sectionSize) != 0) {
    return 0;
  }
  char text[24];
  const long size = setting("DSP_SIZE", text, sizeof text) ? std::atol(text) : 0;
  // never read past the section
  if (size <= 0 || static_cast<unsigned long>(size) > sectionSize) {
    rec->size = 0;
    return 0;
  }
  rec->size = static_cast<uint32_t>(size);
  FWBOpen(base);
  rec->data = static_cast<uint8_t*>(hwu_malloc(rec->size));
  if (rec->data == nullptr) {
    FWBClose();
    rec->size = 0;
    return 0;
  }
  std::memcpy(rec->data, FWBPtr(base), rec->size);
  FWBClose();
  setEnd(rec);
  return 1;
}

int hwu_retrieve_ftp_image(hwu_image_data* rec, const char* path) {
  char server[kTextMax];
  if (!setting("IPA_SVR", server, sizeof server)) {
    XdbgPutS("error: no server IP address\n");
    return 0;
  }
  char user[kTextMax];
  char stored[kTextMax];
  char password[kTextMax];
  std::string dir;
  std::string file;
  if (rec == nullptr || path == nullptr || std::strlen(path) > HWU_PATH_MAX ||
      !setting("FTP_SERVER_USER", user, sizeof user) ||
      !setting("FTP_SERVER_PASS", stored, sizeof stored) || !splitPath(path, &dir, &file)) {
    return 0;
  }
  decrypt(stored, password);
  rec->size = hwu_get_ftp_file_size(server, user, password, dir.c_str(), file.c_str());
  if (rec->size == 0) {
    return 0;
  }
  rec->data = static_cast<uint8_t*>(hwu_malloc(rec->size));
  if (rec->data == nullptr) {
    rec->size = 0;
    return 0;
  }
  if (hwu_get_ftp_image(server, user, password, dir.c_str(), file.c_str(), rec, rec->size) == 0) {
    clearData(rec);
    return 0;
  }
  return 1;
}

uint32_t hwu_get_ftp_file_size(const char* host, const char* user, const char* password,
                               const char* dir, const char* file) {
  if (host == nullptr || dir == nullptr || file == nullptr || file[0] == '\0' || !safeText(dir) ||
      !safeText(file)) {
    return 0;
  }
  const int ctrl = ftpHookup(host);
  if (ctrl < 0) {
    return 0;
  }
  int data = -1;
  if (ftpLogin(ctrl, user, password, "") != OK || (data = ftpDataConnInit(ctrl)) < 0 ||
      ftpCommand(ctrl, "LIST %s", dir) != FTP_PRELIM || ftpDataConnGet(data) < 0) {
    if (data >= 0) {
      net::close(data);
    }
    quit(ctrl);
    return 0;
  }
  // Lines end at each CR; a line cut by the end of a piece continues with
  // the next one.
  const std::string name = file;
  std::string line;
  long size = 0;
  bool broken = false;
  char piece[kPiece];
  int n;
  while (!broken && (n = net::read(data, piece, sizeof piece)) > 0) {
    for (int i = 0; i < n && !broken; ++i) {
      if (piece[i] != '\r') {
        if (line.size() < kListLineMax) {
          line.push_back(piece[i]);
        }
        continue;
      }
      const long found = sizeFromLine(line, name);
      broken = found == -2;
      if (found >= 0) {
        size = found; // a later line naming it wins
      }
      line.clear();
    }
  }
  net::close(data);
  if (broken) {
    quit(ctrl);
    return 0;
  }
  ftpReplyGet(ctrl, 1);
  quit(ctrl);
  return size > 0 ? static_cast<uint32_t>(size) : 0;
}

int hwu_get_ftp_image(const char* host, const char* user, const char* password, const char* dir,
                      const char* file, hwu_image_data* rec, uint32_t maxBytes) {
  if (rec == nullptr || rec->data == nullptr || dir == nullptr || file == nullptr ||
      !safeText(dir) || !safeText(file)) {
    return 0;
  }
  int ctrl = -1;
  int data = -1;
  if (ftpXfer(host, user, password, "", "RETR %s", dir, file, &ctrl, &data) != OK) {
    return 0;
  }
  uint32_t total = 0;
  bool tooLong = false;
  char piece[kPiece];
  int n;
  while ((n = net::read(data, piece, sizeof piece)) > 0) {
    if (total + static_cast<uint32_t>(n) > maxBytes) {
      tooLong = true; // more than the listing said: not the file we sized
      break;
    }
    std::memcpy(rec->data + total, piece, static_cast<size_t>(n));
    total += static_cast<uint32_t>(n);
  }
  net::close(data);
  rec->size = total;
  setEnd(rec);
  bool ok = n == 0 && !tooLong && total == maxBytes;
  if (n == 0) {
    ok = ftpReplyGet(ctrl, 1) == FTP_COMPLETE && ok;
  }
  quit(ctrl);
  return ok ? 1 : 0;
}
