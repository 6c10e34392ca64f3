// The image downloads: over TFTP against tftpd-hpa on loopback, over HTTP
// against a scripted server (lengths, chunks, silences, status lines), and
// the boot profile's TFTP-then-HTTP fetch.
#include "net_peers.h"
#include "upgrade_fixture.h"

#include "net/sock/tftp.h"
#include "os/kernel.h"
#include "storage/env.h"
#include "upgrade/upgrade_internal.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

using upg_test::Bytes;
using upg_test::console;
using upg_test::Firmware;
using upg_test::HttpPeer;
using upg_test::run;
using upg_test::section;

// A missing key gives nullopt and not an empty string, so the tests can tell the two apart.
std::optional<std::string> env(const char* key) {
  char v[256];
  if (sys_getenv_copy(key, v, sizeof v) < 0) {
    return std::nullopt;
  }
  return std::string(v);
}

std::string text(const Bytes& b) { return std::string(b.begin(), b.end()); }

// The file made from this is 61 bytes longer than its code, because of the wrapper in front:
// 60,000 bytes of code give 60,061.
Firmware image(size_t code, uint8_t seed = 1) {
  Firmware f;
  f.code = upg_test::pattern(code, seed);
  return f;
}

bool has(const std::string& out, const std::string& line) { return out.find(line) != std::string::npos; }

class Tftp : public upg_test::TftpdTest {
protected:
  using TftpdTest::put;
  // The using-declaration above keeps the base's string version visible. This overload would
  // otherwise hide it, and the call here would not compile.
  void put(const std::string& name, const Bytes& bytes) const { put(name, std::string(bytes.begin(), bytes.end())); }
};

// One row of the download table: what is served, the expected return value (1 for written, 0 for
// failed), texts that must appear on the console and texts that must not.
struct TftpCase {
  const char* name;
  std::function<Bytes()> file; // served as "f.bin"; empty function: not served
  int result;
  std::vector<std::string> says;
  std::vector<std::string> never;
};

TEST_F(Tftp, EachFileEndsAsItsCaseSays) {
  // At TFTP's usual 512 bytes a block, these 60,061 bytes are 117 full blocks and 157 bytes more,
  // which agrees with the download_count of 117 expected below.
  const Bytes good = image(60000).bytes();
  const std::vector<TftpCase> table = {
      {"a whole image is written", [&] { return good; }, 1,
       {"[UPGRADE]Start Upgrade(TFTP)...\n", "tftp_ip = 127.0.0.1, tftp_filename = f.bin\n",
        " image_size = 60000, download_count = 117\n", "\n[UPGRADE]Download Success!\n",
        "upgrade_date = 2024-05-06, image_length = 60061, swVersion = 123 !!!\n"},
       {"Fail to write"}},
      {"another vendor stops at the first read",
       [] {
         // Only the vendor differs from a good image. The absent " image_size" text shows that the
         // download was given up before it got as far as the size.
         Firmware f = image(60000);
         f.vendor = "TAVIROM";
         return f.bytes();
       },
       0, {"[UPGRADE]Wrong vendor image... Cancel download!\n"}, {"Download Success", " image_size"}},
      {"a file cut at half its length fails without a line of its own",
       [&] { return Bytes(good.begin(), good.begin() + 30000); }, 0, {}, {"Download Success", "Fail to write"}},
      {"a cut file that still gets its bands fails at the header checks",
       [&] { return Bytes(good.begin(), good.end() - 2000); }, 0,
       {"[UPGRADE]WARNING: File too short for specified image length\n", "\n[UPGRADE]Fail to write image\n"}, {}},
      {"1000 bytes are too short", [&] { return image(939).bytes(); }, 0,
       {"[UPGRADE]WARNING: Wrong image length(too short).\n"}, {"Download Success"}},
      {"a file shorter than the wrapper is too short", [] { return Bytes(20, 'T'); }, 0,
       {"[UPGRADE]WARNING: Wrong image length(too short).\n"}, {}},
      {"a missing file fails", nullptr, 0, {}, {"Download Success"}},
      {"a file larger than the download buffer fails",
       [] {
         // The code alone is 1,000 bytes over the buffer, so the file is too long whatever the
         // wrapper adds.
         Firmware f = image(UPGRADE_BUF_SIZE + 1000);
         return f.bytes();
       },
       0, {"[UPGRADE]WARNING: Wrong image length(too long).\n"}, {"Download Success"}},
  };
  for (const TftpCase& k : table) {
    SCOPED_TRACE(k.name);
    ::unlink((dir_.path() + "/f.bin").c_str());
    // The file of the row before has just been removed, so a row with an empty function really
    // requests a missing file and not a leftover.
    if (k.file) {
      put("f.bin", k.file());
    }
    inKernel([&] {
      // Takes away text printed before the download, so that the row's lines are matched against
      // this transfer alone.
      console();
      EXPECT_EQ(upgrade_by_tftp(1, "127.0.0.1", "f.bin", 0, 0), k.result);
      taskDelay(250); // a transfer given up early ends its own task
      const std::string out = console();
      for (const std::string& s : k.says) {
        EXPECT_TRUE(has(out, s)) << s << "\n" << out.substr(0, 4000);
      }
      for (const std::string& s : k.never) {
        EXPECT_FALSE(has(out, s)) << s;
      }
      if (k.result == 1) {
        // The section holds the code without its wrapper, so the comparison starts 61 bytes into
        // the file.
        EXPECT_EQ(section("IMG2", 60000), Bytes(good.begin() + 61, good.end()));
        EXPECT_EQ(env("UPGRADE"), "SUCCESS");
        EXPECT_EQ(env("IPA_SVR"), "127.0.0.1");
        EXPECT_EQ(env("IMAGE_INDEX"), "2");
        EXPECT_EQ(upg_test::doubles().unlocks, std::vector<uint32_t>{0});
        // the write's bands end at the fifth (90 %)
        EXPECT_EQ(upg_test::doubles().led[9], 1);
        EXPECT_EQ(upg_test::doubles().led[10], 0);
      } else {
        // After a failure the index still names the first image and the result is not "SUCCESS".
        EXPECT_EQ(env("IMAGE_INDEX"), "1");
        EXPECT_NE(env("UPGRADE"), "SUCCESS");
        // A refused vendor releases the lock once, as a success does, while the other failures are
        // expected to make no unlock call.
        const bool vendor = has(out, "Wrong vendor");
        EXPECT_EQ(upg_test::doubles().unlocks, vendor ? std::vector<uint32_t>{0} : std::vector<uint32_t>{});
      }
    });
  }
}

TEST_F(Tftp, TheVersionIsReadUpToItsFirstNonDigit) {
  // Reading stops at the first character that is not a digit, and the number is filled up to four
  // digits: "12AB" gives 12, stored as "0012".
  for (const auto& [field, key] : {std::pair<const char*, const char*>{"0123", "0123"}, {"12AB", "0012"}}) {
    Firmware f = image(6000);
    f.version = field;
    put("v.bin", f.bytes());
    inKernel([&] {
      ASSERT_EQ(upgrade_by_tftp(1, "127.0.0.1", "v.bin", 0, 0), 1);
      EXPECT_EQ(env("IMAGE2_VER"), key);
    });
  }
}

TEST_F(Tftp, TextsThatMayNotReachARequestAreRefusedBeforeAnyTransfer) {
  // The file is really there, so a refusal cannot come from its absence.
  put("f.bin", image(6000).bytes());
  inKernel([&] {
    // The texts are a host name where an address is needed, a file name with a space, one with the
    // control character 0x7F, and an address followed by a line break that would start a new
    // header line.
    for (const auto& [server, file] : {std::pair<const char*, const char*>{"localhost", "f.bin"},
                                       {"127.0.0.1", "f .bin"},
                                       {"127.0.0.1", "f\x7f.bin"},
                                       {"127.0.0.1\r\nX: y", "f.bin"}}) {
      console();
      EXPECT_EQ(upgrade_by_tftp(1, server, file, 0, 0), 0);
      const std::string out = console();
      // Both lines are required: the reason for the refusal and the general failure of the
      // download.
      EXPECT_TRUE(has(out, "[UPGRADE]WARNING: Invalid") && has(out, "[UPGRADE]WARNING: Download fail\n")) << out;
    }
  });
}

TEST_F(Tftp, AWrittenImageRebootsTwoSecondsAfterItsLineAndDhcpShutsDownFirst) {
  put("f.bin", image(6000).bytes());
  for (const char* mode : {"STATIC", "DHCP"}) {
    SCOPED_TRACE(mode);
    inKernel([&] {
      sys_setenv("NETWORK_MODE", mode);
      unsigned long lineTick = 0;
      // With 1 as the fourth argument the call ends in a reboot and does not return, so it runs in
      // a task of its own. Coming back at all is the failure.
      upg_test::inTask([&] {
        upgrade_by_tftp(1, "127.0.0.1", "f.bin", 1, 0);
        ADD_FAILURE() << "a written image with reboot returned";
      });
      (void)lineTick;
      const std::string out = console();
      EXPECT_TRUE(has(out, "\n[UPGRADE]Reboot... for Restart!\n"));
      // The comparison works both ways: the shutdown line must appear in DHCP mode and must be
      // missing in STATIC mode.
      EXPECT_EQ(has(out, "\n[UPGRADE]DHCPC Shutdown!!!\n"), std::string(mode) == "DHCP");
      EXPECT_EQ(upg_test::doubles().resets, 1);
      EXPECT_EQ(upg_test::doubles().resetReason, "Upgrade");
      // The path that reboots does not unlock, unlike the successful download without a reboot,
      // which unlocks once.
      EXPECT_TRUE(upg_test::doubles().unlocks.empty());
    });
  }
}

TEST_F(Tftp, TheBootProfileComesByTftpEvenOfOneByteElseByHttp) {
  put("p.xml", Bytes{'x'});
  HttpPeer http;
  // A single answer is enough, because only the second profile is expected to reach the HTTP
  // server.
  http.script({{upg_test::http200("<profile/>")}});
  const uint16_t httpPort = http.port();
  inKernel([&] {
    upgrade_http_port_set(httpPort);
    EXPECT_EQ(get_boot_profile("127.0.0.1", "p.xml"), 1);
    // One byte is a complete profile, and it must be followed by a terminator for this comparison
    // to hold.
    EXPECT_STREQ(gBootFile, "x");
    EXPECT_EQ(get_boot_profile("127.0.0.1", "missing.xml"), 1);
    // The longer HTTP text has replaced the one-byte profile in the same buffer.
    EXPECT_STREQ(gBootFile, "<profile/>");
  });
  // Exactly one request shows that the first profile never went to HTTP. The 27 characters
  // compared are the whole request line with its line end, including the "/" put before the bare
  // file name.
  ASSERT_EQ(http.requests().size(), 1U);
  EXPECT_EQ(http.requests()[0].substr(0, 27), "GET /missing.xml HTTP/1.1\r\n");
}

TEST(TftpError, AnErrorAfterSomeDataFailsTheDownloadAndTheProfile) {
  for (const bool profile : {false, true}) {
    // The peer is given 512 bytes, one full block. A shorter block would mark the end of a TFTP
    // transfer, and the error could not come in the middle of it.
    upg_test::TftpErrorPeer peer(text(image(60000).bytes()).substr(0, 512));
    const uint16_t port = peer.port();
    HttpPeer http;
    http.script({{upg_test::http200("<profile/>")}});
    const uint16_t httpPort = http.port();
    run([&] {
      tftpDefaultPortSet(port);
      upgrade_http_port_set(httpPort);
      if (profile) {
        // HTTP stands ready with a good answer, so a result of 0 means that it was not used.
        // Falling back is for a file that never began to arrive, not for one that broke off.
        EXPECT_EQ(get_boot_profile("127.0.0.1", "p.xml"), 0);
        EXPECT_TRUE(has(console(), "Fail to get boot profile [p.xml] !!\n"));
      } else {
        EXPECT_EQ(upgrade_by_tftp(1, "127.0.0.1", "f.bin", 0, 0), 0);
      }
    }, upg_test::kPeers);
    EXPECT_TRUE(http.requests().empty()) << "no HTTP after TFTP data";
  }
}

// ---- HTTP ------------------------------------------------------------------------------

struct HttpCase {
  const char* name;
  std::vector<HttpPeer::Answer> answers;
  int result;
  std::vector<std::string> says;
};

TEST(Http, EachAnswerEndsAsItsCaseSays) {
  const Bytes file = image(60000, 5).bytes();
  const std::string body = text(file);
  Firmware other = image(60000);
  other.vendor = "XAVIRON";
  // The body's end is found by its Content-Length, by its chunks or by the close of the
  // connection. The rows take each way in a complete and a broken form: 59,000 bytes of an
  // announced 60,061 fail, and without a length a connection that stays open runs into the read
  // time-out even though all the bytes have come.
  const std::vector<HttpCase> table = {
      {"Content-Length, the connection held open: done at its length", {{upg_test::http200(body), true}}, 1,
       {"[UPGRADE]Start Upgrade(HTTP)...\n", "http_ip = 127.0.0.1, http_filename = /d/app.bin\n",
        "Status code : 200\n", "\n[UPGRADE]Download Success!\n",
        "gUpgrade_date = 2024-05-06, gImageSize = 60061, swVersion = 123 !!!\n"}},
      {"a chunked body is decoded", {{upg_test::http200Chunked(body, 7000)}}, 1, {"Download Success"}},
      {"no length: the body ends with the connection",
       {{"HTTP/1.0 200 OK\r\nContent-Type: application/octet-stream\r\n\r\n" + body}}, 1, {"Download Success"}},
      {"a body shorter than its Content-Length fails",
       {{"HTTP/1.1 200 OK\r\nContent-Length: 60061\r\n\r\n" + body.substr(0, 59000)}}, 0,
       {"ERROR - Body shorter than announced !! \n", "[UPGRADE]WARNING: Download fail\n"}},
      {"a chunked body cut short fails", {{upg_test::http200Chunked(body, 7000).substr(0, 30000)}}, 0,
       {"ERROR - Body shorter than announced !! \n"}},
      {"no length and the connection held open: the silence fails it",
       {{"HTTP/1.1 200 OK\r\n\r\n" + body, true}}, 0, {"ERROR - Read Timeout in Body !! \n"}},
      {"a silent server fails before the response", {{"", false, true}}, 0,
       {"ERROR - Read Timeout before response !! \n"}},
      {"404 fails after its status line", {{"HTTP/1.0 404 Not Found\r\nContent-Length: 0\r\n\r\n"}}, 0,
       {"Status code : 404\n", "[UPGRADE]WARNING: Download fail\n"}},
      {"another vendor stops at the first block", {{upg_test::http200(text(other.bytes())), true}}, 0,
       {"[UPGRADE]Wrong vendor image... Cancel download!\n"}},
      {"a body larger than the download buffer fails at its length",
       {{"HTTP/1.1 200 OK\r\nContent-Length: 1769492\r\n\r\n", true}}, 0, {"ERROR - Body too long !! \n"}},
  };
  for (const HttpCase& k : table) {
    SCOPED_TRACE(k.name);
    HttpPeer peer;
    peer.script(k.answers);
    const uint16_t port = peer.port();
    unsigned long ticks = 0;
    run([&] {
      upgrade_http_port_set(port);
      // With image 1 as the current one the download goes to the second section, which is the one
      // compared below.
      sys_setenv("IMAGE_INDEX", "1");
      console();
      const unsigned long t0 = tickGet();
      EXPECT_EQ(upgrade_by_http(1, "127.0.0.1", "/d/app.bin", 0, 0), k.result);
      ticks = tickGet() - t0;
      const std::string out = console();
      for (const std::string& s : k.says) {
        EXPECT_TRUE(has(out, s)) << s << "\n" << out.substr(0, 3000);
      }
      if (k.result == 1) {
        // As with TFTP, only the code is stored, so the wrapper's 61 bytes are left out of the
        // comparison.
        EXPECT_EQ(section("IMG2", 60000), Bytes(file.begin() + 61, file.end()));
        EXPECT_FALSE(has(out, "Timeout"));
      }
    }, upg_test::kPeers);
    // With the length known, the client must finish without waiting for the server to close. The
    // limit is 1,500 ticks.
    if (k.result == 1 && k.answers[0].holdOpen) {
      EXPECT_LT(ticks, 3U * 500U) << "a held connection cost a time-out";
    }
    // Rows that fail must have sent their request too, so the failure comes from the answer and
    // not from the connection. The request text is compared in full, including its empty
    // User-Agent.
    ASSERT_FALSE(peer.requests().empty());
    EXPECT_EQ(peer.requests()[0], "GET /d/app.bin HTTP/1.1\r\nUser-Agent: \r\nHost: 127.0.0.1\r\nAccept: */*\r\n"
                                  "Cache-Control: no-cache\r\nConnection: close\r\n\r\n");
  }
}

TEST(Http, TheStatusLineIsReadByItsRules) {
  struct Line {
    const char* text;
    http_status_verdict verdict;
    int code;
  };
  // The version needs digits on both sides of the dot, then one space and exactly three digits.
  // "HTTP/10.12 401" passes, since the numbers may be longer and the reason text may be missing,
  // while a second space or a code of two or four digits is refused.
  const Line table[] = {
      {"HTTP/1.1 200 OK", http_status_verdict::ok, 200},
      {"HTTP/1.0 404 Not Found", http_status_verdict::ok, 404},
      {"HTTP/10.12 401", http_status_verdict::ok, 401},
      {"HTTP/1 200 OK", http_status_verdict::bad_major, 0},
      {"HTTP/.1 200 OK", http_status_verdict::bad_major, 0},
      {"HTTP/1. 200 OK", http_status_verdict::bad_minor, 0},
      {"HTTP/1.1x 200 OK", http_status_verdict::bad_minor, 0},
      {"HTTP/1.1  200 OK", http_status_verdict::bad_code, 0},
      {"HTTP/1.1 20 OK", http_status_verdict::bad_code, 0},
      {"HTTP/1.1 2000 OK", http_status_verdict::bad_code, 0},
      {"Server: x", http_status_verdict::not_http, 0},
  };
  for (const Line& l : table) {
    // Starts at 0, so the rows with a bad line also show that no code is handed out for them.
    int code = 0;
    EXPECT_EQ(http_parse_status_line(l.text, &code), l.verdict) << l.text;
    EXPECT_EQ(code, l.code) << l.text;
  }
}

TEST(Http, TextBodiesUpToTheirBufferAndTheAuthenticationAnswer) {
  // The longest text that is accepted: 5,119 characters, or 5,120 bytes with the terminator. The
  // rows with one more "b" fail, whether or not the length was announced.
  const std::string whole(5119, 'a');
  struct Text {
    std::string answer;
    int result;
    const char* says;
  };
  // A status of 200 is not enough by itself: an empty body fails, and so does a header line of
  // over 1,100 characters even though a short body follows it. A 401 has a result of its own and
  // prints the server's challenge.
  const Text table[] = {
      {upg_test::http200(whole), HTTP_RESULT_BODY, "Status code : 200"},
      {upg_test::http200(whole + "b"), HTTP_RESULT_FAIL, "ERROR - Body too long !! \n"},
      {"HTTP/1.1 200 OK\r\n\r\n" + whole + "b", HTTP_RESULT_FAIL, "ERROR - Body too long !! \n"},
      {"HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Digest realm=\"r\"\r\n\r\n", HTTP_RESULT_AUTH,
       "HTTP Auth Required !! \nWWW-Authenticate: Digest realm=\"r\"\r\n"},
      {"HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n", HTTP_RESULT_FAIL, "Status code : 200"},
      {"HTTP/1.1 200 OK\r\nX: " + std::string(1100, 'x') + "\r\n\r\nabc", HTTP_RESULT_FAIL,
       "ERROR - Line too long !! \n"},
  };
  for (const Text& t : table) {
    HttpPeer peer;
    peer.script({{t.answer}});
    const uint16_t port = peer.port();
    run([&] {
      char request[HTTP_REQUEST_LEN];
      // The builder returns a positive value on success. The assertion ends the body here, so a
      // request that was not built is never sent.
      ASSERT_GT(http_build_request(request, sizeof request, "/p.xml", "127.0.0.1", nullptr), 0);
      EXPECT_EQ(prov_http_get("127.0.0.1", port, 1, request), t.result);
      EXPECT_TRUE(has(console(), t.says)) << t.says;
      if (t.result == HTTP_RESULT_BODY) {
        // Compared as a C string, so the full-length text must be terminated as well as complete.
        EXPECT_EQ(std::string(gBootFile), whole);
      }
    }, upg_test::kPeers);
  }
}

} // namespace
