// The production tests' dispatcher, the main-queue and settings stress, the
// key-material printer, and the tools' names in the target shell.
#include "prod_test.h"

#include "app/app.h"
#include "callserver/callserver.h"
#include "os/console.h"
#include "os/kernel.h"
#include "os/random.h"
#include "os/shell.h"
#include "storage/env.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

constexpr int MEMORY_TEST_ROUNDS = 10;
constexpr int KEY_LINES = 128;
// SRTP with AES-128 takes a 16-byte master key and a 14-byte master salt, which is why the two
// line widths differ.
constexpr int MASTER_KEY_BYTES = 16;
constexpr int SALT_BYTES = 14;

// One line of key values: "{0x..., ..., 0x...},".
void print_key_line(const uint8_t* bytes, int n) {
  // A value takes at most 6 characters with its comma and space, so 16 of them with the braces and
  // the line end need 99 bytes of these 136. A longer line needs a larger buffer.
  char line[8 * MASTER_KEY_BYTES + 8];
  size_t at = 0;
  line[at++] = '{';
  for (int i = 0; i < n; ++i) {
    at += static_cast<size_t>(std::snprintf(line + at, sizeof line - at, i + 1 < n ? "0x%2x, " : "0x%2x",
                                            static_cast<unsigned>(bytes[i])));
  }
  std::snprintf(line + at, sizeof line - at, "},\n");
  osPrintf("%s", line);
}

void print_key_block(const uint8_t* bytes, int perLine) {
  for (int l = 0; l < KEY_LINES; ++l) {
    // Line l starts at byte l * perLine, so bytes must hold KEY_LINES * perLine. For the salt, the
    // last line starts at 127 * 14 = 1778 and ends with byte 1791 of 1792.
    print_key_line(bytes + l * perLine, perLine);
  }
}

} // namespace

int qvp_autotest(int command, int start, const char* number, int mode, int setup, int comm,
                 int idle) {
  switch (command) {
  case 1: {
    // The outcome reaches the operator only as console text; the command returns 0 even after a
    // failed test.
    const int r = qvp_memory_test(MEMORY_TEST_ROUNDS);
    if (r == 0) {
      osPrintf("Memory Test Success...\n\n");
    } else {
      osPrintf("Memory Test Error(r=%d)...\n\n", r);
    }
    return 0;
  }
  case 2:
    if (start != 0) {
      return qvp_call_start(number, mode, setup, comm, idle);
    }
    qvp_test_start(0);
    return 0;
  case 3:
    kp_fn_upgrade(0);
    taskDelay(sysClkRateGet());
    reset_reason("Auto Call Test");
  default:
    osPrintf("qvp_autotest: 1 memory test, 2 call test (start, \"number\", mode, setup, comm, "
             "idle), 3 upgrade hook and restart\n");
    return 0;
  }
}

// The rounds follow each other without a delay, and what the calls return is not looked at. A
// count of 0 or less does nothing, and the result is 0 for any kind.
int qvp_msg_test(int kind, int count) {
  for (int i = 0; i < count; ++i) {
    switch (kind) {
    case 3:
    case 6:
    case 7:
      cm_send_to_dsp_message();
      break;
    case 4:
      sys_setenv("IMAGE_INDEX", "1");
      break;
    case 5:
      // Down goes before up for the same key value, so each round is a complete press and no round
      // leaves the key held.
      cm_send_to_uiu_message(UIU_EVENT_KEY_DOWN, 5, 0);
      cm_send_to_uiu_message(UIU_EVENT_KEY_UP, 5, 10);
      break;
    default: // 1 an empty loop, 2 and others nothing
      break;
    }
  }
  return 0;
}

int gen_master_key() {
  // The two arrays put 2048 + 1792 = 3840 bytes on the stack of the calling task, which needs that
  // much room besides the print buffer.
  uint8_t master[KEY_LINES * MASTER_KEY_BYTES];
  uint8_t salt[KEY_LINES * SALT_BYTES];
  // Both arrays are filled before anything is printed, so a failure of either request shows no key
  // values at all.
  if (osRandomBytes(master, sizeof master) != 0 || osRandomBytes(salt, sizeof salt) != 0) {
    osPrintf("gen_master_key: the random source failed: %s\n", std::strerror(errno));
    return -1;
  }
  osPrintf("\n====== SRTP master key value ======\n");
  osPrintf("master key = \n");
  print_key_block(master, MASTER_KEY_BYTES);
  osPrintf("\nsalt key = \n");
  print_key_block(salt, SALT_BYTES);
  std::memset(master, 0, sizeof master);
  std::memset(salt, 0, sizeof salt);
  return 0;
}

// The string is the name typed in the shell and the template argument is the function called. A
// new tool needs its line here as well as its declaration.
void prod_test_shell_register() {
  osShellAdd<Fread>("Fread", "\"file\", \"server\", \"login\", \"password\", MB: flash dump by FTP");
  osShellAdd<qvp_autotest>("qvp_autotest",
                           "command, start, \"number\", mode, setup, comm, idle: production tests");
  osShellAdd<qvp_memory_test>("qvp_memory_test", "n: rewrite and verify ENV and FFS n times");
  osShellAdd<qvp_test_start>("qvp_test_start", "0 stops the call generator");
  osShellAdd<clear_tx_call>("clear_tx_call");
  osShellAdd<set_tx_call>("set_tx_call");
  osShellAdd<clear_total_call>("clear_total_call");
  osShellAdd<set_total_call>("set_total_call");
  osShellAdd<increse_tx_call>("increse_tx_call");
  osShellAdd<show_tx_call>("show_tx_call");
  osShellAdd<show_total_call>("show_total_call");
  osShellAdd<autocall_ready>("autocall_ready");
  osShellAdd<lcs_ready>("lcs_ready", "start, key, ms: the automatic ring answerer");
  osShellAdd<lcs_send_message>("lcs_send_message", "1: a ring for the answerer");
  osShellAdd<qvp_msg_test>("qvp_msg_test", "kind, count: main-queue and settings stress");
  osShellAdd<gen_master_key>("gen_master_key", "random key material");
}
