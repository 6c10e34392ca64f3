// Factory and laboratory tools an operator calls by name from the target
// shell: the flash dump over FTP, the flash write-and-verify test of the
// settings sections, the automatic call generator and ring answerer, a
// main-queue stress and a printer of random key material. Nothing in the
// running system calls them.
#pragma once

#include <cstdint>

// ---- flash dump and memory test ------------------------------------------------------

// The first megabytes MB of the flash (at most the whole flash) to file on
// an FTP server, the bytes of each 16-bit word swapped. 1 when one of the
// first four arguments is missing (after a usage line), 2 when a buffer
// cannot be had, 5 on a write error (the connections closed), else 0.
int Fread(const char* file, const char* server, const char* login, const char* password,
          int megabytes);
// n times for "ENV", then n times for "FFS", under the flash lock for each
// round: erase, write the section's content back, compare. 0, 1 no memory,
// 3 write (or erase) error, 4 verify error; after an error the section's
// content is written back before the test ends.
int qvp_memory_test(int n);

// ---- call generator and ring answerer ------------------------------------------------

extern uint32_t test_start;
extern uint32_t qvp_call_test_mode; // 0 module to module, else module to test device
extern uint32_t qvp_call_setup_time; // ms
extern uint32_t qvp_call_comm_time;
extern uint32_t qvp_call_idle_time;
inline constexpr uint32_t AUTO_CALL_DIGITS = 9;
extern char auto_call_number[AUTO_CALL_DIGITS + 1];
extern int test_taskid;
extern uint32_t tx_call_try_count; // signal count
extern uint32_t call_try_count;    // RTP count
extern uint32_t rtp_call_show;

// command 1 the memory test, 2 start (start non-zero) or stop the call
// generator, 3 the client's upgrade hook and a restart a second later.
// 0, or -1 when a start is refused.
int qvp_autotest(int command, int start, const char* number, int mode, int setup, int comm,
                 int idle);
int qvp_call_start(const char* number, int mode, int setup, int comm, int idle);
void qvp_test_start(uint32_t value);
// Body of "CALLTS": the number's digits as digit events, then the set-up
// and talk times, one try counted, until test_start is cleared.
void qvp_autocall_test();

void clear_tx_call();
void set_tx_call(uint32_t n);
void clear_total_call();
void set_total_call(uint32_t n);
void increse_tx_call(int print);
void show_tx_call();
void show_total_call();
int autocall_ready();

extern uint32_t lcs_start_flag;
extern uint32_t lcs_response_key; // the key to send; 0 none
extern uint32_t lcs_response_time; // ms
extern uint32_t lcs_qid;
extern uint32_t lcs_tid;
int lcs_ready(int start, uint32_t key, uint32_t time);
// A ring (value 1) for the answerer while it is on: 1 posted (or the
// answerer is off), 0 refused.
int lcs_send_message(uint32_t value);
void lcs_task(uint32_t unused);
void lcs_event_handler(uint32_t bits);

// ---- stress and key material ---------------------------------------------------------

int qvp_msg_test(int kind, int count);
// Key material from the operating system's random source.
int gen_master_key();

// Registers the tools in the target shell.
void prod_test_shell_register();

void prod_flash_power_on();
void prod_call_power_on();
