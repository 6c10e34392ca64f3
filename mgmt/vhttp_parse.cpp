// Reading a request without sockets: the line reader over the connection's
// input, the request line, the URL rules, the head and body of a form post,
// and the escaping of values put into a page.
#include "vhttp_parse.h"

#include <cctype>
#include <cstdlib>
#include <cstdio>
#include <cstring>

// Turns a connection's bytes into lines, a method and URL, post headers and form fields without
// knowing where the bytes come from. vhttp_read_line takes them one at a time from the buffer in
// vhttp_conn, which is refilled through a function pointer when it runs dry, and the head and body
// readers are built on it. They share one read position, so the head must be read to its empty
// line before the body.
int vhttp_refill_memory(vhttp_conn* c) {
  const size_t left = c->src_len - c->src_pos;
  size_t n = c->chunk == 0 ? left : (c->chunk < left ? c->chunk : left);
  const size_t room = sizeof c->in - static_cast<size_t>(c->in_len);
  n = n < room ? n : room;
  std::memcpy(c->in + c->in_len, c->src + c->src_pos, n);
  c->src_pos += n;
  c->in_len += static_cast<int>(n);
  return static_cast<int>(n);
}

namespace {

// The next byte: 1, 0 at the end of the input, -1 on a read error.
int nextByte(vhttp_conn* c, char* out) {
  // A refill happens only once the buffer is used up, so both positions can restart at 0 and the
  // whole array is free. A connection without a refill function ends after its buffered bytes.
  if (c->in_pos >= c->in_len) {
    c->in_pos = 0;
    c->in_len = 0;
    const int n = c->refill != nullptr ? c->refill(c) : 0;
    if (n <= 0) {
      return n < 0 ? -1 : 0;
    }
  }
  *out = c->in[c->in_pos++];
  ++c->consumed;
  return 1;
}

bool startsWithNoCase(const char* text, const char* prefix) {
  for (; *prefix != '\0'; ++text, ++prefix) {
    if (std::tolower(static_cast<unsigned char>(*text)) !=
        std::tolower(static_cast<unsigned char>(*prefix))) {
      return false;
    }
  }
  return true;
}

bool equalNoCase(const char* a, const char* b) {
  return std::strlen(a) == std::strlen(b) && startsWithNoCase(a, b);
}

// Copies text up to the first of stops (or its end) into out (size bytes):
// false when it does not fit.
bool copyUntil(const char* text, const char* stops, char* out, size_t size) {
  const size_t n = std::strcspn(text, stops);
  // The terminator needs a byte too: a 200-byte URL field takes 199 characters and refuses 200,
  // leaving out untouched.
  if (n >= size) {
    return false;
  }
  std::memcpy(out, text, n);
  out[n] = '\0';
  return true;
}

} // namespace

int vhttp_read_line(vhttp_conn* c, char* buf, int max) {
  const int limit = max <= 0 ? VHTTP_LINE_MAX : max;
  int n = 0;
  c->cut = false;
  buf[0] = '\0';
  // The limit is tested before a byte is taken, so a body without CR LF ends at its announced
  // length instead of waiting for more. With max 5 and "a=1&b" the fifth byte ends the loop, cut
  // is set and 5 is returned.
  while (n < limit) {
    char ch = 0;
    const int r = nextByte(c, &ch);
    if (r < 0) {
      return -2;
    }
    if (r == 0) {
      return -1;
    }
    if (ch == '\r') {
      const int r2 = nextByte(c, &ch);
      if (r2 == 0) {
        return -1;
      }
      if (r2 < 0 || ch != '\n') {
        return -2;
      }
      buf[n] = '\0';
      return n;
    }
    buf[n++] = ch;
  }
  buf[n] = '\0';
  c->cut = true;
  return n;
}

int vhttp_parse_request_line(const char* line, char method[VHTTP_METHOD_LEN],
                             char url[VHTTP_URL_LEN]) {
  method[0] = '\0';
  url[0] = '\0';
  const size_t len = std::strlen(line);
  // Offsets are fixed, not searched: "GET /a HTTP/1.1" has its URL at 4 and gives "/a", while POST
  // moves the start to 5. A line that ends before the offset gives an empty URL and still 0.
  size_t start = 4;
  if (len >= 3 && startsWithNoCase(line, "POS")) {
    std::snprintf(method, VHTTP_METHOD_LEN, "POST");
    start = 5;
  } else {
    const size_t m = len < 3 ? len : 3;
    std::memcpy(method, line, m);
    method[m] = '\0';
  }
  if (start >= len) {
    return 0;
  }
  if (!copyUntil(line + start, " \t\n\v\f\r", url, VHTTP_URL_LEN)) {
    url[0] = '\0';
    return -1;
  }
  return 0;
}

vhttp_rule vhttp_url_rule(const char* url) {
  if (std::strcmp(url, "/") == 0) {
    return vhttp_rule::login;
  }
  // The last dot decides and the rest must match exactly, so "/a.html?x=1" yields ".html?x=1" and
  // is unknown, as is ".HTML".
  const char* dot = std::strrchr(url, '.');
  if (dot == nullptr) {
    return vhttp_rule::index;
  }
  if (std::strcmp(dot, ".html") == 0) {
    return vhttp_rule::html;
  }
  if (std::strcmp(dot, ".gif") == 0) {
    return vhttp_rule::gif;
  }
  if (std::strcmp(dot, ".jpg") == 0) {
    return vhttp_rule::jpeg;
  }
  if (std::strcmp(dot, ".text") == 0 || std::strcmp(dot, ".cgi") == 0) {
    return vhttp_rule::nothing;
  }
  return vhttp_rule::unknown;
}

int vhttp_page_index(const char* url) {
  struct row {
    const char* part;
    int index;
  };
  static constexpr row rows[] = {
      {"log_in.html", 1},          {"index.html", 1},        {"setnetwork.html", 2},
      {"confirm_restart.html", 3}, {"ipaddr_error.html", 4}, {"upgrade_complete.html", 5},
      {"vlanid_error.html", 6},
  };
  // The name may stand anywhere in the URL, and the first matching row wins. The numbers are
  // handler positions in vhttpWriteDataToMem, so both tables must change together.
  for (const row& r : rows) {
    if (std::strstr(url, r.part) != nullptr) {
      return r.index;
    }
  }
  return 0;
}

// ---- head and body of a form post -------------------------------------------------

const char* vhttp_header_value(const char* line, const char* name) {
  const size_t n = std::strlen(name);
  if (!startsWithNoCase(line, name) || line[n] != ':') {
    return nullptr;
  }
  const char* v = line + n + 1;
  while (*v == ' ' || *v == '\t') {
    ++v;
  }
  return v;
}

namespace {

// "http://host[:port]/..." gives "host[:port]"; false for another form.
bool refererHost(const char* value, char* out, size_t size) {
  static constexpr char scheme[] = "http://";
  if (!startsWithNoCase(value, scheme)) {
    return false;
  }
  return copyUntil(value + sizeof scheme - 1, "/?# \t", out, size) && out[0] != '\0';
}

// A decimal length of at most 9 digits: the value, or -1.
int lengthValue(const char* v) {
  const size_t digits = std::strspn(v, "0123456789");
  // Nine digits, at most 999999999, fit a 32-bit int, so atoi cannot overflow. Blanks may follow:
  // "12 " is 12, but "12a" and "+12" give -1.
  if (digits == 0 || digits > 9 || v[digits + std::strspn(v + digits, " \t")] != '\0') {
    return -1;
  }
  return std::atoi(v);
}

} // namespace

int vhttp_read_post_head(vhttp_conn* c, vhttp_post_head* head) {
  *head = vhttp_post_head{};
  char line[VHTTP_LINE_MAX + 1];
  bool length_seen = false;
  for (;;) {
    const int n = vhttp_read_line(c, line, 0);
    if (n < 0) {
      return -1;
    }
    if (c->cut) {
      head->bad = true; // and the rest of that line follows as a line of its own
      continue;
    }
    if (n == 0) {
      break;
    }
    if (const char* v = vhttp_header_value(line, "Referer"); v != nullptr) {
      head->has_referer = refererHost(v, head->referer, sizeof head->referer);
    } else if (const char* h = vhttp_header_value(line, "Host"); h != nullptr) {
      if (!copyUntil(h, " \t", head->host, sizeof head->host)) {
        head->host[0] = '\0';
      }
    } else if (const char* l = vhttp_header_value(line, "Content-Length"); l != nullptr) {
      const int value = lengthValue(l);
      // two different lengths make the body's end unknown
      if (value < 0 || (length_seen && value != head->content_length)) {
        head->bad = true;
      }
      head->content_length = value;
      length_seen = true;
    }
  }
  // Apart from letter case the comparison is textual, so "phone:80" and "phone" differ. A missing
  // or oversized Host is empty here and cannot match.
  head->same_origin = head->has_referer && head->host[0] != '\0' &&
                      equalNoCase(head->referer, head->host);
  return 0;
}

int vhttp_read_post_body(vhttp_conn* c, const vhttp_post_head& head) {
  if (head.content_length <= 0) {
    return 0;
  }
  // An announced 5000 is read as 4096. Input that ends early makes vhttp_read_line answer -1, so a
  // body shorter than this stores nothing. The static buffer is shared by all calls, so posts must
  // be handled one at a time.
  const int max = head.content_length < VHTTP_LINE_MAX ? head.content_length : VHTTP_LINE_MAX;
  static char body[VHTTP_LINE_MAX + 1];
  const int n = vhttp_read_line(c, body, max);
  if (n <= 0) {
    return 0;
  }
  vhttp_form_parse(body, n);
  return n;
}

// ---- page values ----------------------------------------------------------------------

int vhttp_escape(const char* text, char* out, size_t size, int max_chars) {
  if (size == 0) {
    return 0;
  }
  const size_t limit = max_chars < 0 ? 0 : static_cast<size_t>(max_chars);
  size_t n = 0;
  for (const char* p = text != nullptr ? text : ""; *p != '\0'; ++p) {
    const char* piece = nullptr;
    switch (*p) {
    case '&':
      piece = "&amp;";
      break;
    case '<':
      piece = "&lt;";
      break;
    case '>':
      piece = "&gt;";
      break;
    case '"':
      piece = "&quot;";
      break;
    case '\'':
      piece = "&#39;";
      break;
    default:
      break;
    }
    const size_t len = piece != nullptr ? std::strlen(piece) : 1;
    // A piece goes in whole or the output ends before it, and >= keeps a byte for the terminator.
    // "a<b" with max_chars 4 gives "a", because "&lt;" would make it 5.
    if (n + len > limit || n + len >= size) {
      break;
    }
    if (piece != nullptr) {
      std::memcpy(out + n, piece, len);
    } else {
      out[n] = *p;
    }
    n += len;
  }
  out[n] = '\0';
  return static_cast<int>(n);
}
