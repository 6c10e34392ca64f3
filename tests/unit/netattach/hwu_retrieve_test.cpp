// The retrieval service: records and methods, the fixed flash area, TFTP
// from tftpd-hpa and FTP from pyftpdlib on loopback.
#include "flash/flash_host.h"
#include "netattach/netattach.h"
#include "kernel_fixture.h"
#include "net/sock/ftp.h"
#include "net/sock/tftp.h"
#include "netsock_support.h"
#include "os/host.h"
#include "storage/env.h"
#include "storage/fmm.h"
#include "storage_fixture.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

using aom_test::runInKernel;
using aom_test::takeConsole;
using netsock_test::freePort;
using netsock_test::Process;
using netsock_test::TempDir;

namespace {

// The length is passed explicitly, so zero bytes inside the image do not cut the comparison short.
std::string bytesOf(const hwu_image_data& r) {
  return r.data != nullptr ? std::string(reinterpret_cast<const char*>(r.data), r.size)
                           : std::string();
}

// The end pointer is inclusive: for 1000 bytes it is data + 999, not one past the block. An empty
// record has no last byte, so it must be null.
void expectConsistent(const hwu_image_data& r) {
  if (r.size == 0) {
    EXPECT_EQ(r.end, nullptr);
  } else {
    EXPECT_EQ(r.end, r.data + r.size - 1);
  }
}

TEST(Retrieval, RecordsAndMethods) {
  const char* name = nullptr;
  // Methods 0 and 7 both fall back to flash, so the caller gets a usable method in either case.
  EXPECT_EQ(hwu_get_retrieval_method(0, &name), HWU_METHOD_FLASH);
  EXPECT_STREQ(name, "flash");
  EXPECT_EQ(hwu_get_retrieval_method(7, &name), HWU_METHOD_FLASH);

  // an unknown method frees the old block, keeps the owner word, gives 0
  hwu_image_data rec{};
  rec.method = HWU_METHOD_TFTP;
  // The block has to come from hwu_malloc, because the retrieval releases the old block before it
  // starts.
  rec.data = static_cast<uint8_t*>(hwu_malloc(100));
  rec.size = 100;
  rec.owner = 0xC0FFEE;
  runInKernel([&] { EXPECT_EQ(hwu_retrieve_image(2, &rec, "vlan.cfg"), 0); });
  EXPECT_EQ(rec.data, nullptr);
  EXPECT_EQ(rec.size, 0U);
  // The record takes over the requested method number even though the retrieval failed.
  EXPECT_EQ(rec.method, 2U);
  EXPECT_EQ(rec.owner, 0xC0FFEEU);
  // A missing record is answered with 0 and not dereferenced.
  EXPECT_EQ(hwu_retrieve_image(1, nullptr, "x"), 0);

  char out[16];
  EXPECT_EQ(decrypt("pass", out), 1);
  EXPECT_STREQ(out, "pass");
  hwu_free(nullptr);
}

class WithStorage : public ::testing::Test {
protected:
  // A member of the base fixture, so the image exists before SetUp and lasts through the whole
  // test.
  stor_test::TempImage image_;
};

TEST_F(WithStorage, TheFixedFlashAreaGivesDspSizeBytesOfSectionDsp) {
  runInKernel([] {
    stor_test::startStorage();
    uint32_t base = 0;
    uint32_t size = 0;
    ASSERT_EQ(FMMGetSectionInfo("DSP", &base, &size), 0);
    std::string content(4096, '\0');
    for (size_t i = 0; i < content.size(); ++i) {
      // 13 is odd, so the pattern repeats only after 256 bytes, and a copy that starts at a wrong
      // offset nearby would show.
      content[i] = static_cast<char>(i * 13 + 1);
    }
    flashHostWrite(base, content.data(), static_cast<uint32_t>(content.size()));
    struct Case {
      const char* dspSize; // nullptr: absent
      int rc;
      uint32_t bytes;
    };
    // Both strings must outlive the table, which keeps only their c_str() pointers.
    const std::string whole = std::to_string(size);
    const std::string over = std::to_string(size + 1);
    // The accepted range runs from 1 to the section size inclusive; zero, negative, non-numeric
    // and absent settings all give an empty record.
    const Case cases[] = {
        {"1000", 1, 1000}, {whole.c_str(), 1, size}, {nullptr, 0, 0}, {"0", 0, 0},
        {"-5", 0, 0},      {over.c_str(), 0, 0}, // past the section: refused
        {"junk", 0, 0},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(c.dspSize != nullptr ? c.dspSize : "absent");
      if (c.dspSize != nullptr) {
        ASSERT_EQ(sys_setenv("DSP_SIZE", c.dspSize), 0);
      } else {
        sys_unsetenv("DSP_SIZE");
      }
      hwu_image_data rec{};
      rec.method = HWU_METHOD_NONE;
      takeConsole();
      EXPECT_EQ(hwu_retrieve_image(HWU_METHOD_FLASH, &rec, "vlan.cfg"), c.rc);
      // The source line is printed before the outcome is known, so the failing cases expect it as
      // well.
      EXPECT_EQ(takeConsole(), "[BOOTMSG] Source: Fixed Flash Area, file: vlan.cfg\n");
      EXPECT_EQ(rec.size, c.bytes);
      EXPECT_EQ(rec.method, HWU_METHOD_FLASH);
      expectConsistent(rec);
      if (c.rc == 1) {
        std::string want(c.bytes, '\0');
        // Compared with the flash and not with content, because the whole-section case may reach
        // beyond the 4096 bytes written above.
        flashHostRead(base, want.data(), c.bytes);
        EXPECT_TRUE(bytesOf(rec) == want);
      }
      // The block belongs to the caller after a retrieval; a null pointer is accepted here, so
      // failed cases need no branch.
      hwu_free(rec.data);
    }
  });
}

class TftpRetrieval : public WithStorage {
protected:
  void SetUp() override {
    std::filesystem::create_directory(dir_.path() + "/cfg");
    // Set explicitly, so that the umask of the test process cannot close the directory to the
    // server.
    std::filesystem::permissions(dir_.path() + "/cfg", std::filesystem::perms(0755));
    s_port = freePort(SOCK_DGRAM);
    std::string why;
    server_ = netsock_test::startTftpd(dir_.path(), s_port, &why);
    if (server_ == nullptr) {
      GTEST_FAIL() << why; // a missing peer is a broken set-up, never a pass
    }
  }
  TempDir dir_;
  // Declared after dir_ and therefore destroyed first, so the server object is gone before its
  // directory is removed.
  std::unique_ptr<Process> server_;
  // Static so that the captureless lambda in the test can read the port.
  static inline uint16_t s_port = 0;
};

TEST_F(TftpRetrieval, FromTheImageServer) {
  static std::string want;
  want = dir_.makeFile("cfg/vlan513.cfg", 513);
  dir_.makeFile("cfg/empty.cfg", 0);
  dir_.makeFile("top.cfg", 700);
  runInKernel([] {
    osClockHold();
    stor_test::startStorage();
    // The default port is shared by the whole process, so the test sets it back to 69 at the end.
    tftpDefaultPortSet(s_port);
    ASSERT_EQ(sys_setenv("IPA_SVR", "127.0.0.1"), 0);
    // Unset first, so that only the directory in the path can satisfy the lookup.
    sys_unsetenv("FTP_SERVER_DIR");
    struct Case {
      const char* path;
      int rc;
      size_t bytes;
    };
    // 513 bytes is one more than a standard TFTP block of 512, so the transfer takes a full block
    // and a last one of a single byte.
    const Case cases[] = {
        {"cfg/vlan513.cfg", 1, 513},
        {"cfg/missing.cfg", 0, 0},
        {"cfg/empty.cfg", 0, 0}, // no data block for an empty file
        {"top.cfg", 0, 0},       // no directory in the path and no FTP_SERVER_DIR
    };
    for (const auto& c : cases) {
      hwu_image_data rec{};
      rec.method = HWU_METHOD_NONE;
      takeConsole();
      EXPECT_EQ(hwu_retrieve_image(HWU_METHOD_TFTP, &rec, c.path), c.rc) << c.path;
      EXPECT_EQ(takeConsole(), std::string("Source: TFTP server, file: ") + c.path + "\n");
      EXPECT_EQ(rec.size, c.bytes) << c.path;
      expectConsistent(rec);
      if (c.rc == 1) {
        EXPECT_TRUE(bytesOf(rec) == want);
      }
      hwu_free(rec.data);
    }
    // with FTP_SERVER_DIR set, the whole path is still asked for
    ASSERT_EQ(sys_setenv("FTP_SERVER_DIR", "cfg"), 0);
    hwu_image_data rec{};
    rec.method = HWU_METHOD_NONE;
    // The 700-byte file lies in the server's root and there is no cfg/top.cfg, so success shows
    // that the setting permits the request but is not put in front of the name.
    EXPECT_EQ(hwu_retrieve_tftp_image(&rec, "top.cfg"), 1);
    EXPECT_EQ(rec.size, 700U);
    hwu_free(rec.data);
    // without an image server nothing is fetched
    sys_unsetenv("IPA_SVR");
    rec = hwu_image_data{};
    EXPECT_EQ(hwu_retrieve_tftp_image(&rec, "cfg/vlan513.cfg"), 0);
    EXPECT_EQ(rec.data, nullptr);
    tftpDefaultPortSet(69);
    osClockRelease();
  });
}

class FtpRetrieval : public WithStorage {
protected:
  void SetUp() override {
    std::filesystem::create_directory(dir_.path() + "/img");
    s_port = freePort(SOCK_STREAM);
    std::string why;
    server_ = netsock_test::startFtpd(dir_.path(), s_port, "aom", "ftp-pw", &why);
    if (server_ == nullptr) {
      GTEST_FAIL() << why; // a missing peer is a broken set-up, never a pass
    }
  }
  TempDir dir_;
  std::unique_ptr<Process> server_;
  static inline uint16_t s_port = 0;
};

TEST_F(FtpRetrieval, ExactlyTheListedSizeOrNothing) {
  static std::string want;
  want = dir_.makeFile("img/dsp.bin", 5000);
  // This name begins with the wanted one but has another size, 12, so a match on the beginning of
  // a listed name would give the wrong length.
  dir_.makeFile("img/dsp.bin.old", 12);
  // Nothing fetches this file; it is the target of the DELE texts below and must still be there at
  // the end.
  dir_.makeFile("keep.bin", 10);
  runInKernel([] {
    osClockHold();
    stor_test::startStorage();
    ftpDefaultPortSet(s_port);
    takeConsole();
    hwu_image_data rec{};
    // This call has to come before IPA_SVR is set, as it checks the message for the missing
    // server.
    EXPECT_EQ(hwu_retrieve_ftp_image(&rec, "img/dsp.bin"), 0); // no IPA_SVR yet
    EXPECT_EQ(takeConsole(), "error: no server IP address\n");
    ASSERT_EQ(sys_setenv("IPA_SVR", "127.0.0.1"), 0);
    ASSERT_EQ(sys_setenv("FTP_SERVER_USER", "aom"), 0);
    ASSERT_EQ(sys_setenv("FTP_SERVER_PASS", "ftp-pw"), 0);
    ASSERT_EQ(sys_setenv("FTP_SERVER_DIR", "img"), 0);

    EXPECT_EQ(hwu_get_ftp_file_size("127.0.0.1", "aom", "ftp-pw", "img", "dsp.bin"), 5000U);
    // A missing file and a refused login both give size 0, so the caller cannot tell them apart by
    // the result.
    EXPECT_EQ(hwu_get_ftp_file_size("127.0.0.1", "aom", "ftp-pw", "img", "nope.bin"), 0U);
    EXPECT_EQ(hwu_get_ftp_file_size("127.0.0.1", "aom", "bad", "img", "dsp.bin"), 0U);

    for (const char* path :
         {"img/dsp.bin", "dsp.bin"}) { // the directory from the path or the setting
      rec = hwu_image_data{};
      EXPECT_EQ(hwu_retrieve_ftp_image(&rec, path), 1) << path;
      EXPECT_EQ(rec.size, 5000U);
      expectConsistent(rec);
      EXPECT_TRUE(bytesOf(rec) == want);
      hwu_free(rec.data);
    }
    rec = hwu_image_data{};
    EXPECT_EQ(hwu_retrieve_ftp_image(&rec, "img/none.bin"), 0);
    EXPECT_EQ(rec.data, nullptr);

    // a transfer that is shorter or longer than the block is a failure
    for (uint32_t room : {4999U, 5001U}) {
      hwu_image_data r{};
      r.data = static_cast<uint8_t*>(hwu_malloc(room));
      EXPECT_EQ(hwu_get_ftp_image("127.0.0.1", "aom", "ftp-pw", "img", "dsp.bin", &r, room), 0)
          << room;
      hwu_free(r.data);
    }
    // texts with line ends never reach the server as commands
    hwu_image_data r{};
    r.data = static_cast<uint8_t*>(hwu_malloc(64));
    EXPECT_EQ(
        hwu_get_ftp_image("127.0.0.1", "aom", "ftp-pw", "img\r\nDELE /keep.bin", "dsp.bin", &r, 64),
        0);
    // A lone line feed here and a lone carriage return in the setting below are refused just like
    // the pair above.
    EXPECT_EQ(hwu_get_ftp_file_size("127.0.0.1", "aom", "ftp-pw", "img", "x\nDELE /keep.bin"), 0U);
    ASSERT_EQ(sys_setenv("FTP_SERVER_DIR", "img\rDELE /keep.bin"), 0);
    rec = hwu_image_data{};
    EXPECT_EQ(hwu_retrieve_ftp_image(&rec, "dsp.bin"), 0);
    hwu_free(r.data);
    ftpDefaultPortSet(21);
    osClockRelease();
  });
  // Checked on disk after the run, since the return values alone would not show whether a delete
  // had been carried out.
  EXPECT_TRUE(std::filesystem::exists(dir_.path() + "/keep.bin"));
}

} // namespace
