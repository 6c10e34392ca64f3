// Reading a request without sockets: the form decoder and parser, the
// escaping of page values, the request line, the URL rules and page
// indexes, the line reader and the head of a form post.
#include "mgmt/vhttp_parse.h"

#include <gtest/gtest.h>

#include <deque>
#include <string>

namespace {

// trans_specialchars works in place, so the text goes into a writable buffer. copy adds no
// terminator; the zeroed array and the byte held back supply it.
std::string decoded(std::string text) {
  char buf[512] = {};
  text.copy(buf, sizeof buf - 1);
  trans_specialchars(buf);
  return buf;
}

// Tells a field that is missing (null) from one that is present but empty.
std::string field(const char* name) {
  const char* v = vhttpGetDataWithName(name);
  return v != nullptr ? v : "<none>";
}

void parse(const std::string& body) {
  // The parsed fields outlive a call, so without the reset a value from an earlier row could
  // satisfy a later one.
  vhttp_form_reset();
  vhttp_form_parse(body.data(), static_cast<int>(body.size()));
}

// A connection whose input is bytes (kept for the test's life).
vhttp_conn memory(const std::string& bytes, size_t chunk = 0) {
  // A deque leaves its elements in place when it grows, so the src pointers of earlier connections
  // stay valid. In a vector, strings would move, and short ones keep their characters inside the
  // object.
  static std::deque<std::string> kept;
  kept.push_back(bytes);
  vhttp_conn c;
  c.refill = vhttp_refill_memory;
  c.src = reinterpret_cast<const uint8_t*>(kept.back().data());
  c.src_len = kept.back().size();
  c.chunk = chunk;
  return c;
}

} // namespace

TEST(FormDecoder, DecodesPlusBlanksEscapesAndTheEmptyMarker) {
  struct Case {
    const char* in;
    const char* out;
  };
  // Plus signs at either end are dropped, while those inside become blanks. An escaped blank
  // survives: "+%20+" gives one blank. Text with nothing left becomes "_void_", and a broken or
  // unfinished escape stays as it is.
  const Case cases[] = {
      {"a+b%2Bc", "a b+c"}, {"+++", "_void_"}, {"++x++", "x"},      {"%zz", "%zz"},
      {"%20", " "},         {"50%", "50%"},    {"%4", "%4"},        {"%41%62", "Ab"},
      {"%2b%2B", "++"},     {"a%", "a%"},      {"+%20+", " "},      {"", "_void_"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(decoded(c.in), c.out) << c.in;
  }
}

TEST(FormParser, CutsTheBodyIntoKnownFields) {
  struct Case {
    const char* body;
    const char* name;
    const char* value;
  };
  // A second '=' ends the value, a repeated name keeps its last value, and blanks, tabs and line
  // feeds separate fields as '&' does. "loginid=" gives an empty value but "loginid=+++" the
  // "_void_" marker, as only the latter had something to decode.
  const Case cases[] = {
      {"loginid=a&&login_passwd=b", "login_passwd", "b"},
      {"loginid=a&&login_passwd=b", "loginid", "a"},
      {"loginid=a=b", "loginid", "a"},
      {"==loginid=x", "loginid", "x"},
      {"loginid=", "loginid", ""},
      {"loginid=+++", "loginid", "_void_"},
      {"loginid=first&loginid=2nd", "loginid", "2nd"},
      {"&&&& loginid=a\tphone_id=b\n", "phone_id", "b"},
      {"nosuchname=1&loginid", "loginid", ""},
      {"phone_id=a+b%2Bc", "phone_id", "a b+c"},
  };
  for (const Case& c : cases) {
    parse(c.body);
    EXPECT_EQ(field(c.name), c.value) << c.body;
  }
  // An unknown name is dropped, not stored: looking it up gives null even though the body held a
  // value for it.
  parse("nosuchname=1");
  EXPECT_EQ(field("nosuchname"), "<none>");
}

TEST(FormParser, LongValuesAreCutToTheirFieldAfterDecoding) {
  parse("phone_id=" + std::string(300, 'v'));
  EXPECT_EQ(field("phone_id"), std::string(255, 'v'));
  // 300 escapes decode to 100 characters: nothing is lost
  std::string escaped;
  for (int i = 0; i < 100; ++i) {
    escaped += "%41";
  }
  // The raw value is 300 characters. Cutting it to 255 before decoding would leave 85 escapes and
  // so 85 characters instead of 100.
  parse("phone_id=" + escaped);
  EXPECT_EQ(field("phone_id"), std::string(100, 'A'));
  // a name longer than any field name matches none
  parse(std::string(150, 'n') + "=x&loginid=ok");
  EXPECT_EQ(field("loginid"), "ok");
}

TEST(PageValues, EscapesMarkupAndNeverCutsAnEscape) {
  char out[256];
  vhttp_escape("\"><script>alert('x')</script>&", out, sizeof out, 255);
  EXPECT_STREQ(out, "&quot;&gt;&lt;script&gt;alert(&#39;x&#39;)&lt;/script&gt;&amp;");
  // "ab" takes 2 characters and the escape of the quote 6, which makes 8. It is left out whole,
  // since half an escape would garble the page.
  vhttp_escape("ab\"", out, sizeof out, 7);
  EXPECT_STREQ(out, "ab") << "the escape of '\"' does not fit in 7";
  const std::string quotes(200, '"');
  // Each quote becomes 6 characters: 42 of them make 252, and a 43rd would make 258, over 255. The
  // return value is the length written.
  EXPECT_EQ(vhttp_escape(quotes.c_str(), out, sizeof out, 255), 252);
}

TEST(RequestLine, MethodAndUrl) {
  struct Case {
    const char* line;
    const char* method;
    const char* url;
  };
  // "post" is recognised in any case and given back in capitals, while "get" stays as typed, so
  // the server can refuse it. Other methods are cut to three characters, as HEAD shows, and a line
  // that ends early leaves the URL empty.
  const Case cases[] = {
      {"GET /a.html HTTP/1.1", "GET", "/a.html"}, {"post /x.html HTTP/1.0", "POST", "/x.html"},
      {"PoSt /y", "POST", "/y"},                  {"get /z", "get", "/z"},
      {"PUT /p\tx", "PUT", "/p"},                 {"GE", "GE", ""},
      {"GET ", "GET", ""},                        {"HEAD / HTTP/1.0", "HEA", " / HTTP/1.0"},
  };
  for (const Case& c : cases) {
    char method[VHTTP_METHOD_LEN];
    char url[VHTTP_URL_LEN];
    ASSERT_EQ(vhttp_parse_request_line(c.line, method, url), 0) << c.line;
    EXPECT_STREQ(method, c.method) << c.line;
    // For the HEAD row the method alone is compared.
    if (std::string(c.url) != " / HTTP/1.0") {
      EXPECT_STREQ(url, c.url) << c.line;
    }
  }
  char method[VHTTP_METHOD_LEN];
  char url[VHTTP_URL_LEN];
  // The slash and 198 letters make 199 characters, the longest URL accepted. One more gives -1 and
  // an empty URL, not a shortened one that might match another page.
  const std::string fits = "GET /" + std::string(198, 'u') + " HTTP/1.0";
  EXPECT_EQ(vhttp_parse_request_line(fits.c_str(), method, url), 0);
  EXPECT_EQ(std::string(url).size(), 199U);
  const std::string longer = "GET /" + std::string(199, 'u');
  EXPECT_EQ(vhttp_parse_request_line(longer.c_str(), method, url), -1);
  EXPECT_STREQ(url, "");
}

TEST(UrlRules, InTheirOrder) {
  struct Case {
    const char* url;
    vhttp_rule rule;
  };
  // The last extension decides, so /x.html.png is not a page, and its case matters. A URL without
  // a dot goes to the index, except "/" alone, which is the log-in page.
  const Case cases[] = {
      {"/", vhttp_rule::login},
      {"/setup", vhttp_rule::index},
      {"", vhttp_rule::index},
      {"/setnetwork.html", vhttp_rule::html},
      {"/relog_in.html", vhttp_rule::html},
      {"/images/title.gif", vhttp_rule::gif},
      {"/images/top.jpg", vhttp_rule::jpeg},
      {"/a.text", vhttp_rule::nothing},
      {"/b.cgi", vhttp_rule::nothing},
      {"/a.png", vhttp_rule::unknown},
      {"/x.html.png", vhttp_rule::unknown},
      {"/x.HTML", vhttp_rule::unknown},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(vhttp_url_rule(c.url), c.rule) << c.url;
  }
}

TEST(PageIndex, ByTheFirstNameTheUrlContains) {
  struct Case {
    const char* url;
    int index;
  };
  // /relog_in.html shares index 1 with /index.html. A URL that contains none of the names gets 0.
  const Case cases[] = {
      {"/index.html", 1},           {"/relog_in.html", 1},       {"/setnetwork.html", 2},
      {"/confirm_restart.html", 3}, {"/ipaddr_error.html", 4},   {"/upgrade_complete.html", 5},
      {"/vlanid_error.html", 6},    {"/upgrade.html", 0},        {"/", 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(vhttp_page_index(c.url), c.index) << c.url;
  }
}

TEST(LineReader, CrLfLinesFromAnyChunking) {
  const std::string text = "GET / HTTP/1.0\r\nA: b\nc\r\n\r\n";
  // With one byte at a time, CR and LF arrive in separate refills, so the reader has to remember
  // the CR between them.
  for (size_t chunk : {0U, 1U, 3U}) {
    vhttp_conn c = memory(text, chunk);
    char line[VHTTP_LINE_MAX + 1];
    EXPECT_EQ(vhttp_read_line(&c, line, 0), 14);
    EXPECT_STREQ(line, "GET / HTTP/1.0");
    EXPECT_EQ(vhttp_read_line(&c, line, 0), 6) << "a lone LF is kept";
    EXPECT_STREQ(line, "A: b\nc");
    // 0 is the blank line that ends the headers, distinct from -1 for the end of the input.
    EXPECT_EQ(vhttp_read_line(&c, line, 0), 0);
    EXPECT_EQ(vhttp_read_line(&c, line, 0), -1) << "the end of the input";
  }
  vhttp_conn bad = memory("abc\rd\r\n");
  char line[VHTTP_LINE_MAX + 1];
  // A CR followed by anything but LF makes the line invalid: -2, unlike the -1 of input that
  // merely ends.
  EXPECT_EQ(vhttp_read_line(&bad, line, 0), -2);
  vhttp_conn cut = memory("abc");
  EXPECT_EQ(vhttp_read_line(&cut, line, 0), -1) << "a line the input cut short";
  vhttp_conn limit = memory(std::string(4097, 'x') + "\r\n");
  // 4,097 characters come back as 4,096 with cut set, then as the remaining 1 with cut cleared. A
  // caller must look at cut before taking a line as complete.
  EXPECT_EQ(vhttp_read_line(&limit, line, 0), 4096);
  EXPECT_TRUE(limit.cut);
  EXPECT_EQ(vhttp_read_line(&limit, line, 0), 1);
  EXPECT_FALSE(limit.cut);
  vhttp_conn body = memory("a=1&b=2XYZ");
  // With a length given, reading stops there without waiting for a CRLF, and the XYZ behind it is
  // left out.
  EXPECT_EQ(vhttp_read_line(&body, line, 7), 7) << "a body ends at its length";
  EXPECT_STREQ(line, "a=1&b=2");
}

TEST(PostHead, HeadersInAnyOrderAndCaseAndTheReferrersOrigin) {
  // length is -1 where the header's number cannot be used, and bad marks a head that must be
  // refused.
  struct Case {
    const char* head;
    int length;
    bool bad;
    bool sameOrigin;
  };
  // The origin covers host and port, so a Referer without :8080 does not match, and a missing Host
  // or Referer never does. 10,000,000,000 does not fit an int and is bad, while 1,000,000 is
  // merely large. Two lengths keep the last value but mark the head bad.
  const Case cases[] = {
      // a current browser sends the length before the referrer
      {"Host: 10.0.0.3:8080\r\nContent-Length: 12\r\nReferer: http://10.0.0.3:8080/x.html\r\n\r\n", 12,
       false, true},
      {"referer: http://10.0.0.3:8080/\r\nhost: 10.0.0.3:8080\r\ncontent-length: 0\r\n\r\n", 0,
       false, true},
      {"Host: 10.0.0.3:8080\r\nReferer: http://evil.example:8080/x\r\nContent-Length: 3\r\n\r\n", 3,
       false, false},
      {"Host: 10.0.0.3:8080\r\nReferer: http://10.0.0.3/x\r\nContent-Length: 3\r\n\r\n", 3, false,
       false},
      {"Host: 10.0.0.3:8080\r\nContent-Length: 3\r\n\r\n", 3, false, false},
      {"Referer: http://10.0.0.3:8080/\r\nContent-Length: 3\r\n\r\n", 3, false, false},
      {"Host: h\r\nReferer: http://h/\r\nContent-Length: -1\r\n\r\n", -1, true, true},
      {"Host: h\r\nReferer: http://h/\r\nContent-Length: 1000000\r\n\r\n", 1000000, false, true},
      {"Host: h\r\nReferer: http://h/\r\nContent-Length: 10000000000\r\n\r\n", -1, true, true},
      {"Host: h\r\nReferer: http://h/\r\nContent-Length: 5\r\nContent-Length: 6\r\n\r\n", 6, true,
       true},
  };
  for (const Case& c : cases) {
    vhttp_conn conn = memory(c.head);
    vhttp_post_head head;
    // 0 means only that the blank line was reached; whether the head is usable is told by bad.
    ASSERT_EQ(vhttp_read_post_head(&conn, &head), 0) << c.head;
    EXPECT_EQ(head.content_length, c.length) << c.head;
    EXPECT_EQ(head.bad, c.bad) << c.head;
    EXPECT_EQ(head.same_origin, c.sameOrigin) << c.head;
  }
  vhttp_conn lng = memory("X: " + std::string(5000, 'y') + "\r\nHost: h\r\n\r\n");
  vhttp_post_head head;
  ASSERT_EQ(vhttp_read_post_head(&lng, &head), 0);
  EXPECT_TRUE(head.bad) << "a header line over 4,096 characters";
  vhttp_conn ended = memory("Host: h\r\n");
  // The input stops before the blank line, so there is no complete head to judge.
  EXPECT_EQ(vhttp_read_post_head(&ended, &head), -1);
}

TEST(StringHelpers, BoundedByTheirSizes) {
  // The size counts the terminator, so 4 allows 3 characters and 1 allows none.
  EXPECT_EQ(http_strlen("abcdef", 4), 3);
  EXPECT_EQ(http_strlen(nullptr, 10), 0);
  EXPECT_EQ(http_strlen("abc", 1), 0);
  EXPECT_EQ(http_strcmp("abc", "abd", 10) < 0, true);
  EXPECT_EQ(http_strcmp(nullptr, "a", 10), -1);
  char buf[4] = {'x', 'x', 'x', 'x'};
  EXPECT_EQ(http_strcpy(buf, "abcdef", 4), 3);
  EXPECT_STREQ(buf, "abc");
  char cat[6] = "ab";
  EXPECT_EQ(http_strcat(cat, "cd", sizeof cat), 0);
  // "abcd" with "xy" and a terminator needs 7 bytes of the 6. The call fails and leaves the text
  // as it was, with no partial append.
  EXPECT_EQ(http_strcat(cat, "xy", sizeof cat), -1);
  EXPECT_STREQ(cat, "abcd");
  // Two hex digits make one byte: 15 * 16 + 15 = 255, in either case.
  EXPECT_EQ(ascii2hex('f', 'F'), 255);
  EXPECT_EQ(is_hexa_code('g'), 0);
  char word[8];
  char rest[16];
  // Blanks are dropped from the word, even the one inside it, and the colon that ends it stays at
  // the front of the rest.
  parse_str_to_buf("  ab c:rest", word, sizeof word, rest, sizeof rest);
  EXPECT_STREQ(word, "abc");
  EXPECT_STREQ(rest, ":rest");
  char tel[16];
  verify_telnum_digit("12-34\r\n", tel, sizeof tel);
  EXPECT_STREQ(tel, "1234");
  char out[256];
  // Finds the named value and decodes it as the form decoder does. An empty value returns 0 but
  // still writes the "_void_" marker.
  EXPECT_EQ(p_w_s_d("id=a+b&x", out, "id"), 1);
  EXPECT_STREQ(out, "a b");
  EXPECT_EQ(p_w_s_d("id=&x", out, "id"), 0);
  EXPECT_STREQ(out, "_void_");
}
