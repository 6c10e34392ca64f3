// A request as anyone on the LAN may send it to port 8080, read the way the
// server reads it: the request line and its URL rule, and for a form post
// the head, the body into the form data table (decoded) and the escaping
// of every stored value for a page. The input arrives in pieces whose size
// the first byte chooses, as a slow client would send it.
#include "mgmt/vhttp_parse.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace {
volatile uint32_t g_sink;
bool g_ready = false;
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (!g_ready) {
    vhttp_form_reset();
    g_ready = true;
  }
  if (size == 0) {
    return 0;
  }
  vhttp_conn c;
  c.refill = vhttp_refill_memory;
  c.chunk = data[0] % 16;
  c.src = data + 1;
  c.src_len = size - 1;
  static char line[VHTTP_LINE_MAX + 1];
  if (vhttp_read_line(&c, line, 0) <= 0) {
    return 0;
  }
  char method[VHTTP_METHOD_LEN];
  char url[VHTTP_URL_LEN];
  if (vhttp_parse_request_line(line, method, url) < 0) {
    return 0;
  }
  g_sink = static_cast<uint32_t>(vhttp_url_rule(url)) + static_cast<uint32_t>(vhttp_page_index(url));
  if (std::strcmp(method, "POST") != 0) {
    return 0;
  }
  vhttp_form_clear_values();
  vhttp_post_head head;
  if (vhttp_read_post_head(&c, &head) < 0 || head.bad) {
    return 0;
  }
  vhttp_read_post_body(&c, head);
  char page[VHTTP_VALUE_MAX + 1];
  for (const HTML_DATA& e : g_HTMLData) {
    if (e.szName[0] == '\0') {
      break;
    }
    g_sink = g_sink + static_cast<uint32_t>(vhttp_escape(e.szData, page, sizeof page, VHTTP_VALUE_MAX));
  }
  return 0;
}
