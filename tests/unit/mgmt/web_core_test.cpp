// The web server over real sockets in virtual time: the URL rules, the
// first page of a new client, late, slow, stalled, truncated and oversized
// requests, cross-site posts, the login state with its idle log-out, and
// the restart and upgrade paths.
#include "mgmt_fixture.h"

#include "mgmt/mgmt_internal.h"
#include "net/sock/sock.h"
#include "os/kernel.h"
#include "upgrade/upgrade.h"

#include <gtest/gtest.h>

#include <string>

using namespace mgmt_test;

namespace {

// An empty part is found in every text, so a table row with an empty part would check nothing.
bool has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// When the reply holds no CRLF, find gives npos and substr returns the whole text. An empty reply
// (the server closed without answering) thus yields an empty status that fails the comparison
// instead of throwing.
std::string status(const std::string& reply) { return reply.substr(0, reply.find("\r\n")); }

// Leaves talk's reading limit at its default of 30 s, well beyond the server's 10 s, so a 504
// arrives before the client gives up.
std::string paced(const std::vector<Piece>& pieces, const std::string& from = "127.0.0.2",
                  bool closeAfter = false) {
  return talk(pieces, from, closeAfter);
}

// The server still answers a plain request.
void stillServing(const std::string& from = "127.0.0.2") {
  // Holds for a known and for a new address alike: GET / and the first request of a new address
  // both end in the log-in page.
  EXPECT_TRUE(has(get("/", from), "IP-AOM LOGIN")) << "the server stopped serving";
}

} // namespace

TEST(WebCore, UrlRulesForAClientThatIsNotLoggedIn) {
  run({}, [] {
    startServer();
    // the first request of a new address gets the log-in page, whatever it asked
    EXPECT_TRUE(has(get("/a.png"), "<title>IP-AOM LOGIN</title>"));
    // status must equal the reply's first line, while part may stand anywhere in the reply, header
    // included.
    struct Case {
      const char* request;
      const char* status;
      const char* part;
    };
    // The same /a.png that got the log-in page above is now a 404, because the address is known.
    // The lower-case "get" is a 501: the request-line parser leaves it as it stands and only GET
    // in capitals counts.
    const Case cases[] = {
        {"GET / HTTP/1.0\r\n\r\n", "HTTP/1.0 200 OK", "<title>IP-AOM LOGIN</title>"},
        {"GET /setup HTTP/1.0\r\n\r\n", "HTTP/1.0 200 OK", "<iframe"},
        {"GET /setnetwork.html HTTP/1.0\r\n\r\n", "HTTP/1.0 200 OK", "no input for 5 minutes"},
        {"GET /relog_in.html HTTP/1.0\r\n\r\n", "HTTP/1.0 200 OK", "<title>IP-AOM LOGIN</title>"},
        {"GET /images/title.gif HTTP/1.0\r\n\r\n", "HTTP/1.0 200 OK", "Content-Type: image/gif"},
        {"GET /a.png HTTP/1.0\r\n\r\n", "HTTP/1.0 404 Not Found", "404 Unknown URL\n404 /a.png\n"},
        {"get / HTTP/1.0\r\n\r\n", "HTTP/1.0 501 Not Implemented",
         "501 Invalid Method.  Expecting GET or PUT or POST.\n"},
        {"\r\n", "HTTP/1.0 400 Bad Request", "400 Bad Request"},
    };
    // The no-store and close headers are checked on error replies too, not just on pages.
    for (const Case& c : cases) {
      const std::string r = exchange(c.request);
      EXPECT_EQ(status(r), c.status) << c.request;
      EXPECT_TRUE(has(r, c.part)) << c.request << r.substr(0, 400);
      EXPECT_TRUE(has(r, "Cache-Control: no-store\r\nConnection: close\r\n")) << c.request;
    }
    const std::string gif = exchange("GET /images/title.gif HTTP/1.0\r\n\r\n");
    EXPECT_EQ(body(gif), "") << "no image data for a GIF";
    EXPECT_TRUE(has(gif, "Content-Length: 0\r\n"));
    // The path in capitals still finds the picture. The size is checked in the header and again on
    // the body, so a reply cut short would show.
    const std::string jpg = get("/IMAGES/TOP.jpg");
    EXPECT_TRUE(has(jpg, "Content-Type: image/jpeg\r\nContent-Length: 9387\r\n"));
    ASSERT_EQ(body(jpg).size(), 9387U);
    EXPECT_EQ(body(jpg).compare(0, 2, "\xff\xd8"), 0) << "a JPEG";
    EXPECT_EQ(body(get("/images/other.jpg")), "");
    // The whole reply is compared here, without body(), so not even a status line may come back.
    // The unknown JPEG above is checked for an empty body only.
    EXPECT_EQ(exchange("GET /a.cgi HTTP/1.0\r\n\r\n"), "") << ".cgi sends nothing";
  });
}

// All waits are in ticks of virtual time, 500 to the second. The first cases stay inside the
// server's 10 s limit, the next ones run into it, and the table then sends requests that are
// complete but malformed or too large.
TEST(WebCore, LateSlowStalledTruncatedAndOversizedRequests) {
  run({}, [] {
    startServer();
    get("/"); // the address is known from now on
    const std::string req = "GET /setup HTTP/1.0\r\nHost: 127.0.0.1:8080\r\n\r\n";
    // arrives 8 s after the connection: still in time
    EXPECT_TRUE(has(paced({{secs(8), req}}), "<iframe"));
    // a byte every 100 ms
    std::vector<Piece> bytes;
    // The request has 45 characters and each is sent 50 ticks after the last, so it takes 4.5 s in
    // all. The limit must not cut off a slow client that finishes in time.
    for (char ch : req) {
      // Piece has no constructor; building it from parentheses inside emplace_back needs C++20.
      bytes.emplace_back(50, std::string(1, ch));
    }
    EXPECT_TRUE(has(paced(bytes), "<iframe"));
    // half a request, then silence: answered once the 10 s are up
    const unsigned long t0 = tickGet();
    const std::string stalled = paced({{0, "GET /setup HT"}});
    EXPECT_EQ(status(stalled), "HTTP/1.0 504 Gateway Timeout");
    EXPECT_TRUE(has(stalled, "504 Sorry. Request Time Out. Please try again\n"));
    // Bounds the answer from above, at 10 s plus one of slack. The lower side is covered by the
    // request that arrived after 8 s and was still served.
    EXPECT_LE(tickGet() - t0, static_cast<unsigned long>(secs(11)));
    // nothing at all
    EXPECT_EQ(status(paced({})), "HTTP/1.0 504 Gateway Timeout");
    // headers that never end
    EXPECT_EQ(status(paced({{0, "GET /setup HTTP/1.0\r\nHost: x\r\n"}})),
              "HTTP/1.0 504 Gateway Timeout");
    // cut off by the client
    EXPECT_EQ(status(paced({{0, "GET /set"}}, "127.0.0.2", true)), "HTTP/1.0 400 Bad Request");
    stillServing();
    struct Case {
      std::string request;
      const char* status;
    };
    // Ends before the blank line so that each row can add its own Content-Length. The Referer
    // names the same host and port, otherwise these posts would be turned away as cross-site
    // before their length mattered.
    const std::string lengthy = "POST /index.html HTTP/1.0\r\nHost: 127.0.0.1:8080\r\n"
                                "Referer: http://127.0.0.1:8080/log_in.html\r\n";
    // The limits met here are 4,096 characters for a line and 199 for a URL. The second row's URL
    // has 1 + 250 + 5 = 256 characters, so it fits the line but not the URL. A CR without its LF
    // is a bad line. A body shorter or longer than its stated length is still answered.
    const Case cases[] = {
        {"GET /" + std::string(4097, 'a') + " HTTP/1.0\r\n\r\n", "HTTP/1.0 414 URI Too Long"},
        {"GET /" + std::string(250, 'a') + ".html HTTP/1.0\r\n\r\n", "HTTP/1.0 414 URI Too Long"},
        {"GET / HTTP/1.0\r\nX: " + std::string(4097, 'h') + "\r\n\r\n", "HTTP/1.0 400 Bad Request"},
        {"GET / HTTP/1.0\r" + std::string(10, 'h') + "\r\n\r\n", "HTTP/1.0 400 Bad Request"},
        {lengthy + "Content-Length: -1\r\n\r\nloginid=admin", "HTTP/1.0 400 Bad Request"},
        {lengthy + "Content-Length: 1000000\r\n\r\nloginid=admin&login_passwd=x",
         "HTTP/1.0 200 OK"},
        {lengthy + "Content-Length: 10\r\n\r\n" + std::string(20000, 'b'), "HTTP/1.0 200 OK"},
    };
    for (const Case& c : cases) {
      // The half-close ends the input, so the row that promises 1,000,000 bytes is answered when
      // the data stops instead of waiting for the rest. Probing the server after each row ties a
      // crash or hang to the request that caused it.
      EXPECT_EQ(status(paced({{0, c.request}}, "127.0.0.2", true)), c.status)
          << c.request.substr(0, 80);
      stillServing();
    }
  });
}

TEST(WebCore, LoginByTheFactoryAccountOnly) {
  run({}, [] {
    startServer();
    get("/");
    struct Case {
      const char* body;
      bool ok;
    };
    // The one good log-in comes first on purpose: the failing rows then also show that an earlier
    // success does not carry a wrong name or password through.
    const Case cases[] = {
        {"loginid=admin&login_passwd=fobex", true},   {"loginid=admin&login_passwd=FOBEX", false},
        {"loginid=admin&login_passwd=fobe", false},   {"loginid=admin&login_passwd=fobexx", false},
        {"loginid=Admin&login_passwd=fobex", false},  {"loginid=admin", false},
        {"login_passwd=fobex", false},                {"loginid=user&login_passwd=quim", false},
    };
    for (const Case& c : cases) {
      // Both texts are checked, so the reply must be one page or the other and cannot be a mix or
      // an unrelated error.
      const std::string r = post("/index.html", c.body);
      EXPECT_EQ(has(r, "<iframe"), c.ok) << c.body;
      EXPECT_EQ(has(r, "no input for 5 minutes, or the log-in failed"), !c.ok) << c.body;
    }
    EXPECT_FALSE(has(console(), "fobex")) << "the password never reaches the console";
  });
}

TEST(WebCore, ACrossSitePostChangesNothing) {
  run({{"SYSTEM_IP", "10.0.0.9"}}, [] {
    startServer();
    ASSERT_TRUE(login());
    const std::string form = "server_ip_addr=10.0.0.77&img_upgrade_addr=10.0.0.5&network_cmd_ok=SAVE";
    // The request is put together by hand because post() adds a same-site Referer of its own.
    // Content-Length matches the form, so a refusal cannot come from a wrong length.
    const std::string head = "POST /setnetwork.html HTTP/1.1\r\nHost: 127.0.0.1:8080\r\n"
                             "Content-Length: " + std::to_string(form.size()) + "\r\n";
    // A foreign host, the right host with another port, and no Referer at all: the port is part of
    // the origin, and a missing header counts as cross-site.
    for (const char* referer : {"Referer: http://attacker.example/page.html\r\n",
                                "Referer: http://127.0.0.1:9999/setnetwork.html\r\n", ""}) {
      // Logs in again for each row, so that the log-in page below is caused by the Referer and not
      // by a lost session.
      ASSERT_TRUE(login());
      const std::string r = exchange(head + referer + "\r\n" + form);
      EXPECT_TRUE(has(r, "<title>IP-AOM LOGIN</title>")) << referer;
      EXPECT_EQ(env("SYSTEM_IP"), "10.0.0.9") << referer;
    }
  });
}

TEST(WebCore, IdleLogOutAfterFiveMinutesOfThePermittedClient) {
  run({}, [] {
    startServer();
    ASSERT_TRUE(login("127.0.0.2"));
    taskDelay(secs(240));
    EXPECT_TRUE(has(get("/setnetwork.html"), "NETWORK CONFIGURATION")) << "still in after 4 minutes";
    taskDelay(secs(240));
    // 480 s have passed since the log-in, more than the 300 s limit, so this passes only if the
    // request after the first 240 s restarted the count.
    EXPECT_TRUE(has(get("/setnetwork.html"), "NETWORK CONFIGURATION")) << "a request restarts the count";
    taskDelay(secs(301));
    EXPECT_TRUE(has(get("/setnetwork.html"), "no input for 5 minutes"));
    // requests of another address keep nobody alive
    ASSERT_TRUE(login("127.0.0.2"));
    // 11 rounds of 30 s make 330 s, past the limit, with a request from the other address in each.
    for (int i = 0; i < 11; ++i) {
      get("/setup", "127.0.0.3");
      taskDelay(secs(30));
    }
    // Reads the server's own state, since a request would prove nothing: after another address has
    // spoken, the first client gets the log-in page in any case.
    EXPECT_EQ(login_status, 0U);
  });
}

TEST(WebCore, OneClientAtATimeAndTheLastLoginWins) {
  run({}, [] {
    startServer();
    ASSERT_TRUE(login("127.0.0.2"));
    // a second address gets the log-in page, then the refusal
    EXPECT_TRUE(has(get("/setnetwork.html", "127.0.0.3"), "<title>IP-AOM LOGIN</title>"));
    // Two identical requests get different answers: the first one spends the new address's log-in
    // page, the second meets the normal rule and is refused.
    EXPECT_TRUE(has(get("/setnetwork.html", "127.0.0.3"), "no input for 5 minutes"));
    // A failed log-in from the second address must not admit it, yet its requests have already
    // displaced the first client, as the next checks show.
    EXPECT_TRUE(has(post("/index.html", "loginid=admin&login_passwd=nope", "127.0.0.3"),
                    "log-in failed"));
    // the first client is back: a new address for the server, so it logs in again
    EXPECT_TRUE(has(get("/setnetwork.html", "127.0.0.2"), "<title>IP-AOM LOGIN</title>"));
    EXPECT_TRUE(has(get("/setnetwork.html", "127.0.0.2"), "no input for 5 minutes"));
    ASSERT_TRUE(login("127.0.0.2"));
    EXPECT_TRUE(has(get("/setnetwork.html", "127.0.0.2"), "NETWORK CONFIGURATION"));
    // a second client that logs in becomes the only one
    ASSERT_TRUE(login("127.0.0.3"));
    EXPECT_EQ(permit_login_addr, net::inet_addr("127.0.0.3"));
  });
}

TEST(WebCore, OnlyAConfirmedRestartRestarts) {
  run({}, [] {
    startServer();
    ASSERT_TRUE(login());
    EXPECT_TRUE(has(post("/setnetwork.html", "restart_cmd=ReStart"), "IP-AOM RESTART"));
    const std::string r = post("/confirm_restart.html", "aom_restart=OK");
    EXPECT_TRUE(has(r, "IP-AOM LOGIN REQUIRED")) << "the restart button ends on re_login.html";
    // No reset yet: it follows the reply by about a second, which leaves time for the page to
    // reach the client.
    EXPECT_EQ(doubles().resets, 0);
    const unsigned long asked = tickGet();
    taskDelay(secs(2));
    // Must be fatal: with no reset, resetTick would still be 0 and the unsigned subtraction below
    // would wrap to a huge number that passes the lower bound.
    ASSERT_EQ(doubles().resets, 1);
    // asked is taken once the reply is in. 400 to 600 ticks are 0.8 to 1.2 s.
    EXPECT_GE(doubles().resetTick - asked, 400UL);
    EXPECT_LE(doubles().resetTick - asked, 600UL);
    // a new client right after that post, and a plain GET of the page, restart nothing
    get("/", "127.0.0.3");
    ASSERT_TRUE(login());
    EXPECT_TRUE(has(get("/inform_restart.html"), "restarts now"));
    // 3 s is well past the 1.2 s bound above, so a wrongly started second reset would have been
    // counted by now.
    taskDelay(secs(3));
    EXPECT_EQ(doubles().resets, 1);
    ASSERT_TRUE(login()); // that page logged the client out
    // CANCEL goes back to the network page
    post("/setnetwork.html", "restart_cmd=ReStart");
    EXPECT_TRUE(has(post("/confirm_restart.html", "aom_cancel=CANCEL"), "NETWORK CONFIGURATION"));
  });
}

TEST(WebCore, UpgradeStartRefusedWhileBusyAndPolledToItsEnd) {
  run({}, [] {
    startServer();
    ASSERT_TRUE(login());
    // Set by hand to stand for an upgrade in progress. It must be cleared before the next post,
    // which would otherwise be refused as well.
    upgrade_param.busy = 1;
    EXPECT_TRUE(has(post("/setnetwork.html", "img_upgrade_addr=10.0.0.5%2Ffw&upgrade_cmd_ok=Upgrade+Start"),
                    "UPGRADE START FAIL"));
    EXPECT_EQ(upgrade_processing, 0U);
    upgrade_param.busy = 0;
    EXPECT_TRUE(has(post("/setnetwork.html", "img_upgrade_addr=10.0.0.5%2Ffw&upgrade_cmd_ok=Upgrade+Start"),
                    "IP-AOM UPGRADING"));
    taskDelay(secs(1));
    EXPECT_TRUE(has(console(), "kp_upgrade_by_tftp_2(10.0.0.5, fw)\n"));
    EXPECT_EQ(upgrade_processing, 0U) << "cleared when the set returned";
    EXPECT_TRUE(has(get("/upgrade_wait.html"), "UPGRADE COMPLETED"));
    // Set by hand to hold the polled page in its running state, as the real upgrade has already
    // returned. The URL in capitals must be recognised as the same page.
    upgrade_processing = 1;
    EXPECT_TRUE(has(get("/UPGRADE_WAIT.html"), "IP-AOM UPGRADING")) << "while it runs";
    upgrade_processing = 0;
    EXPECT_TRUE(has(post("/setnetwork.html", "img_upgrade_addr=&upgrade_cmd_ok=Upgrade+Start"),
                    "An invalid IP address was found"));
  });
}

TEST(WebCore, StartsOnceAtThePriorityOfItsMode) {
  for (uint32_t nat : {0U, 1U}) {
    run({}, [nat] {
      // Has to precede startServer, because the priority checked below is given to the task when
      // it starts.
      doubles().natType = nat;
      startServer();
      int priority = 0;
      ASSERT_EQ(taskPriorityGet(tHTTPD_ID, &priority), OK);
      // In VxWorks numbering a lower value is more urgent, so the server yields to far more tasks
      // when the network type is set.
      EXPECT_EQ(priority, nat != 0 ? 245 : 50);
      EXPECT_NE(taskNameToId("GW_TIMER"), ERROR);
      console();
      // A second start must refuse with -1 and leave the running server alone.
      EXPECT_EQ(vxhttp(), -1);
      EXPECT_TRUE(has(console(), "GW_HTTPD : Already initialized\n"));
    });
  }
}
