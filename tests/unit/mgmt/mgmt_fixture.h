// The front-ends in a test kernel (virtual time) on storage on a scratch
// image, with small stand-ins for what they take from the application core,
// the board, the call-server client and the address helpers; and a client
// that speaks to the web server over real sockets from an address of its
// choosing in 127.0.0.0/8.
#pragma once

#include "kernel_fixture.h"

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace mgmt_test {

// The test process runs in a network namespace of its own (mgmt_main.cpp).
bool privateNetns();

struct Doubles {
  uint32_t natType = 0;      // QVP70XX_get_network_type
  uint32_t auth = 0;         // kp_get_auth_success
  uint32_t ip = 0;           // hwu_get_ip_address (network order)
  uint32_t mask = 0;         // hwu_get_netmask
  uint32_t gateway = 0;      // hwu_get_gateway_ip_address
  uint32_t link = 0;         // eimLinkConfigShow
  uint8_t mac[6] = {0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E};
  int resets = 0;            // app_hw_reset
  unsigned long resetTick = 0;
};
Doubles& doubles();

using Settings = std::map<std::string, std::string>;

// Runs body in a fresh kernel with storage on a fresh image, the settings
// stored, the configuration record restored and the front-ends' statics at
// power-on.
void run(const Settings& settings, const std::function<void()>& body);
// Inside run: starts the web server and waits until it listens.
void startServer();
// A setting's text, "<absent>" when missing.
std::string env(const std::string& key);

// A client that speaks in pieces: connects from address from (127.x.y.z),
// sends each piece after its pause (ticks), half-closes when closeAfter,
// then reads the reply until the server closes (or ticks pass).
struct Piece {
  int pause;
  std::string text;
};
std::string talk(const std::vector<Piece>& pieces, const std::string& from = "127.0.0.2",
                 bool closeAfter = false, int ticks = 30 * 500);
// One HTTP exchange: raw sent at once.
std::string exchange(const std::string& raw, const std::string& from = "127.0.0.2",
                     int ticks = 30 * 500);
// A GET of url, and a POST of body to url with a same-site Referer.
std::string get(const std::string& url, const std::string& from = "127.0.0.2");
std::string post(const std::string& url, const std::string& body,
                 const std::string& from = "127.0.0.2");
// The body after the header of a reply.
std::string body(const std::string& reply);
// Logs client from in with the factory account; true when index.html came back.
bool login(const std::string& from = "127.0.0.2");

// The console text so far.
std::string console();

constexpr int secs(int s) { return s * 500; }

} // namespace mgmt_test
