// The production tests on storage alone: the flash dump against pyftpdlib
// on loopback, the memory test with an erase or program failing in each
// section and round, the call generator's digits and waits, the ring
// answerer, and the key material's form.
#include "app/app.h"
#include "app/prod_test.h"
#include "app_fixture.h"

#include "flash/flash.h"
#include "flash/flash_host.h"
#include "mvx.h"
#include "net/sock/ftp.h"
#include "netsock_support.h"
#include "os/host.h"
#include "storage/env.h"
#include "storage/ffs.h"
#include "storage/fmm.h"
#include "storage/fwb.h"
#include "storage_fixture.h"

#include <gtest/gtest.h>

#include <sys/socket.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

using app_test::countLines;
using app_test::lines;

namespace {

using Bytes = std::vector<uint8_t>;

// Storage on a scratch image and the executive, in virtual time.
void runTools(const std::function<void()>& body) {
  // The image is declared outside the run, so it outlives the body that uses it. Storage starts on
  // it before the executive does, and the start-up text is then dropped, so a body begins with an
  // empty console.
  aom_test::ScratchFlash image;
  app_test::run([&] {
    stor_test::startStorage();
    mvxCreate();
    app_power_on_reset();
    app_test::console();
    body();
  });
}

std::string console() { return app_test::console(); }

// Some settings and a file, so that both sections hold something.
void fill() {
  // A failing ASSERT leaves only this function; the calling test goes on with whatever was stored
  // until then.
  ASSERT_EQ(sys_setenv("PHONE_ID", "2001"), 0);
  ASSERT_EQ(sys_setenv("SYSTEM_IP", "127.0.0.9"), 0);
  ASSERT_EQ(stor_test::writeFile("/etc/probe", Bytes(3000, 0x5A)), 0);
}

// The raw bytes of both sections, ENV first and FFS from offset envSize. Reading the flash itself,
// not the settings and files, also catches changes in parts that no setting or file uses.
Bytes sectionsNow() {
  const stor_test::Sections s = stor_test::sections();
  Bytes b(s.envSize + s.ffsSize);
  flashHostRead(s.envBase, b.data(), s.envSize);
  flashHostRead(s.ffsBase, b.data() + s.envSize, s.ffsSize);
  return b;
}

// ---- flash dump ----------------------------------------------------------------------

class FlashDump : public ::testing::Test {
protected:
  // The server gets its own port and an empty directory for each test. The port is copied to a
  // static member because the bodies passed to runTools capture nothing and so cannot reach port_.
  void SetUp() override {
    port_ = netsock_test::freePort(SOCK_STREAM);
    std::string why;
    server_ = netsock_test::startFtpd(dir_.path(), port_, "lab", "dump-pw", &why);
    ASSERT_NE(server_, nullptr) << why;
    s_port = port_;
  }
  // A file that does not exist reads as an empty string, so a caller has to check the size.
  std::string file(const std::string& name) const {
    std::ifstream f(dir_.path() + "/" + name, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
  }
  // Members are destroyed in reverse order, so the server handle goes before the directory it
  // serves. Keep dir_ declared first.
  netsock_test::TempDir dir_;
  uint16_t port_ = 0;
  std::unique_ptr<netsock_test::Process> server_;
  static inline uint16_t s_port = 0;
};

TEST_F(FlashDump, MissingArgumentsGiveTheUsage) {
  runTools([] {
    // Each row leaves out one argument, the server as an empty string and the others as null. The
    // directory check at the end shows that no file was made on the server.
    const char* const args[][4] = {
        {nullptr, "127.0.0.1", "lab", "dump-pw"},
        {"f.bin", "", "lab", "dump-pw"},
        {"f.bin", "127.0.0.1", nullptr, "dump-pw"},
        {"f.bin", "127.0.0.1", "lab", nullptr},
    };
    for (const auto& a : args) {
      EXPECT_EQ(Fread(a[0], a[1], a[2], a[3], 4), 1);
      EXPECT_EQ(console(), "usage: Fread \"file\", \"server\", \"login\", \"password\", megabytes\n");
    }
  });
  EXPECT_TRUE(std::filesystem::is_empty(dir_.path()));
}

TEST_F(FlashDump, TheWholeFlashWithItsBytePairsSwappedAtMost) {
  // These are static so that the body, which captures nothing, can fill them and the checks after
  // the run can read them.
  static std::string out;
  static Bytes flash;
  runTools([] {
    fill();
    // an odd pattern where nothing lives, so that each pair is seen swapped
    Bytes pattern(4096);
    for (size_t i = 0; i < pattern.size(); ++i) {
      pattern[i] = static_cast<uint8_t>(i * 7 + 1);
    }
    // The pattern goes in before the reference copy is taken, so the copy holds it too.
    // Neighbouring bytes differ by 7, for example 1, 8, 15, 22, so a pair left unswapped shows.
    flashHostWrite(FLASH_WINDOW_BASE + 0x200000, pattern.data(), static_cast<uint32_t>(pattern.size()));
    flash.resize(FLASH_WINDOW_SIZE);
    flashHostRead(FLASH_WINDOW_BASE, flash.data(), FLASH_WINDOW_SIZE);
    // The transfer waits on a real server process, so the virtual clock is held until it is over.
    osClockHold();
    // Fread takes no port, so the default is pointed at the test server and set back to 21
    // afterwards.
    ftpDefaultPortSet(s_port);
    // 9 MB are asked for and the flash holds 4, so the size is cut down, with a notice, and not
    // refused.
    EXPECT_EQ(Fread("dump.bin", "127.0.0.1", "lab", "dump-pw", 9), 0);
    ftpDefaultPortSet(21);
    osClockRelease();
    out = console();
  });
  EXPECT_NE(out.find("The flash holds 4 MB: reading those\n"
                     "Reading flash into dump.bin, this may take a while...\n"),
            std::string::npos)
      << out.substr(0, 400);
  // 1024 dots for 4 MB make one dot per 4096 bytes. This search would also match the end of a
  // longer row, so the next line rules out 1025.
  EXPECT_NE(out.find(std::string(1024, '.') + "\nRead complete.\n"), std::string::npos);
  EXPECT_EQ(out.find(std::string(1025, '.')), std::string::npos);
  const std::string dump = file("dump.bin");
  ASSERT_EQ(dump.size(), static_cast<size_t>(FLASH_WINDOW_SIZE));
  size_t wrong = 0;
  for (size_t i = 0; i < dump.size(); ++i) {
    // i ^ 1 flips the lowest bit and so names the other byte of the pair: 0 and 1 change places,
    // as do 2 and 3. Mismatches are summed so that a bad dump gives one failure, not millions.
    wrong += static_cast<uint8_t>(dump[i]) != flash[i ^ 1] ? 1 : 0;
  }
  EXPECT_EQ(wrong, 0U);
  EXPECT_EQ(static_cast<uint8_t>(dump[0x200000]), 8); // the pattern's second byte first
}

TEST_F(FlashDump, ARefusedLoginIsAReadFailure) {
  runTools([] {
    osClockHold();
    ftpDefaultPortSet(s_port);
    // The result is 0 here as well: a failed transfer shows in the printed text, while the result
    // of 1 was seen for missing arguments.
    EXPECT_EQ(Fread("dump.bin", "127.0.0.1", "lab", "wrong", 1), 0);
    ftpDefaultPortSet(21);
    osClockRelease();
    const std::string c = console();
    EXPECT_NE(c.find("Read failure.\n"), std::string::npos) << c;
  });
  EXPECT_TRUE(std::filesystem::is_empty(dir_.path()));
}

// ---- memory test ---------------------------------------------------------------------

TEST(MemoryTest, RoundsLeaveBothSectionsAsTheyWere) {
  runTools([] {
    fill();
    const stor_test::EnvMap settings = stor_test::envSnapshot();
    const Bytes before = sectionsNow();
    const stor_test::Sections s = stor_test::sections();
    // The counters start again after fill(), so the erases it caused do not enter the count per
    // block below.
    flashResetCounters();
    console();
    EXPECT_EQ(qvp_autotest(1, 0, nullptr, 0, 0, 0, 0), 0);
    const std::string c = console();
    char heads[160];
    std::snprintf(heads, sizeof heads,
                  "\n\n  <<<Memory Test>>>\n - ENV Section : 0x%x(size : 0x%x)\n"
                  " - FFS Section : 0x%x(size : 0x%x)\n\n1. ENV Section\n",
                  static_cast<unsigned>(s.envBase), static_cast<unsigned>(s.envSize),
                  static_cast<unsigned>(s.ffsBase), static_cast<unsigned>(s.ffsSize));
    // rfind with position 0 can match only at the start, so the headings must be the first thing
    // printed.
    EXPECT_EQ(c.rfind(heads, 0), 0U) << c.substr(0, 300);
    // Ten rounds in each of the two sections give 20 lines.
    EXPECT_EQ(countLines(c, "Erase OK... Write OK... Verify OK... "), 20) << c;
    EXPECT_NE(c.find("\n2. FFS Section\n"), std::string::npos);
    EXPECT_NE(c.find("Memory Test Success...\n\n"), std::string::npos) << c;
    EXPECT_TRUE(sectionsNow() == before);
    EXPECT_EQ(stor_test::envSnapshot(), settings);
    EXPECT_EQ(stor_test::readFile("/etc/probe"), Bytes(3000, 0x5A));
    // The walk runs from the first ENV block to the end of the FFS and stops early if there is no
    // next block. Ten erases per block for ten rounds means that the contents are back without a
    // further erase pass.
    for (uint32_t a = s.envBase; a != 0 && a < s.ffsBase + s.ffsSize; a = FWBGetNextBlock(a)) {
      EXPECT_EQ(flashBlockErases(flashBlockOf(a)), 10U) << std::hex << a;
    }
  });
}

TEST(MemoryTest, NoRoundsWriteNothing) {
  runTools([] {
    flashSetFaults({});
    EXPECT_EQ(qvp_memory_test(0), 0);
    // The section headings are still printed, but no erase or program is counted.
    EXPECT_EQ(flashOpCount(), 0U);
    const std::string c = console();
    EXPECT_NE(c.find("\n1. ENV Section\n\n2. FFS Section\n"), std::string::npos) << c;
  });
}

// A failed erase or program in a round: the error, and the section written
// back before the test ends.
TEST(MemoryTest, AFailedRoundWritesTheSectionBack) {
  runTools([] {
    fill();
    const Bytes before = sectionsNow();
    // the operations of two clean rounds per section, to pick from
    flashSetFaults({});
    // The trace of a clean run tells where to place the faults. This holds as long as the faulted
    // runs do the same operations in the same order up to the fault.
    flashTraceOps(true);
    ASSERT_EQ(qvp_memory_test(2), 0);
    flashTraceOps(false);
    const std::vector<FlashOpInfo> ops = flashOpTrace();
    const stor_test::Sections s = stor_test::sections();
    const unsigned ffsBlock = flashBlockOf(s.ffsBase);
    // the faults count erases and programs apart: the ordinal of each kind
    // of operation up to an index of the trace (from 1), and the index of
    // the n-th erase of a block
    auto ordinal = [&](uint32_t index, bool erase) {
      uint32_t n = 0;
      for (uint32_t i = 0; i < index && i < ops.size(); ++i) {
        n += ops[i].erase == erase ? 1 : 0;
      }
      return n;
    };
    // The result counts from 1, so passing it to ordinal() includes the erase itself. It is 0 if
    // the block has fewer than n erases. n goes down only on erases of the wanted block, because
    // the tests before it short-circuit.
    auto nthErase = [&](unsigned block, int n) {
      for (uint32_t i = 0; i < ops.size(); ++i) {
        if (ops[i].erase && ops[i].block == block && --n == 0) {
          return i + 1;
        }
      }
      return 0U;
    };
    struct Case {
      const char* what;
      FlashFaults faults;
      int result;
      const char* message;
    };
    FlashFaults envWrite0; // the first program
    envWrite0.failProgramAt = 1;
    FlashFaults envWrite1; // the second round's last program, just before the FFS's first erase
    // The programs counted up to the first FFS erase all belong to the ENV section, so their
    // number is also the ordinal of its last program.
    envWrite1.failProgramAt = ordinal(nthErase(ffsBlock, 1), false);
    FlashFaults ffsErase0; // the section's second block
    // The count includes the erase of the first FFS block, so one more is the erase that follows
    // it, still in the first round.
    ffsErase0.failEraseAt = ordinal(nthErase(ffsBlock, 1), true) + 1;
    FlashFaults ffsWrite1; // some program of the second round
    // The first FFS block is erased for the second time when the second round begins there; 20
    // programs later the test is well inside that round.
    ffsWrite1.failProgramAt = ordinal(nthErase(ffsBlock, 2), false) + 20;
    // The count in the messages starts at 0, so count=1 is the second round. The result is 3 for
    // both sections and for both kinds of failure.
    const Case cases[] = {
        {"ENV, first round, first program", envWrite0, 3, "Write Error(count=0)\n"},
        {"ENV, second round", envWrite1, 3, "Write Error(count=1)\n"},
        {"FFS, first round, an erase", ffsErase0, 3, "Erase Error(count=0)\n"},
        {"FFS, second round", ffsWrite1, 3, "Write Error(count=1)\n"},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.what);
      console();
      // Each case sets its own faults in place of the last ones, and starts from the contents that
      // the case before it was checked to have restored.
      flashSetFaults(c.faults);
      EXPECT_EQ(qvp_memory_test(2), c.result);
      const std::string out = console();
      EXPECT_NE(out.find(c.message), std::string::npos) << out;
      // The injected fault must not stop the write-back as well, so the error may not be followed
      // by this message.
      EXPECT_EQ(out.find("could not be written back"), std::string::npos) << out;
      EXPECT_TRUE(sectionsNow() == before);
    }
    // The faults are removed before the storage is used through its normal calls again.
    flashSetFaults({});
    EXPECT_EQ(stor_test::readFile("/etc/probe"), Bytes(3000, 0x5A));
    char id[16] = "";
    // The result is the length of the value, 4 for "2001".
    EXPECT_EQ(sys_getenv_copy("PHONE_ID", id, sizeof id), 4);
    EXPECT_STREQ(id, "2001");
  });
}

// ---- call generator ------------------------------------------------------------------

struct Digit {
  unsigned value;
  unsigned long tick;
};

// The digit events the call-server double got.
std::vector<Digit> digits(const std::string& text) {
  std::vector<Digit> out;
  for (const std::string& l : lines(text)) {
    unsigned code = 0;
    unsigned value = 0;
    unsigned long tick = 0;
    if (std::sscanf(l.c_str(), "kp_report_message(%u, %u) tick %lu", &code, &value, &tick) == 3 &&
        code == 11) {
      out.push_back({value, tick});
    }
  }
  return out;
}

TEST(CallTest, DigitsThenTheSetUpAndTalkTimesUntilStopped) {
  runTools([] {
    // The times are in milliseconds and a tick is 2 ms, so the talk time of 5000 makes 2500 ticks.
    EXPECT_EQ(qvp_autotest(2, 1, "567", 0, 3000, 5000, 1000), 0);
    EXPECT_EQ(test_start, 1U);
    // two tries of 150 + 1425 + 2500 ticks, and a little
    taskDelay(2 * 4075 + 10);
    // The stop comes about 8160 ticks in, just after the third try began at 8150. That try still
    // dials its other two digits and runs to its end, hence three signal counts and nine digits.
    EXPECT_EQ(qvp_autotest(2, 0, nullptr, 0, 0, 0, 0), 0);
    taskDelay(4075);
    EXPECT_EQ(taskNameToId("CALLTS"), ERROR) << "the generator ends after its try";
    const std::string c = console();
    EXPECT_EQ(app_test::missingInOrder(c, {"Auto Call Start => 567",
                                           "**************************************",
                                           "* Call Test : QVP to QVP\t\t\t  ",
                                           "**************************************",
                                           "* setup time : 3000(msec)                ",
                                           "* comm  time : 5000(msec)                ",
                                           "* idle  time : 1000(msec)                ",
                                           "**************************************",
                                           "###################################",
                                           "# Signal count = 0001  ",
                                           "# RTP    count = 0000  ",
                                           "###################################",
                                           "# Signal count = 0002  ",
                                           "# Signal count = 0003  "}),
              "")
        << c;
    const std::vector<Digit> d = digits(c);
    ASSERT_EQ(d.size(), 9U) << c;
    const unsigned long t0 = d[0].tick;
    // Digits are 50 ticks apart and tries 4075 apart: 150 for three digits, 1425 for the rest of
    // the set-up and 2500 for the talk. The second try therefore starts at 4075 and the third at
    // 8150.
    const unsigned long want[] = {0, 50, 100, 4075, 4125, 4175, 8150, 8200, 8250};
    for (size_t i = 0; i < d.size(); ++i) {
      // i % 3 is the place within the number, so the values repeat as 5, 6, 7.
      EXPECT_EQ(d[i].value, 5 + i % 3) << i;
      EXPECT_EQ(d[i].tick - t0, want[i]) << i;
    }
  });
}

TEST(CallTest, ALongNumberDialsOnAtOnce) {
  runTools([] {
    // nine digits take 450 ms of a 100 ms set-up time: no wait after them
    EXPECT_EQ(qvp_autotest(2, 1, "1234567890", 1, 100, 1000, 1), 0);
    taskDelay(1500);
    qvp_test_start(0);
    taskDelay(1500);
    const std::string c = console();
    EXPECT_NE(c.find("Auto Call Start => 123456789\n"), std::string::npos) << c;
    EXPECT_NE(c.find("* Call Test : QVP to Test Device\t  \n"), std::string::npos) << c;
    const std::vector<Digit> d = digits(c);
    ASSERT_GE(d.size(), 10U) << c;
    // With nine digits per try, index 9 is the first digit of the second try.
    EXPECT_EQ(d[9].value, 1U);
    // Nine digits at 50 ticks are 450, and the talk time of 1000 ms is 500, so the second try
    // starts 950 ticks after the first with no set-up wait between.
    EXPECT_EQ(d[9].tick - d[0].tick, 9U * 50 + 500);
  });
}

TEST(CallTest, StartsThatAreRefused) {
  struct Case {
    const char* number;
    int setup, comm, idle;
    const char* line;
  };
  // One time at zero or below, or one character that is no digit, is enough to refuse the start.
  // Nothing may be left behind: test_start stays 0 and no task exists.
  const Case cases[] = {
      {"567", 0, 5000, 1000, "setting time is short. must longer than 1 secs\n"},
      {"567", 3000, 0, 1000, "setting time is short. must longer than 1 secs\n"},
      {"567", 3000, 5000, -4, "setting time is short. must longer than 1 secs\n"},
      {"5*7", 3000, 5000, 1000, "Auto Call number must be digits\n"},
  };
  runTools([&] {
    for (const Case& k : cases) {
      SCOPED_TRACE(k.line);
      EXPECT_EQ(qvp_autotest(2, 1, k.number, 0, k.setup, k.comm, k.idle), -1);
      EXPECT_EQ(console(), k.line);
      EXPECT_EQ(test_start, 0U);
      EXPECT_EQ(taskNameToId("CALLTS"), ERROR);
    }
    ASSERT_EQ(qvp_autotest(2, 1, "1", 0, 1000, 1000, 1000), 0);
    // One tick lets the generator run before the second start is tried.
    taskDelay(1);
    EXPECT_EQ(qvp_autotest(2, 1, "2", 0, 1000, 1000, 1000), -1);
    EXPECT_NE(console().find("Auto Call is running already\n"), std::string::npos);
    qvp_test_start(0);
  });
}

// ---- ring answerer -------------------------------------------------------------------

TEST(RingAnswerer, AnswersARingWithItsKeyAfterItsTime) {
  runTools([] {
    EXPECT_EQ(lcs_send_message(1), 1); // off: nothing to do
    // The answerer is switched on with key 7 and a time of 1000 ms.
    EXPECT_EQ(lcs_ready(1, 7, 1000), 0);
    taskDelay(1);
    EXPECT_NE(taskNameToId("tMVX_LCS"), ERROR);
    const unsigned long posted = tickGet();
    EXPECT_EQ(lcs_send_message(1), 1);
    taskDelay(1100);
    std::string c = console();
    EXPECT_EQ(app_test::missingInOrder(c, {"# RTP count = 0000            ", "incomming LCS_RING!"}), "") << c;
    std::vector<Digit> d = digits(c);
    ASSERT_EQ(d.size(), 1U) << c;
    EXPECT_EQ(d[0].value, 7U);
    // The 1000 ms asked for are 500 ticks, and the key comes a further 500 ticks on: 1000 ticks in
    // all, within the 1100 waited above.
    EXPECT_EQ(d[0].tick - posted, 500U + 500U);

    // no key: only said
    EXPECT_EQ(lcs_ready(1, 0, 0), 0);
    EXPECT_EQ(lcs_send_message(1), 1);
    // A message other than a ring is accepted as well, but it adds no second line to the count
    // below.
    EXPECT_EQ(lcs_send_message(2), 1); // not a ring
    taskDelay(1100);
    c = console();
    EXPECT_EQ(countLines(c, "incomming AutoCall_RING!"), 1) << c;
    EXPECT_TRUE(digits(c).empty()) << c;
  });
}

TEST(RingAnswerer, TwentyRingsWaitAtMost) {
  runTools([] {
    ASSERT_EQ(lcs_ready(1, 0, 100), 0);
    // the answerer (priority 150) does not run while the test posts
    for (int i = 0; i < 20; ++i) {
      EXPECT_EQ(lcs_send_message(1), 1) << i;
    }
    EXPECT_EQ(lcs_send_message(1), 0);
    EXPECT_NE(console().find("[lcs_send_message]Queue error(rc=0, count=20)\n"), std::string::npos);
    // Switched off, a post returns 1 again right after the refusal, although the answerer has had
    // no time to drain the queue.
    lcs_ready(0, 0, 0);
    EXPECT_EQ(lcs_send_message(1), 1); // off again
  });
}

// ---- key material --------------------------------------------------------------------

TEST(KeyMaterial, LinesOfRandomValues) {
  runTools([] {
    std::vector<std::string> runs;
    for (int i = 0; i < 2; ++i) {
      EXPECT_EQ(gen_master_key(), 0);
      runs.push_back(console());
    }
    // Two runs must differ, which a fixed or repeated key would not.
    EXPECT_NE(runs[0], runs[1]);
    const std::vector<std::string> l = lines(runs[0]);
    // The 261 lines are a first line that is not checked, the heading, the master title at 2, 128
    // master lines at 3 to 130, an empty line at 131, the salt title at 132 and 128 salt lines at
    // 133 to 260.
    ASSERT_EQ(l.size(), 1U + 1 + 1 + 128 + 1 + 1 + 128);
    EXPECT_EQ(l[1], "====== SRTP master key value ======");
    EXPECT_EQ(l[2], "master key = ");
    EXPECT_EQ(l[131], "");
    EXPECT_EQ(l[132], "salt key = ");
    for (size_t i = 3; i < l.size(); ++i) {
      if (i == 131 || i == 132) {
        continue;
      }
      const size_t values = i < 131 ? 16 : 14;
      SCOPED_TRACE(l[i]);
      // A value such as 0x00 with its comma and space takes 6 characters. The opening brace adds
      // 1, the last value has no separator (-2), and the closing "}," adds 2: 97 characters for a
      // master line and 85 for a salt line.
      ASSERT_EQ(l[i].size(), 1 + values * 6 - 2 + 2);
      EXPECT_EQ(l[i].front(), '{');
      EXPECT_EQ(l[i].substr(l[i].size() - 2), "},");
      for (size_t v = 0; v < values; ++v) {
        // Value v starts at 1 + v * 6, so the second one is at 7. The prefix at each of these
        // places shows that the columns line up.
        EXPECT_EQ(l[i].substr(1 + v * 6, 2), "0x");
      }
    }
  });
}

} // namespace
