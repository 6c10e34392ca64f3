// The "vlan" debug command, its port names, and the configuration-file
// reader that feeds the same command line by line.
#include "mvx_dbg.h"
#include "net/drv/esw.h"
#include "os/console.h"
#include "os/log.h"
#include "storage/env.h"
#include "vlan_internal.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr int OP_VLAN_ADD = 1;
constexpr int OP_VLAN_DEL = 2;
constexpr int OP_PORT_INGRESS = 2;
constexpr int OP_PORT_UNTAGGED = 3;
constexpr int OP_PORT_PVID = 4;

// A word of a command or a file line: at most this many characters.
constexpr size_t VLAN_WORD_MAX = 29;
// Words of one file line that run as a command.
constexpr int VLAN_LINE_WORDS = 7;
constexpr size_t VLAN_CFG_NAME_MAX = 80;

// Set while a configuration file runs: errors name the line, success is quiet.
bool g_fileParse = false;
unsigned g_lineNumber = 0;

struct port_name {
  const char* name;
  int port;
};
constexpr port_name port_names[] = {
    {"LAN", VLAN_PORT_LAN}, {"PC", VLAN_PORT_PC}, {"VIRT", VLAN_PORT_VIRT}};

// What a command came to; the interactive and the file reports differ.
enum class vlan_result {
  ok,
  usage,          // bad words
  switch_failed,  // a switch call refused
  pvid_failed,    // cfg pvid refused by the switch: "ERROR" and the usage
  route_error,    // file: any fault of a route line
  bad_pvid,       // file: cfg pvid out of range or refused
  bad_port,       // file: unknown port, failed drop_untagged
  bad_setting,    // file: failed ingress
  bad_priority,   // file: priority out of range or refused
  bad_option,     // file: unknown cfg option
  bad_word,       // file: unknown first word
};

// "Vlan configuration: <what> on line <n>" for each fault of a file line.
struct file_message {
  vlan_result result;
  const char* what;
};
constexpr file_message file_messages[] = {
    {vlan_result::route_error, "parse error"},
    {vlan_result::bad_pvid, "invalid PVID"},
    {vlan_result::bad_port, "unrecognized port option"},
    {vlan_result::bad_setting, "invalid setting"},
    {vlan_result::bad_priority, "invalid priority setting"},
    {vlan_result::bad_option, "unrecognized option"},
    {vlan_result::bad_word, "parse errror"},
};

// A decimal number within lo..hi, all digits.
bool number_in(const char* text, long lo, long hi, long* out) {
  if (text == nullptr || *text == '\0') {
    return false;
  }
  for (const char* p = text; *p != '\0'; ++p) {
    if (std::isdigit(static_cast<unsigned char>(*p)) == 0) {
      return false;
    }
  }
  if (std::strlen(text) > 5) {
    return false;
  }
  const long v = std::strtol(text, nullptr, 10);
  if (v < lo || v > hi) {
    return false;
  }
  *out = v;
  return true;
}

// In a file a fault has its own message; at the prompt most give the usage.
vlan_result fault(vlan_result inFile) { return g_fileParse ? inFile : vlan_result::usage; }

vlan_result route_cmd(int argc, char** argv) {
  long vid = 0;
  unsigned egress = 0;
  unsigned untagged = 0;
  if (argc == 6 && std::strcmp(argv[2], "add") == 0) {
    if (!number_in(argv[3], VLAN_PVID_MIN, VLAN_PVID_MAX, &vid) ||
        parse_vlan_ports(argv[4], &egress) == 0 || parse_vlan_ports(argv[5], &untagged) == 0) {
      return fault(vlan_result::route_error);
    }
    if (bridgeVlanConfig(OP_VLAN_ADD, static_cast<int>(vid), egress, untagged) == 0) {
      return vlan_result::ok;
    }
    return g_fileParse ? vlan_result::route_error : vlan_result::switch_failed;
  }
  if (argc == 4 && std::strcmp(argv[2], "del") == 0) {
    if (!number_in(argv[3], VLAN_PVID_MIN, VLAN_PVID_MAX, &vid)) {
      return fault(vlan_result::route_error);
    }
    if (bridgeVlanConfig(OP_VLAN_DEL, static_cast<int>(vid), 0, 0) == 0) {
      return vlan_result::ok;
    }
    return g_fileParse ? vlan_result::route_error : vlan_result::switch_failed;
  }
  return fault(vlan_result::route_error);
}

// "on" switches a check on (0); any other word off (1).
int on_off(const char* word) { return std::strcmp(word, "on") == 0 ? 0 : 1; }

vlan_result cfg_cmd(int argc, char** argv) {
  int port = 0;
  if (argc < 3 || parse_vlan_port(argv[2], &port) == 0) {
    return fault(vlan_result::bad_port);
  }
  const char* option = argc >= 4 ? argv[3] : "";
  if (std::strcmp(option, "pvid") == 0) {
    long vid = 0;
    if (argc != 5 || !number_in(argv[4], VLAN_PVID_MIN, VLAN_PVID_MAX, &vid)) {
      return fault(vlan_result::bad_pvid);
    }
    if (bridgeConfig(OP_PORT_PVID, port, static_cast<int>(vid)) == 0) {
      return vlan_result::ok;
    }
    return g_fileParse ? vlan_result::bad_pvid : vlan_result::pvid_failed;
  }
  const bool untagged = std::strcmp(option, "drop_untagged") == 0;
  if (untagged || std::strcmp(option, "ingress") == 0) {
    const vlan_result failed = untagged ? vlan_result::bad_port : vlan_result::bad_setting;
    if (argc != 5) {
      return fault(failed);
    }
    if (bridgeConfig(untagged ? OP_PORT_UNTAGGED : OP_PORT_INGRESS, port, on_off(argv[4])) == 0) {
      return vlan_result::ok;
    }
    return g_fileParse ? failed : vlan_result::switch_failed;
  }
  if (std::strcmp(option, "priority") == 0) {
    long in = 0;
    long out = 0;
    if (argc != 6 || !number_in(argv[4], 0, VLAN_LEVEL_MAX, &in) ||
        !number_in(argv[5], 0, VLAN_LEVEL_MAX, &out) ||
        bridgePriorityMap(port, static_cast<int>(in), static_cast<int>(out)) != 0) {
      return fault(vlan_result::bad_priority);
    }
    return vlan_result::ok;
  }
  return fault(vlan_result::bad_option);
}

vlan_result run_cmd(int argc, char** argv) {
  if (argc < 2) {
    return vlan_result::usage;
  }
  if (std::strcmp(argv[1], "route") == 0) {
    return argc >= 3 ? route_cmd(argc, argv) : fault(vlan_result::route_error);
  }
  if (std::strcmp(argv[1], "cfg") == 0) {
    return cfg_cmd(argc, argv);
  }
  return fault(vlan_result::bad_word);
}

void report(vlan_result r) {
  if (g_fileParse) {
    for (const file_message& m : file_messages) {
      if (m.result == r) {
        osPrintf("Vlan configuration: %s on line %u\n", m.what, g_lineNumber);
        return;
      }
    }
    return; // success is quiet while a file runs
  }
  switch (r) {
  case vlan_result::ok:
    osPrintf("OK\n");
    break;
  case vlan_result::switch_failed:
    osPrintf("ERROR\n");
    break;
  case vlan_result::pvid_failed:
    osPrintf("ERROR\n");
    hwu_vlan_dbg_usage();
    break;
  default:
    hwu_vlan_dbg_usage();
    break;
  }
}

bool word_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; }

// One line of a file: its words (first to last letter or digit each, cut to
// VLAN_WORD_MAX, VLAN_LINE_WORDS at most) run as one "vlan" command.
void run_line(const char* line, size_t length) {
  if (length > 0 && line[0] == '#') {
    return;
  }
  char words[VLAN_LINE_WORDS][VLAN_WORD_MAX + 1] = {};
  char vlan[] = "vlan";
  char* argv[VLAN_LINE_WORDS + 2] = {vlan};
  int argc = 1;
  size_t i = 0;
  while (i < length) {
    while (i < length && (line[i] == ' ' || line[i] == '\t' || line[i] == '\r')) {
      ++i;
    }
    const size_t start = i;
    while (i < length && line[i] != ' ' && line[i] != '\t' && line[i] != '\r') {
      ++i;
    }
    size_t from = start;
    size_t to = i;
    while (from < to && !word_char(line[from])) {
      ++from;
    }
    while (to > from && !word_char(line[to - 1])) {
      --to;
    }
    if (to == from || argc > VLAN_LINE_WORDS) {
      continue;
    }
    const size_t n = to - from < VLAN_WORD_MAX ? to - from : VLAN_WORD_MAX;
    char* w = words[argc - 1];
    std::memcpy(w, line + from, n);
    w[n] = '\0';
    argv[argc++] = w;
  }
  if (argc > 1) {
    hwu_vlan_dbg_cmd(argc, argv);
  }
}

} // namespace

int parse_vlan_port(const char* name, int* port) {
  if (name == nullptr) {
    return 0;
  }
  for (const port_name& p : port_names) {
    if (std::strcmp(name, p.name) == 0) {
      if (port != nullptr) {
        *port = p.port;
      }
      return 1;
    }
  }
  return 0;
}

int parse_vlan_ports(const char* text, unsigned* mask) {
  if (text == nullptr) {
    return 0;
  }
  if (std::strcmp(text, "NONE") == 0) {
    *mask = 0;
    return 1;
  }
  char copy[VLAN_WORD_MAX + 1];
  std::strncpy(copy, text, VLAN_WORD_MAX);
  copy[VLAN_WORD_MAX] = '\0';
  unsigned m = 0;
  char* piece = copy;
  for (;;) {
    char* bar = std::strchr(piece, '|');
    if (bar != nullptr) {
      *bar = '\0';
    }
    int port = 0;
    if (parse_vlan_port(piece, &port) == 0) {
      return 0;
    }
    m |= 1U << (port - 1);
    if (bar == nullptr) {
      break;
    }
    piece = bar + 1;
  }
  *mask = m;
  return 1;
}

void hwu_vlan_dbg_usage() {
  osPrintf("Vlan debug commands:\n");
  osPrintf("    vlan route add <pvid> <egress ports> <untag ports>\n");
  osPrintf("    vlan route del <pvid>\n");
  osPrintf("    vlan cfg <port> pvid <pvid>\n");
  osPrintf("    vlan cfg <port> drop_untagged on|off\n");
  osPrintf("    vlan cfg <port> ingress on|off\n");
  osPrintf("    vlan cfg <port> priority <in_level> <out_level>\n");
  osPrintf("\n<port> is one of the following: LAN, PC, or VIRT\n");
  osPrintf("<ports> is either a combination of <port>'s or NONE, example: LAN|PC\n");
  osPrintf("<pvid> is a value between %u and %u\n", static_cast<unsigned>(VLAN_PVID_MIN),
           static_cast<unsigned>(VLAN_PVID_MAX));
  osPrintf("<in/out_level> is a value between %u and %u\n", 0U,
           static_cast<unsigned>(VLAN_LEVEL_MAX));
}

int hwu_vlan_dbg_cmd(int argc, char** argv) {
  const vlan_result r = argv != nullptr ? run_cmd(argc, argv) : vlan_result::usage;
  report(r);
  return r == vlan_result::ok ? 0 : -1;
}

const char* hwu_vlan_getfn() {
  static char name[VLAN_CFG_NAME_MAX];
  const int n = sys_getenv_copy("VLAN_CFG", name, sizeof name);
  if (n <= 0 || static_cast<size_t>(n) >= sizeof name) {
    std::snprintf(name, sizeof name, "%s", "ffs:/etc/vlan.cnf");
  }
  return name;
}

int hwu_vlan_read_file(const char* name, hwu_image_data* buffer) {
  osPrintf("Reading in VLAN configuration file\n");
  const char* source = nullptr;
  const uint32_t method = hwu_get_retrieval_method(0, &source);
  if (method == HWU_METHOD_NONE) {
    logMsg("Invalid VLAN configuration retrieval method\n");
    return 0;
  }
  if (hwu_retrieve_image(method, buffer, name) == 0) {
    osPrintf("Warning: failed to retrieve/read file\n");
    return 0;
  }
  return 1;
}

int hwu_vlan_parse_file(const hwu_image_data* buffer) {
  if (buffer == nullptr || buffer->data == nullptr) {
    return 0;
  }
  g_fileParse = true;
  g_lineNumber = 0; // each file counts its own lines
  const auto* text = reinterpret_cast<const char*>(buffer->data);
  const size_t size = buffer->size;
  size_t start = 0;
  for (size_t i = 0; i <= size; ++i) {
    const bool end = i == size || text[i] == '\0';
    if (end || text[i] == '\n') {
      ++g_lineNumber;
      // a last line without its line end runs too
      if (i > start || !end) {
        run_line(text + start, i - start);
      }
      start = i + 1;
    }
    if (end) {
      break;
    }
  }
  g_fileParse = false;
  return 1;
}

void hwu_vlan_free_configdata(hwu_image_data* buffer) {
  if (buffer == nullptr) {
    return;
  }
  hwu_free(buffer->data);
  buffer->data = nullptr;
  buffer->end = nullptr;
  buffer->size = 0;
}

void vlan_cmd_power_on() {
  g_fileParse = false;
  g_lineNumber = 0;
}
