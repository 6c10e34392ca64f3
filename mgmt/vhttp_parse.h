// The web server's reading of a request, without sockets: the connection's
// input with its refill, the line reader, the request line, the URL rules,
// the head of a form post, the form data table with its decoder, the HTML
// escaping of page values and the string helpers of the web code. The
// server (vhttp_core.cpp) refills from its socket; the fuzz target from
// memory.
#pragma once

#include <cstddef>
#include <cstdint>

// ---- limits ---------------------------------------------------------------------

inline constexpr int VHTTP_LINE_MAX = 4096;  // request, header and body lines
inline constexpr int VHTTP_METHOD_LEN = 20;  // method field
inline constexpr int VHTTP_URL_LEN = 200;    // 199 characters and the terminator
inline constexpr int VHTTP_VALUE_MAX = 255;  // a form value, a page value after escaping
inline constexpr int VHTTP_NAME_MAX = 99;    // a form name
inline constexpr uint32_t VHTTP_REQUEST_TICKS = 10 * 500; // the whole request must arrive in 10 s
// The empty-value marker of the decoder; a value buffer holds at least this.
inline constexpr char VHTTP_VOID_TEXT[] = "_void_";
inline constexpr const char* VHTTP_VOID = VHTTP_VOID_TEXT;

// ---- the connection's input ----------------------------------------------------

struct vhttp_conn;
// Adds bytes to in[] (room: sizeof in - in_len): the count, 0 at the end of
// the input (closed, or the request's deadline passed), -1 on a read error.
using vhttp_refill_fn = int (*)(vhttp_conn* c);

struct vhttp_conn {
  int fd = -1;
  uint32_t deadline = 0; // tick by which the request must have arrived
  vhttp_refill_fn refill = nullptr;
  char in[1024] = {};
  int in_len = 0;
  int in_pos = 0;
  bool timed_out = false; // the refill gave up at the deadline
  bool cut = false;       // the last line reached its limit before its CR LF
  uint32_t consumed = 0;  // bytes of the request taken so far
  // memory source of the fuzz target and tests: src_len bytes, given out
  // at most chunk bytes per refill
  const uint8_t* src = nullptr;
  size_t src_len = 0;
  size_t src_pos = 0;
  size_t chunk = 0;
};

// A refill from c->src (for tests and the fuzz target).
int vhttp_refill_memory(vhttp_conn* c);

// One CR LF line into buf (max characters, 4,096 when max <= 0, then the
// terminator; buf holds max + 1 bytes). Gives the length; -1 when the input
// ended before any byte of the line; -2 on a read error or a CR that is not
// followed by LF. At the limit the line ends there and c->cut is set. A line
// cut short by the end of the input is answered -1.
int vhttp_read_line(vhttp_conn* c, char* buf, int max);

// ---- request line and URL rules ------------------------------------------------

// Method (the first three characters, or "POST" for "POS" in any case) and
// URL (from the fifth or, for POST, the sixth character up to the first
// white space). 0, or -1 when the URL does not fit its field (nothing
// copied).
int vhttp_parse_request_line(const char* line, char method[VHTTP_METHOD_LEN],
                             char url[VHTTP_URL_LEN]);

enum class vhttp_rule { login, index, html, gif, jpeg, nothing, unknown };
// Which URL rule answers url.
vhttp_rule vhttp_url_rule(const char* url);

// Page index of a form post by its URL: 1 log_in or index, 2 setnetwork,
// 3 confirm_restart, 4 ipaddr_error, 5 upgrade_complete, 6 vlanid_error, else 0.
int vhttp_page_index(const char* url);

// ---- head of a form post -----------------------------------------------------------

struct vhttp_post_head {
  int content_length = -1; // -1 none
  bool bad = false;        // a header line too long or a length that is no number
  bool has_referer = false;
  bool same_origin = false; // the Referer's host and port equal the Host header's
  char host[128] = {};
  char referer[128] = {}; // host and port of the Referer
};

// The value after "name:" when line is that header (name in any letter
// case), blanks skipped; NULL otherwise.
const char* vhttp_header_value(const char* line, const char* name);
// Reads the header lines up to the empty line into head. 0, or -1 when a
// line could not be read.
int vhttp_read_post_head(vhttp_conn* c, vhttp_post_head* head);
// Reads the body (at most the announced length, clamped to the line limit)
// and stores its fields in the form data table. Gives the body's length, 0
// when nothing was read.
int vhttp_read_post_body(vhttp_conn* c, const vhttp_post_head& head);

// ---- form data table ----------------------------------------------------------------

inline constexpr int HTML_DATA_ENTRIES = 1024;
struct HTML_DATA {
  char szName[100];
  char szData[256];
};
extern HTML_DATA g_HTMLData[HTML_DATA_ENTRIES];

// Names of the table, values cleared (at every post).
void vhttp_form_reset();
void vhttp_form_clear_values();
// Cuts a body into its fields and stores the known ones (decoded, at most
// 255 characters).
void vhttp_form_parse(const char* body, int length);
// The value of the named entry, or NULL.
char* vhttpGetDataWithName(const char* name);
// Decodes one form value in place ('+', blanks, "_void_", %XX); text holds
// at least 7 bytes.
void trans_specialchars(char* text);

// ---- page values ----------------------------------------------------------------------

// text HTML-escaped (& < > " ') into out (size bytes), at most max_chars
// characters, never cutting an escape. Gives the length.
int vhttp_escape(const char* text, char* out, size_t size, int max_chars);

// ---- string helpers of the web code -------------------------------------------------

// A hexadecimal digit's value (either case), -1 for another character.
int vhttp_hex_digit(int c);
// The dots of text directly followed by a digit, or -1 when text holds a
// character other than a digit or '.'.
int vhttp_dotted_parts(const char* text);
int http_strlen(const char* s, int max);
int http_strcmp(const char* a, const char* b, int max);
int http_strcpy(char* dst, const char* src, int size);
int http_strcat(char* dst, const char* src, int size);
int is_hexa_code(int c);
int ascii2hex(int hi, int lo);
int getbyte(int hi, int lo);
void convert_uint32_to_uint8_str(uint8_t* dst, const uint8_t* src);
int parse_str_to_buf(const char* s, char* word, int wsize, char* rest, int rsize);
int verify_telnum_digit(const char* s, char* dst, int size);
int p_w_s_d(const char* line, char* out, const char* name);
