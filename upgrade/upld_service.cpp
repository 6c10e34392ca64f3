// The upload service on TCP port 7400: an uploading tool logs in, asks for
// the model and the running version, has an application image fetched
// from a TFTP server while it follows the progress, and reboots the
// module. One connection at a time, a table of eight state routines, a
// watchdog task for every line awaited.
#include "upgrade_internal.h"

#include "app/app.h"
#include "mvx.h"
#include "mvx_spy.h"
#include "os/console.h"
#include "os/kernel.h"
#include "os/shell.h"
#include "os/telnet.h"
#include "storage/env.h"
#include "storage/settings_keys.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <initializer_list>

uint32_t UpldCurrState;

namespace {

constexpr uint16_t kPort = 7400;
constexpr int kLineLen = 128; // 127 characters and a NUL
constexpr int kWatchdogSeconds = 30;
constexpr int kLoginAttempts = 3;
// A wrong login is answered late, so guessing costs time.
constexpr int kLoginDelaySeconds = 2;
constexpr int kRestartSeconds = 5;
constexpr const char* kDefaultUser = "tv";
constexpr const char* kDefaultPassword = "trumbelix";

enum UpldStateNumber {
  UPLD_IDLE,
  UPLD_WAIT_CONNECT,
  UPLD_CHECK_LOGIN,
  UPLD_REQ_MODEL,
  UPLD_REQ_PGMVER,
  UPLD_UPGRADING,
  UPLD_PGM_RESET,
  UPLD_CONNECTION_CLOSE,
  UPLD_STATES
};

uint32_t g_spy;
int g_listen = -1;
int g_client = -1;

void traceState(const char* name) { Xspy(g_spy, EVENT, "UPLD: #################### %s()", name); }

// A prompt or reply to the client: false when it did not all go out.
bool say(const char* text) {
  const auto n = static_cast<int>(std::strlen(text));
  return g_client >= 0 && net::write(g_client, text, static_cast<size_t>(n)) == n;
}

// The old client gets a line end before its connection closes; only the
// dialogue closes it.
void dropClient() {
  if (g_client >= 0) {
    say("\n");
    net::close(g_client);
    g_client = -1;
  }
}

// A line that starts with the command's text is the command.
bool isCommand(const char* line, const char* command) {
  return std::strncmp(line, command, std::strlen(command)) == 0;
}

int watchdogEntry(os_arg_t, os_arg_t, os_arg_t, os_arg_t, os_arg_t, os_arg_t, os_arg_t, os_arg_t, os_arg_t,
                  os_arg_t) {
  taskDelay(kWatchdogSeconds * sysClkRateGet());
  // Shut down, not closed: the blocked read returns and the dialogue
  // closes the connection itself, once.
  if (g_client >= 0) {
    net::write(g_client, "\n", 1);
    net::shutdown(g_client, NET_SHUT_RDWR);
  }
  return 0;
}

// One line from the client into buffer (kLineLen bytes); a secret line is
// never traced. The length, or -1 when the connection closed or failed.
int readLine(char* buffer, bool secret) {
  std::memset(buffer, 0, kLineLen);
  const int watchdog = taskSpawn("wait_response", 1, 0, 8000, watchdogEntry);
  if (watchdog == ERROR) {
    osPrintf("[TASKMSG]UPLD: Can not create wait_response task.\n");
  }
  int n = 0;
  for (;;) {
    char c = 0;
    if (net::read(g_client, &c, 1) <= 0) {
      osPrintf("error in read from fd\n");
      if (watchdog != ERROR) {
        taskDelete(watchdog);
      }
      return -1;
    }
    if (c == '\n' || c == '\r' || c == '\0') {
      if (n > 0) {
        break;
      }
    } else if (c >= 0x20 && c <= 0x7E && n < kLineLen - 1) {
      buffer[n++] = c; // the rest of a longer line is dropped
    }
  }
  if (watchdog != ERROR) {
    taskDelete(watchdog); // a watchdog that has fired is gone already
  }
  if (secret) {
    Xspy(g_spy, EVENT, "UPLD: Received String[**] = '********'");
  } else {
    Xspy(g_spy, EVENT, "UPLD: Received String[%02d] = '%s'", n, buffer);
  }
  return n;
}

// Equal texts of at most kLineLen - 1 characters, in a time that tells
// nothing of where they differ.
bool sameText(const char* a, const char* b) {
  unsigned diff = 0;
  bool aEnded = false;
  bool bEnded = false;
  for (int i = 0; i < kLineLen; ++i) {
    const auto x = static_cast<unsigned char>(aEnded ? 0 : a[i]);
    const auto y = static_cast<unsigned char>(bEnded ? 0 : b[i]);
    aEnded = aEnded || x == 0;
    bEnded = bEnded || y == 0;
    diff |= x ^ y;
  }
  return diff == 0;
}

bool loginOk(const char* user, const char* password) {
  char wantUser[kLineLen];
  const int n = sys_getenv_copy(KEY_UPLD_USER, wantUser, sizeof wantUser);
  if (n < 0 || n >= kLineLen) {
    std::snprintf(wantUser, sizeof wantUser, "%s", kDefaultUser);
  }
  char stored[OS_TELNET_HASH_LEN];
  const int s = sys_getenv_copy(KEY_UPLD_PASS, stored, sizeof stored);
  const bool passOk = s >= 0 ? telnetPasswordCheck(password, stored) == TRUE : sameText(password, kDefaultPassword);
  const bool userOk = sameText(user, wantUser);
  std::memset(stored, 0, sizeof stored);
  return userOk && passOk;
}

// The running application's version and date.
void runningVersion(int* version, char* date, size_t size) {
  char index[8];
  const bool first = sys_getenv_copy(KEY_IMAGE_INDEX, index, sizeof index) >= 0 && std::strcmp(index, "1") == 0;
  char text[16];
  *version = 0;
  if (sys_getenv_copy(first ? KEY_IMAGE1_VER : KEY_IMAGE2_VER, text, sizeof text) >= 0) {
    for (const char* p = text; *p >= '0' && *p <= '9' && *version < 100000; ++p) {
      *version = *version * 10 + (*p - '0');
    }
  }
  if (sys_getenv_copy(first ? KEY_IMAGE1_DATE : KEY_IMAGE2_DATE, date, size) < 0) {
    date[0] = '\0';
  }
}

bool sameIgnoringCase(const char* a, const char* b) {
  for (; *a != '\0' && *b != '\0'; ++a, ++b) {
    const auto x = static_cast<unsigned char>(*a);
    const auto y = static_cast<unsigned char>(*b);
    if ((x >= 'A' && x <= 'Z' ? x + 32 : x) != (y >= 'A' && y <= 'Z' ? y + 32 : y)) {
      return false;
    }
  }
  return *a == *b;
}

// The "PgmTran" line: [command] [-i|-a] server [get|put] source [destination].
int transfer(const char* line) {
  osPrintf("UPLD_upgrading = %s\n", line);
  char copy[kLineLen];
  std::snprintf(copy, sizeof copy, "%s", line);
  const char* words[6] = {};
  int count = 0;
  for (char* p = copy; *p != '\0' && count < 6;) {
    while (*p == ' ') {
      *p++ = '\0';
    }
    if (*p == '\0') {
      break;
    }
    words[count++] = p;
    while (*p != '\0' && *p != ' ') {
      ++p;
    }
  }
  int at = 1;
  const char* mode = "binary";
  if (at < count && (std::strstr(words[at], "-i") != nullptr || std::strstr(words[at], "-a") != nullptr)) {
    mode = std::strstr(words[at], "-i") != nullptr ? "binary" : "ascii";
    ++at;
  }
  const char* server = at < count ? words[at++] : "";
  const char* direction = "get";
  if (at < count && (std::strstr(words[at], "get") != nullptr || std::strstr(words[at], "put") != nullptr)) {
    direction = std::strstr(words[at], "get") != nullptr ? "get" : "put";
    ++at;
  }
  const char* source = at < count ? words[at++] : "";
  const char* dest = at < count ? words[at] : "";
  Xspy(g_spy, EVENT, "UPLD: Upgrade Parameters");
  Xspy(g_spy, EVENT, "UPLD: --------------------------------");
  Xspy(g_spy, EVENT, "UPLD: TRANSFER MODE : %s", mode);
  Xspy(g_spy, EVENT, "UPLD: SERVER ADDRESS: %s", server);
  Xspy(g_spy, EVENT, "UPLD: DIRECTION     : %s", direction);
  Xspy(g_spy, EVENT, "UPLD: SOURCE FILE   : %s", source);
  Xspy(g_spy, EVENT, "UPLD: DEST FILE     : %s", dest);
  Xspy(g_spy, EVENT, "UPLD: --------------------------------");
  if (!say("125 Transfer Starting\n\r")) {
    return UPLD_WAIT_CONNECT;
  }
  const char* file = sameIgnoringCase(source, "QVP6071S.gz") ? "QVP6093B.gz" : source;
  if (upgrade_busy_claim() == 0) {
    return UPLD_PGM_RESET; // another upgrade runs: no result line
  }
  upgrade_image_name_set(file); // the keys name the file written
  const int written = upgrade_by_tftp(UPGRADE_TYPE_IMAGE, server, file, 0, 1);
  upgrade_image_name_set(nullptr);
  const bool said = say(written == 1 ? "250 Transfer Completed\n\r" : "500 Transfer Fail\n\r");
  upgrade_busy_release();
  return said ? UPLD_PGM_RESET : UPLD_WAIT_CONNECT;
}

int restartEntry(os_arg_t, os_arg_t, os_arg_t, os_arg_t, os_arg_t, os_arg_t, os_arg_t, os_arg_t, os_arg_t,
                 os_arg_t) {
  restart_upld();
  return 0;
}

void UPLD_task(uint32_t /*argument*/);

} // namespace

// ---- the state routines ----------------------------------------------------------------

int UPLD_idle() {
  traceState("UPLD_idle");
  if (g_listen >= 0) {
    net::close(g_listen);
    g_listen = -1;
  }
  dropClient();
  upldSocketInit();
  return UPLD_WAIT_CONNECT;
}

int UPLD_waitConnect() {
  traceState("UPLD_waitConnect");
  dropClient();
  net::sockaddr_in from{};
  int length = sizeof from;
  const int fd = net::accept(g_listen, reinterpret_cast<net::sockaddr*>(&from), &length);
  if (fd < 0) {
    Xspy(g_spy, MINOR, "UPLD: accept failed");
    return UPLD_IDLE;
  }
  g_client = fd;
  return UPLD_CHECK_LOGIN;
}

int UPLD_checkLogin() {
  traceState("UPLD_checkLogin");
  char user[kLineLen];
  char password[kLineLen];
  for (int attempt = 0; attempt < kLoginAttempts; ++attempt) {
    if (!say("\n\rUser:") || readLine(user, false) < 0 || !say("\n\rPassword:")) {
      return UPLD_WAIT_CONNECT;
    }
    const bool got = readLine(password, true) >= 0;
    const bool ok = got && loginOk(user, password);
    std::memset(password, 0, sizeof password);
    if (!got) {
      return UPLD_WAIT_CONNECT;
    }
    if (ok) {
      return say("230 Logged in.\n\r") ? UPLD_REQ_MODEL : UPLD_WAIT_CONNECT;
    }
    taskDelay(kLoginDelaySeconds * sysClkRateGet());
    if (!say("420 Login incorrect.\n\r")) {
      return UPLD_WAIT_CONNECT;
    }
  }
  say("530 Login failed.\n\r");
  return UPLD_WAIT_CONNECT;
}

int UPLD_reqModel() {
  traceState("UPLD_reqModel");
  char line[kLineLen];
  if (readLine(line, false) < 0 || !isCommand(line, "Model")) {
    return UPLD_WAIT_CONNECT;
  }
  return say("215 QVP7042D \n\r") ? UPLD_REQ_PGMVER : UPLD_WAIT_CONNECT;
}

int UPLD_reqPgmver() {
  traceState("UPLD_reqPgmver");
  char line[kLineLen];
  if (readLine(line, false) < 0 || !isCommand(line, "PgmVer")) {
    return UPLD_WAIT_CONNECT;
  }
  int version = 0;
  char date[32];
  runningVersion(&version, date, sizeof date);
  char reply[80];
  std::snprintf(reply, sizeof reply, "211 V%02d.%02d [%s] \n\r", version / 100, version % 100, date);
  return say(reply) ? UPLD_UPGRADING : UPLD_WAIT_CONNECT;
}

int UPLD_upgrading() {
  traceState("UPLD_upgrading");
  char line[kLineLen];
  if (readLine(line, false) < 0 || !isCommand(line, "PgmTran")) {
    return UPLD_WAIT_CONNECT;
  }
  return transfer(line);
}

int UPLD_pgmReset() {
  traceState("UPLD_pgmReset");
  char line[kLineLen];
  if (readLine(line, false) < 0 || !isCommand(line, "PgmReset")) {
    return UPLD_WAIT_CONNECT;
  }
  // An upgrade that still writes the flash (one that refused the transfer)
  // finishes first; the busy word then stays ours up to the reset.
  if (upgrade_busy_claim() == 0) {
    Xspy(g_spy, EVENT, "UPLD: waiting for the running upgrade");
    while (upgrade_busy_claim() == 0) {
      taskDelay(sysClkRateGet());
    }
  }
  if (!say("200 Command Okay.\n\r")) {
    upgrade_busy_release();
    return UPLD_WAIT_CONNECT;
  }
  reset_reason("Auto Uploader");
}

int UPLD_connectionClose() {
  traceState("UPLD_connectionClose");
  char line[kLineLen];
  if (readLine(line, false) >= 0 && isCommand(line, "Quit")) {
    say("221 Logged Out.\n\r");
  }
  return UPLD_WAIT_CONNECT;
}

namespace {

using UpldState = int (*)();
constexpr UpldState Fsm[UPLD_STATES] = {UPLD_idle,       UPLD_waitConnect, UPLD_checkLogin, UPLD_reqModel,
                                        UPLD_reqPgmver, UPLD_upgrading,   UPLD_pgmReset,   UPLD_connectionClose};

void UPLD_task(uint32_t /*argument*/) {
  for (;;) {
    int state = UPLD_IDLE;
    for (;;) {
      UpldCurrState = static_cast<uint32_t>(state);
      state = Fsm[state]();
      if (state <= UPLD_IDLE || state >= UPLD_STATES) {
        Xspy(g_spy, EVENT, "UPLD: Going Idle");
        break;
      }
    }
  }
}

} // namespace

// ---- the listening socket -------------------------------------------------------------

int openTcpRecvSocket(uint32_t address, int* socket) {
  const int fd = net::socket(NET_AF_INET, NET_SOCK_STREAM, 0);
  if (fd < 0) {
    Xspy(g_spy, MINOR, "UPLD: socket (openTcpRecvSocket) FAILED");
    return -1;
  }
  // A connection this side closed keeps the port in its time-wait; the
  // service must still listen again at once.
  const int one = 1;
  net::setsockopt(fd, NET_SOL_SOCKET, NET_SO_REUSEADDR, reinterpret_cast<const char*>(&one), sizeof one);
  net::sockaddr_in local{};
  local.sin_family = NET_AF_INET;
  local.sin_port = NET_HTONS(kPort);
  local.sin_addr.s_addr = address;
  if (net::bind(fd, reinterpret_cast<const net::sockaddr*>(&local), sizeof local) != 0) {
    Xspy(g_spy, MINOR, "UPLD: bind (openTcpRecvSocket) Error: %d", errno);
    net::close(fd);
    return -1;
  }
  if (net::listen(fd, 1) != 0) {
    Xspy(g_spy, MINOR, "UPLD: listen (openTcpRecvSocket) Error: %d", errno);
    net::close(fd);
    return -1;
  }
  *socket = fd;
  return 0;
}

int upldSocketInit() {
  if (openTcpRecvSocket(NET_INADDR_ANY, &g_listen) == 0) {
    return 0;
  }
  Xspy(g_spy, MINOR, "UPLD: SOCKET ERROR - REINIT TASK");
  restart_upld_task();
  dropClient();
  XtDelete(0); // frees the slot of "UPLT" for the one restart_upld makes
  return -1;
}

// ---- the service's entry points -------------------------------------------------------

int autoUpload_init(int level) {
  uint32_t running = 0;
  if (XtIdentify("UPLT", &running) == MVX_OK) {
    osPrintf("UPLD: the upload service runs already\n");
    return 1;
  }
  g_spy = ql_spy_table_add_entry("UPLD", static_cast<uint32_t>(level), 0);
  XtAttr task{};
  std::memcpy(task.name, "UPLT", 5);
  task.priority = 25;
  task.stackSize = 16384;
  uint32_t tid = 0;
  if (XtCreate(&task, UPLD_task, 0, &tid) != MVX_OK) {
    Xspy(g_spy, MINOR, "UPLD: Error creating UPLD Task");
    return 0;
  }
  osPrintf("[BOOTMSG] UPLD: AutoUploaer Enabled and Initialized\n");
  return 1;
}

void restart_upld() {
  taskDelay(kRestartSeconds * sysClkRateGet());
  autoUpload_init(0);
}

void restart_upld_task() {
  if (taskSpawn("restart_upld", 1, 0, 8000, restartEntry) == ERROR) {
    osPrintf("[TASKMSG]UPLD: Can not create restart_upld task.\n");
  }
}

void UPLD_upgrading_status(int percent) {
  char line[40];
  std::snprintf(line, sizeof line, "110 Progress: %d%%\n\r", percent & 0xFF);
  say(line);
}

uint32_t get_current_upld_status() { return UpldCurrState; }

int getString_from_client(char* buffer) { return buffer != nullptr ? readLine(buffer, false) : -1; }

// Only the stored form of the password reaches the settings.
int UPLD_setLogin(const char* user, const char* password) {
  const auto printable = [](const char* text, char low) {
    const size_t n = text != nullptr ? std::strlen(text) : 0;
    for (size_t i = 0; i < n; ++i) {
      if (text[i] < low || text[i] > 0x7E) {
        return false;
      }
    }
    return n > 0 && n < kLineLen;
  };
  if (!printable(user, 0x21) || !printable(password, 0x20)) {
    osPrintf("UPLD_setLogin: \"user\" (1-%d characters, no blank), \"password\" (1-%d characters)\n", kLineLen - 1,
             kLineLen - 1);
    return -1;
  }
  char hash[OS_TELNET_HASH_LEN] = {};
  char old[OS_TELNET_HASH_LEN] = {};
  const int oldLength = sys_getenv_copy(KEY_UPLD_PASS, old, sizeof old);
  bool written = telnetPasswordHash(password, nullptr, 0, hash, sizeof hash) == OK && sys_setenv(KEY_UPLD_PASS, hash) == 0;
  // A failed write keeps the old login whole.
  if (written && sys_setenv(KEY_UPLD_USER, user) != 0) {
    written = false;
    if (oldLength < 0) {
      sys_unsetenv(KEY_UPLD_PASS);
    } else {
      sys_setenv(KEY_UPLD_PASS, old);
    }
  }
  if (!written) {
    osPrintf("UPLD_setLogin: settings not written, the old login stays\n");
    return -1;
  }
  return 0;
}

void upld_shell_register() {
  osShellAdd<&autoUpload_init>("autoUpload_init", "autoUpload_init level: the upload service on port 7400");
  osShellAdd<&restart_upld>("restart_upld");
  osShellAdd<&get_current_upld_status>("get_current_upld_status");
  osShellAdd<&UPLD_setLogin>("UPLD_setLogin", "UPLD_setLogin \"user\", \"password\": the upload service's login");
}

void upld_power_on() {
  // descriptors of an earlier kernel run in this process would keep the port
  for (int* fd : {&g_listen, &g_client}) {
    if (*fd >= 0) {
      net::close(*fd);
    }
    *fd = -1;
  }
  g_spy = 0;
  UpldCurrState = 0;
}
