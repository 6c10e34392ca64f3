// The event message of the main queue "MAIQ": a class, an event id and 88
// bytes of data whose layout the class and event choose. The queue carries
// only the address of a message; the message itself is a slot of its
// sender's static ring.
#pragma once

#include <cstdint>

// Classes (the dispatcher looks at the low byte).
inline constexpr uint32_t EVENT_UIU = 0;
inline constexpr uint32_t EVENT_DSP = 1;
inline constexpr uint32_t EVENT_RTP = 2;
inline constexpr uint32_t EVENT_RTCP = 3;
inline constexpr uint32_t EVENT_LCD = 4;
inline constexpr uint32_t EVENT_LED = 5;
inline constexpr uint32_t EVENT_NETWORK = 7;

// Key and hook events (class EVENT_UIU).
inline constexpr uint32_t UIU_EVENT_KEY_DOWN = 0;
inline constexpr uint32_t UIU_EVENT_KEY_UP = 1;
inline constexpr uint32_t UIU_EVENT_HOOK_OFF = 2;
inline constexpr uint32_t UIU_EVENT_HOOK_ON = 3;
inline constexpr uint32_t UIU_EVENT_SHORT_KEY_TIMEOUT = 4;
inline constexpr uint32_t UIU_EVENT_LONG_KEY_TIMEOUT = 5;
inline constexpr uint32_t UIU_EVENT_CONTINUE_TIMEOUT = 6;
inline constexpr uint32_t UIU_EVENT_SAME_KEY_TIMEOUT = 7;
inline constexpr uint32_t UIU_EVENT_MIN_KEY_TIMEOUT = 8;
inline constexpr uint32_t UIU_EVENT_KEY_REST_TIMEOUT = 9;

// Network events (class EVENT_NETWORK).
inline constexpr uint32_t NETWORK_EVENT_LINK = 0;
inline constexpr uint32_t NETWORK_EVENT_PPPOE = 2;
inline constexpr uint32_t NETWORK_EVENT_IP_CONFLICT = 3;
inline constexpr uint32_t NETWORK_EVENT_MAC_CONFLICT = 4;
inline constexpr uint32_t NETWORK_EVENT_IP_CHANGED = 5;
inline constexpr uint32_t NETWORK_EVENT_IP_CONFLICT_RELEASE = 6;

// Link event data: ports and states.
inline constexpr uint8_t LINK_PORT_WAN = 0;
inline constexpr uint8_t LINK_PORT_PC = 1;
inline constexpr uint8_t LINK_STATE_UP = 0;
inline constexpr uint8_t LINK_STATE_DOWN = 1;

inline constexpr uint32_t CM_DATA_BYTES = 88;
// A MAC text of a conflict event: at most 87 characters and a NUL.
inline constexpr uint32_t CM_TEXT_MAX = CM_DATA_BYTES - 1;

struct cm_uiu_data {
  uint8_t key;
  uint32_t duration; // the press duration of a release, else 0
};

struct cm_led_data {
  uint32_t led;
  uint8_t colour;
  uint8_t action; // 0 off, 1-6 flicker at that rate, 7 on
};

struct cm_link_data {
  uint8_t port;
  uint8_t state;
};

struct cm_rtcp_data {
  uint32_t a;
  uint16_t b;
  uint16_t c;
  uint8_t d;
};

struct cm_message {
  uint32_t msg_class;
  uint32_t event;
  union {
    uint8_t raw[CM_DATA_BYTES];
    cm_uiu_data uiu;
    cm_led_data led;
    cm_link_data link;
    char text[CM_DATA_BYTES]; // conflict events: NUL-terminated MAC text
    uint8_t reason;           // NETWORK_EVENT_PPPOE: 0 link failure, 1 authentication failure
    cm_rtcp_data rtcp;
  } data;
};
static_assert(sizeof(cm_message) == 96, "the main queue's message is 96 bytes");

// A key timer of the main task: the message its expiry posts, its handle
// and whether it runs.
struct uiu_timer_block {
  cm_message msg;
  uint32_t timer;
  uint32_t running;
};
