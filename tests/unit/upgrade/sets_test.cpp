// The status lines, the set files' cleaning and lookup, whole upgrade sets
// against tftpd-hpa (order, results, status lines, LED endings), and the
// "dl" command's words.
#include "net_peers.h"
#include "upgrade_fixture.h"

#include "mgmt/mgmt.h"
#include "mvx_dbg.h"
#include "net/sock/tftp.h"
#include "storage/env.h"
#include "upgrade/upgrade_internal.h"

#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>

namespace {

using upg_test::Bytes;
using upg_test::console;
using upg_test::Firmware;
using upg_test::run;
using upg_test::section;

std::optional<std::string> env(const char* key) {
  char v[256];
  if (sys_getenv_copy(key, v, sizeof v) < 0) {
    return std::nullopt;
  }
  return std::string(v);
}

bool has(const std::string& out, const std::string& line) { return out.find(line) != std::string::npos; }

TEST(Status, EachModuleAndStatusWritesItsLines) {
  struct Row {
    uint32_t module, status;
    const char *boot, *main, *dsp;
  };
  // Modules 0 and 4 write all three lines, while 1, 2 and 3 write just boot, DSP and main. The
  // spelling differs too: the lines for all modules have no blank before the colon of BOOT and
  // MAIN, the single ones do. An unknown module or status leaves the lines empty.
  const Row table[] = {
      {0, 1, " BOOT: READY", " MAIN: READY", " DSP : READY"},
      {4, 4, " BOOT: FAILED", " MAIN: FAILED", " DSP : FAILED"},
      {1, 2, " BOOT : DOWNLOADING", "", ""},
      {2, 3, "", "", " DSP : SUCCESS"},
      {3, 0, "", " MAIN : NONE", ""},
      {5, 1, "", "", ""},
      {1, 5, "", "", ""},
  };
  for (const Row& r : table) {
    // The lines are global and an update leaves the other modules' text alone, so without this
    // reset a row would still see the text of the row before.
    upgrade_power_on_reset();
    update_upgrade_status(r.module, r.status);
    EXPECT_STREQ(module_str_boot, r.boot) << r.module << " " << r.status;
    EXPECT_STREQ(module_str_main, r.main) << r.module << " " << r.status;
    EXPECT_STREQ(module_str_dsp, r.dsp) << r.module << " " << r.status;
  }
  upgrade_power_on_reset();
  update_upgrade_status(3, 2);
  // While busy is set, the check returns 0 and must keep the progress text. Once it is clear, the
  // same call returns 1 and puts the lines back to READY.
  upgrade_param.busy = 1;
  EXPECT_EQ(check_upgrade_process(), 0);
  EXPECT_STREQ(module_str_main, " MAIN : DOWNLOADING") << "a busy check changes no line";
  upgrade_param.busy = 0;
  EXPECT_EQ(check_upgrade_process(), 1);
  EXPECT_STREQ(module_str_main, " MAIN: READY");
}

TEST(Leds, TheBandsOfEachPercent) {
  struct Row {
    int phase, percent;
    int lit; // LEDs 0 .. lit - 1 on, the rest as before
    bool clears;
  };
  // The percentages sit on the edges of the bands: 10 still lights two LEDs and 11 lights four, 30
  // and 31 separate four from six, and 90 and 91 separate ten from twelve. A value above 100 stays
  // at twelve.
  const Row table[] = {{2, 0, 2, true},    {2, 10, 2, true},  {4, 11, 4, false}, {4, 30, 4, false},
                       {2, 31, 6, false},  {2, 50, 6, false}, {2, 70, 8, false}, {2, 90, 10, false},
                       {2, 91, 12, false}, {4, 200, 12, false}};
  for (const Row& r : table) {
    upg_test::doubles() = {};
    // LED 40 lies outside every band and serves as a marker. It goes dark in the rows for 0 and 10
    // percent, where the call clears the board first, and stays lit in the others, which just add
    // LEDs.
    upg_test::doubles().led[40] = 1;
    KPLED_Upgrade(r.phase, r.percent);
    for (int i = 0; i < 64; ++i) {
      const int want = i < r.lit ? 1 : (i == 40 && !r.clears ? 1 : 0);
      EXPECT_EQ(upg_test::doubles().led[i], want) << r.percent << " LED " << i;
    }
  }
  upg_test::doubles() = {};
  upg_test::doubles().led[40] = 1;
  KPLED_Upgrade(1, 0);
  EXPECT_EQ(upg_test::doubles().led[11], 1);
  EXPECT_EQ(upg_test::doubles().led[12], 0);
  EXPECT_EQ(upg_test::doubles().led[40], 0);
  KPLED_Upgrade(3, 50);
  EXPECT_EQ(upg_test::doubles().led[12], 0) << "another phase does nothing";
}

// A # counts as a comment mark only as the first character of a line, judged before blanks are
// removed. That is why " #not" survives and ends up with its # in front. A dropped line takes its
// line end with it, while empty lines and CR LF pairs stay.
TEST(SetFiles, CleaningDropsCommentLinesAndEveryBlank) {
  const std::pair<const char*, const char*> table[] = {
      {"[A]=1\r\n#[B]=2\r\n[C]= 3\t4\n", "[A]=1\r\n[C]=34\n"},
      {"#only a comment", ""},
      {"#c\n#d\n[X]=y", "[X]=y"},
      {" #not at the line start\n", "#notatthelinestart\n"},
      {"a b\r\n\r\n", "ab\r\n\r\n"},
  };
  for (const auto& [in, out] : table) {
    char clean[UPGRADE_INI_LEN] = {};
    SharpToReturnSkip(in, clean);
    EXPECT_STREQ(clean, out) << in;
  }
}

// The first occurrence of the key decides. If it stands behind a #, the result is 0 even when a
// later line holds the key, so comment lines have to be removed before a lookup. The value starts
// after the next =, even across a line end: "[K]\n[L]=x" gives "x" for [K].
TEST(SetFiles, TheLookupFindsTheFirstKeyAndItsValueToTheLineEnd) {
  struct Row {
    const char* text;
    const char* key;
    int found;
    const char* value;
  };
  const std::string longValue(199, 'v');
  // One character over the limit: 199 are returned whole, 200 give -1 instead of a shortened
  // value. These strings must outlive the table, which keeps pointers into them.
  const std::string tooLong = "[K]=" + std::string(200, 'v');
  const std::string justFits = "[K]=" + longValue;
  const Row table[] = {
      {"[DSP]=dsp.bin\r\n[MAINAPP]=app.bin", "[DSP]", 1, "dsp.bin"},
      {"[DSP]=\r\n[X]=1", "[DSP]", 1, ""},
      {"[DSP]=dsp.bin", "[MAINAPP]", 0, nullptr},
      {"#[VRAm3817]=old\n[VRAm3817]=new", "[VRAm3817]", 0, nullptr},
      {"[VRAm3817]=p\n", "[VRAm3817]", 1, "p"},
      {"[K]\n[L]=x", "[K]", 1, "x"},
      {"[K]", "[K]", 0, nullptr},
      {justFits.c_str(), "[K]", 1, longValue.c_str()},
      {tooLong.c_str(), "[K]", -1, nullptr},
  };
  for (const Row& r : table) {
    const char* v = nullptr;
    EXPECT_EQ(upgrade_ini_lookup(r.text, r.key, &v), r.found) << r.text;
    if (r.value != nullptr) {
      EXPECT_STREQ(v, r.value) << r.text;
      EXPECT_STREQ(nmmp_util_string_search(r.text, r.key), r.value);
    } else {
      // The string search has no separate code for a value that is too long; it returns a null
      // pointer for that as well as for a missing key.
      EXPECT_EQ(nmmp_util_string_search(r.text, r.key), nullptr) << r.text;
    }
  }
}

TEST(Dl, ItsWordsAndTheAddressCheck) {
  // one address check for the dl command and "set": a trailing dot or an
  // empty part is no address
  const std::pair<const char*, int> ips[] = {{"10.0.0.2", 1}, {"1.2.3.4.", 0}, {"10.0.0", 0},
                                             {"a.b.c.d", 0},  {"1.2.3.4.5", 0}, {"1..2.3.4", 0}};
  for (const auto& [text, valid] : ips) {
    EXPECT_EQ(check_ip_valid(text), valid) << text;
  }
  run([] {
    sw_upgrade_init();
    const char* usage = "Software upgrade commands:\n"
                        "  dl tftp <Image Type(0=PSP,1=APP,9=DSP)> <TFTP server ip> <Filename>\n"
                        "  or\n"
                        "  dl ftp <Image Type(0=PSP,1=APP,9=DSP)> <FTP server ip> <Filename> <User ID> <User Password>\n";
    // These lines cover a one-letter file name, two unknown types, one-letter user words, an
    // incomplete address and a missing file name. The whole output must equal the usage text, so a
    // download that started and printed something would fail here.
    for (const char* line : {"dl tftp 1 10.0.0.2 a", "dl tftp 2 10.0.0.2 app.bin", "dl tftp -1 10.0.0.2 app.bin",
                             "dl ftp 1 10.0.0.2 app.bin u p", "dl tftp 1 10.0.0 app.bin", "dl tftp 1 10.0.0.2"}) {
      console();
      XdbgProcCmdLine(line);
      EXPECT_EQ(console(), usage) << line;
    }
    upgrade_param.busy = 1;
    XdbgProcCmdLine("dl tftp 1 127.0.0.1 app.bin");
    EXPECT_EQ(console(), "") << "busy: nothing done";
    upgrade_param.busy = 0;
  });
}

class Sets : public upg_test::TftpdTest {
protected:
  void putImage(const std::string& name, const Firmware& f) const {
    const Bytes b = f.bytes();
    put(name, std::string(b.begin(), b.end()));
  }
};

Firmware part(uint32_t options, size_t size, uint8_t seed) {
  Firmware f;
  f.options = options;
  f.code = upg_test::pattern(size, seed);
  return f;
}

TEST_F(Sets, ASetWritesDspThenMainAndSaysSo) {
  // The set is found in three steps: this file names the directory proj, proj/qvppath.ini names
  // up1, and the qvpfile.ini in there lists the images. The stray blanks and the comment line
  // check that each text is cleaned before its lookup.
  put("loadrun.ini", "# the project\r\n[COMPANY]=x\r\n[VRAm3817] = proj\r\n");
  put("proj/qvppath.ini", "[VRAm3817]=up1\r\n");
  // PROGRAM chooses what is fetched. BOOTROM has a file name but is not listed, so b.bin must not
  // show up in the output. The list names MAINAPP first, yet the DSP image has to be written
  // first.
  put("proj/up1/qvpfile.ini", "[PROGRAM]=MAINAPP,DSP\r\n[MAINAPP]=app.bin\r\n[DSP]=  dsp.bin\r\n[BOOTROM]=b.bin\r\n");
  const Firmware app = part(0x2, 20000, 1);
  const Firmware dsp = part(0x4, 9000, 2);
  putImage("proj/up1/app.bin", app);
  putImage("proj/up1/dsp.bin", dsp);
  inKernel([&] {
    console();
    EXPECT_EQ(kp_upgrade_by_tftp("127.0.0.1"), 1);
    const std::string out = console();
    const size_t dspAt = out.find("tftp_filename = proj/up1/dsp.bin");
    const size_t mainAt = out.find("tftp_filename = proj/up1/app.bin");
    EXPECT_NE(dspAt, std::string::npos);
    EXPECT_LT(dspAt, mainAt) << "DSP first";
    for (const char* line : {"Upgrade Main App Image\n", "Upgrade DSP Image\n", "[UPGRADE] PATH: proj/up1/qvpfile.ini\n",
                             "[UPGRADE] PATH: proj/up1/app.bin\n",
                             "Main Upgrading Server : 127.0.0.1\nImage Name : proj/up1/app.bin\n",
                             "## MAIN IS UPGRADED\n", "## DSP IS UPGRADED\n", "## MAIN : SUCCESS\n## DSP : SUCCESS\n"}) {
      EXPECT_TRUE(has(out, line)) << line;
    }
    EXPECT_FALSE(has(out, "Upgrade Bootrom Image") || has(out, "b.bin"));
    const Bytes a = app.bytes();
    const Bytes d = dsp.bytes();
    EXPECT_EQ(section("IMG2", 20000), Bytes(a.begin() + 61, a.end()));
    EXPECT_EQ(section("DSP", 9000), Bytes(d.begin() + 61, d.end()));
    EXPECT_EQ(env("IMAGE2_NAME"), "app.bin");
    EXPECT_EQ(env("DSP_NAME"), "dsp.bin");
    EXPECT_EQ(env("PROJECT_DIR"), "proj");
    EXPECT_EQ(env("UPGRADE_DIR"), "up1");
    EXPECT_EQ(env("IPA_SVR"), "127.0.0.1");
    EXPECT_STREQ(module_str_main, " MAIN : SUCCESS");
    EXPECT_STREQ(module_str_dsp, " DSP : SUCCESS");
    EXPECT_STREQ(module_str_boot, " BOOT : NONE");
    EXPECT_EQ(upgrade_param.busy, 0U);
    // a written application: LEDs 12-23 lit through the LED task
    const auto& m = upg_test::doubles().messages;
    // One message for each LED from 12 to 23 makes 12. The assertion also guards the front() calls
    // below, which are undefined on an empty vector.
    ASSERT_EQ(m.size(), 12U);
    EXPECT_EQ(m.front().led, 12U);
    EXPECT_EQ(m.front().event, 1U);
    EXPECT_EQ(m.front().rate, 2U);
  });
}

TEST_F(Sets, AFailedMainAfterAWrittenDspStillCountsAndLightsNothing) {
  put("loadrun.ini", "[VRAm3817]=p\n");
  put("p/qvppath.ini", "[VRAm3817]=u\n");
  put("p/u/qvpfile.ini", "[PROGRAM]=MAINAPP,DSP\n[MAINAPP]=missing.bin\n[DSP]=dsp.bin\n");
  putImage("p/u/dsp.bin", part(0x4, 9000, 2));
  inKernel([&] {
    // One written image is enough for a result of 1, even though missing.bin fails. The LED
    // messages depend on the application, so a DSP success alone sends none.
    EXPECT_EQ(kp_upgrade_by_tftp("127.0.0.1"), 1);
    EXPECT_STREQ(module_str_main, " MAIN : FAILED");
    EXPECT_STREQ(module_str_dsp, " DSP : SUCCESS");
    EXPECT_TRUE(upg_test::doubles().messages.empty());
  });
}

TEST_F(Sets, WithoutItsFirstFileASetFailsAndBlinks) {
  inKernel([&] {
    console();
    EXPECT_EQ(kp_upgrade_by_tftp("127.0.0.1"), 0);
    const std::string out = console();
    EXPECT_TRUE(has(out, "## UPGRADE FAIL\n"));
    // The spelling without a blank before the colon is that of a failure of the whole set, not of
    // the main module alone. The LED messages cover the same twelve LEDs as a success, but carry
    // event 2 instead of 1.
    EXPECT_STREQ(module_str_main, " MAIN: FAILED");
    const auto& m = upg_test::doubles().messages;
    ASSERT_EQ(m.size(), 12U);
    EXPECT_EQ(m.back().led, 23U);
    EXPECT_EQ(m.back().event, 2U);
    EXPECT_EQ(upgrade_param.busy, 0U);
  });
}

TEST_F(Sets, WithoutItsSecondFileASetTakesTheStoredDirectoriesAndAMissingOneIsEmpty) {
  put("loadrun.ini", "[VRAm3817]=p\n");
  // There is no p/qvppath.ini here. The project directory p is known from the first file, but no
  // upgrade directory was ever stored, so it counts as empty and the path becomes p//qvpfile.ini.
  // The server resolves the doubled slash to this file.
  put("p/qvpfile.ini", "[PROGRAM]=DSP\n[DSP]=dsp.bin\n");
  putImage("p/dsp.bin", part(0x4, 9000, 2));
  inKernel([&] {
    console();
    EXPECT_EQ(kp_upgrade_by_tftp("127.0.0.1"), 1);
    EXPECT_TRUE(has(console(), "[UPGRADE] PATH: p//qvpfile.ini\n"));
  });
}

TEST_F(Sets, ABusyWordRefusesASetAtOnce) {
  inKernel([&] {
    upgrade_param.busy = 1;
    console();
    EXPECT_EQ(kp_upgrade_by_tftp("127.0.0.1"), 0);
    EXPECT_EQ(console(), "");
    // The refused call must leave the word set, because it belongs to the upgrade that is already
    // running.
    EXPECT_EQ(upgrade_param.busy, 1U);
  });
}

TEST_F(Sets, ASetFileOverItsLimitFailsTheSet) {
  // 11 characters of key and =, 1100 of value and a line end make 1112 bytes, over the limit of
  // 1023. The set has to fail before a directory is stored, not go on with a cut-off name.
  put("loadrun.ini", "[VRAm3817]=" + std::string(1100, 'p') + "\n");
  inKernel([&] {
    console();
    EXPECT_EQ(kp_upgrade_by_tftp("127.0.0.1"), 0);
    EXPECT_TRUE(has(console(), "loadrun.ini longer than 1023 bytes"));
    EXPECT_FALSE(env("PROJECT_DIR").has_value());
  });
}

TEST_F(Sets, TheDlCommandNamesTheFileItWrote) {
  putImage("x/app.bin", part(0x2, 6000, 4));
  inKernel([&] {
    sw_upgrade_init();
    // A name left from an earlier upgrade. The command has to replace it before the write, since
    // the stored IMAGE2_NAME is taken from this field; the folder part x/ is kept.
    std::strcpy(upgrade_param.mainapp_name, "stale.bin");
    upg_test::inTask([] { XdbgProcCmdLine("dl tftp 1 127.0.0.1 x/app.bin"); });
    EXPECT_EQ(upg_test::doubles().resets, 1);
    EXPECT_EQ(env("IMAGE2_NAME"), "x/app.bin");
    EXPECT_EQ(upgrade_param.busy, 1U) << "the word is held until the reset";
  });
}

} // namespace
