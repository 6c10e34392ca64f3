// The outside of the chip models: what a person, a test or another
// platform area does to the board (keys, hook switch, cables, boot keys)
// and what it watches (LEDs, pins, serial-port transfers). Used by the
// control socket, the network drivers and in-process tests; firmware code
// does not include this header.
//
// Callable from any thread. Nothing here runs firmware code: state changes
// are seen by the firmware at its next scan or through an interrupt.
#pragma once

#include "os/os_types.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// ---- Keys ------------------------------------------------------------------

inline constexpr int CHIP_KEY_ROWS = 8;
inline constexpr int CHIP_KEY_COLS = 8;
// Key id of a matrix position, as the key caps are numbered.
inline constexpr int chipKeyId(int row, int col) { return 0x40 + row + 8 * col; }

// Holds (1) or lets go (0) the key at a matrix position; -1 outside 0-7.
int chipKeySet(int row, int col, int held);
int chipKeyHeld(int row, int col);
void chipKeyReleaseAll();
// Presses a key now and lets it go after ms of module time (an interrupt
// does both, so the timing follows the emulated clock). -1 for a bad
// position or ms outside 1-60000, or when the chip is not started.
int chipKeyTap(int row, int col, unsigned ms);
// Parses a key id (64-127, decimal or 0x hexadecimal) into its position;
// false for anything else.
bool chipKeyParse(const std::string& text, int* row, int* col);
// Parses a comma-separated list of key ids; false (and *bad the first bad
// item) when one is not a key id. An empty text is an empty list.
bool chipKeyListParse(const std::string& text, std::vector<int>* ids, std::string* bad);

// ---- Hook switch (GPIO 0) ------------------------------------------------------

// 1 handset on the hook (pin reads 1), 0 lifted (pin reads 0).
void chipHookSet(int onHook);
int chipHookGet();

// ---- Cables ------------------------------------------------------------------

inline constexpr int CHIP_PORT_LAN = 0;
inline constexpr int CHIP_PORT_PC = 1;

// Called on the thread that changed the cable (a host thread): the network
// drivers register one to learn cable state, and must only change their own
// state and raise interrupts (osIntRaise) from it.
using ChipCableHook = void (*)(int port, int plugged);
void chipCableHookAdd(ChipCableHook hook);
void chipCableHookRemove(ChipCableHook hook);
// 1 plugged, 0 pulled. At start a port's cable is plugged when its wire
// option (--lan-wire, --pc-wire) names an interface.
int chipCablePlugged(int port);
// Plugs or pulls; the hooks run when the state changes. -1 for a bad port.
int chipCableSet(int port, int plugged);

// ---- LEDs and pins ------------------------------------------------------------

inline constexpr int CHIP_LEDS = 64;
// 1 lit, 0 dark; -1 outside 0-63. LEDs 52-63 are lit while their GPIO pin
// is a GPIO output driven low.
int chipLedLit(int led);
// The GPIO pin of LED 52 + i.
int chipLedPin(int led);

struct ChipPinInfo {
  int gpio;   // 1 GPIO function
  int input;  // 1 input, 0 output
  int level;  // the pin's level
};
// -1 outside 0-51.
int chipPinInfo(int pin, ChipPinInfo* info);

// Called after every firmware write of a GPIO output (pin, level) and every
// LED change (led, lit), in the writer's context (task or interrupt level);
// must not block. An empty function removes the observer.
void chipGpioObserve(std::function<void(int pin, int level)> observer);
void chipLedObserve(std::function<void(int led, int lit)> observer);

// Reset-line state (1 out of reset); -1 outside 0-31.
int chipResetLine(int line);
// Bitmap of the pin-multiplex groups that are on.
uint32_t chipPinmuxGroups();

// ---- Watchdogs -----------------------------------------------------------------

// The board's external watchdog resets the board when pin 51 keeps its level
// this long once it has started changing.
inline constexpr unsigned CHIP_EXT_WDT_TIMEOUT_MS = 1600;

// ---- Serial-port controller -------------------------------------------------------

struct ChipSspRecord {
  bool lcd;               // a display-controller send
  uint32_t settings[4];
  uint32_t flag;
  std::vector<uint8_t> written;
  uint32_t readLen;
  uint32_t value;         // display value
  int status;             // status given to the callback
};
// Transfers since the last take, oldest first (at most 256 are kept).
std::vector<ChipSspRecord> chipSspTake();
// The next `refuse` transfers are refused; after those, the next `fail`
// ones complete with a failure status (1).
void chipSspFail(unsigned refuse, unsigned fail);
// Bytes that the following reads return, in order (0xFF when none is left).
void chipSspQueueRead(const std::vector<uint8_t>& bytes);

// ---- Control socket and state files ---------------------------------------------

// The control socket: a Unix socket at path, one command per line, served by
// a host thread. tnetv1050_init opens it from the --control option; tests
// may open one themselves. Files kept next to it: path + ".bootkeys" (keys
// to hold at the next start, read and removed by that start) and
// path + ".reset" (the cause of the last reset, written before the process
// ends with the reset exit code).
int chipControlStart(const std::string& path);
void chipControlStop();

// Runs one control command line and gives the reply line (without its end);
// the control socket serves every line through this.
std::string chipControlCommand(const std::string& line);

// Keys held from power-on (ids); tnetv1050_init holds the keys of the
// --boot-keys option and of the state file. Held boot keys are let go when
// the key controller takes the matrix (ti_kpad_hal_init).
std::vector<int> chipBootKeys();
