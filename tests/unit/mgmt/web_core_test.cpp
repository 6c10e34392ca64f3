// The web server's request handling over real sockets in virtual time.
#include "mgmt_fixture.h"

#include <gtest/gtest.h>
#include <cstdio>

using namespace mgmt_test;

TEST(WebCore, ServesTheLoginPage) {
  run({}, [] {
    startServer();
    const std::string r = get("/");
    EXPECT_NE(r.find("HTTP/1.0 200 OK"), std::string::npos) << r;
    EXPECT_NE(r.find("IP-AOM LOGIN"), std::string::npos);
    const std::string r2 = get("/images/top.jpg");
    EXPECT_NE(r2.find("image/jpeg"), std::string::npos) << r2.substr(0, 300);
    std::fprintf(stderr, "%s", console().c_str());
  });
}
