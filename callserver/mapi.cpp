// Plug-and-play registration by multicast: the request text, the task
// "MAPI" that holds the group membership, the per-request send socket,
// and the small UDP helpers they rest on.
#include "kp_internal.h"
#include "udp_util.h"

#include "mvx.h"
#include "os/console.h"
#include "os/kernel.h"
#include "storage/env.h"

#include <cstdio>
#include <cstring>

// Builds and sends the multicast registration request and keeps the membership of the group. The
// transmit task's handlers fill aomRegisterReqMsg through kp_make_mcast_request and send it with
// mAPI_MCastSend, on a socket opened for that one send. A second, lasting socket, gMcast_sd, is
// read by the MAPI task, which drops what it receives. The mcast_ variables hold the retry state
// that those handlers keep between events.
char aomRegisterReqMsg[512];
uint32_t mcast_timer_id;
kp_event_msg mcast_timer_msg;
uint32_t mcast_try_count;
uint32_t mcast_timer_ttl;
uint32_t mcast_search_running;

int gMcast_sd = -1;
uint32_t mApi_tid;
uint32_t mApiMsgQ;
uint32_t mApiTimer;
kp_event_msg mApiTimerMsg;
char mApi_group[16] = "228.228.228.228";
uint16_t mApi_port = 8384;

namespace {
uint8_t g_rx[2048];
}

int kp_make_mcast_request() {
  char mac[32] = "";
  char ip[32] = "";
  sys_getenv_copy("HWA_0", mac, sizeof mac);
  sys_getenv_copy("IPA", ip, sizeof ip);
  // With at most 31 characters each for mac and ip, the whole text stays well below the 512 bytes
  // of the buffer.
  return std::snprintf(
      aomRegisterReqMsg, sizeof aomRegisterReqMsg,
      "<message><head><from><id>%s</id><type>aom</type></from>\n\t\t\t\t\t<to><id>0</id>"
      "<type>phone</type></to><command>register</command></head>\n\t\t\t\t\t<body><ip>%s"
      "</ip><port>6000</port></body></message>",
      mac, ip);
}

int mAPI_SocketInit() {
  // every DHCP completion asks again: one socket serves them all
  if (gMcast_sd < 0) {
    gMcast_sd = udp_OpenMCastCli(mApi_group, mApi_port);
  }
  return gMcast_sd;
}

void mAPI_MCastMsgProc(const uint8_t* /*data*/, int /*length*/) {}

void mAPI_MCastProc(int fd) {
  std::memset(g_rx, 0, sizeof g_rx);
  const int n = udp_Recv(fd, reinterpret_cast<char*>(g_rx), sizeof g_rx);
  if (n >= 1) {
    mAPI_MCastMsgProc(g_rx, n);
  } else {
    // An empty datagram also lands here and costs the same pause of one second.
    taskDelay(sysClkRateGet()); // no socket (or it failed): do not spin
  }
}

void mAPI_Task(uint32_t /*argument*/) {
  for (;;) {
    // The descriptor is read anew on each pass, so a socket opened after the task started is
    // picked up without a restart.
    mAPI_MCastProc(gMcast_sd);
  }
}

int mAPI_init() {
  if (mApi_tid != 0) {
    return 1; // created at the first DHCP completion already
  }
  XtAttr task{};
  std::memcpy(task.name, "MAPI", 5);
  task.priority = 200;
  task.stackSize = 5000;
  if (XtCreate(&task, mAPI_Task, 0, &mApi_tid) != MVX_OK) {
    osPrintf("MAPI: Error creating MAPI task\n");
    mApi_tid = 0;
    return 0;
  }
  XqAttr queue{};
  std::memcpy(queue.name, "DHCQ", 5);
  queue.depth = 80;
  // The queue takes the task's id as owner, so the task has to be created before it.
  queue.owner = mApi_tid;
  queue.events = 0x79;
  if (XqCreate(&queue, &mApiMsgQ) != MVX_OK) {
    osPrintf("MAPI: Error creating MAPI Client MSG Queue\n");
    return 0;
  }
  if (XtmrCreate(0, mApiMsgQ, static_cast<uint32_t>(reinterpret_cast<uintptr_t>(&mApiTimerMsg)),
                 &mApiTimer) != MVX_OK) {
    osPrintf("MAPI: Error creating timer for MAPI \n");
    return 0;
  }
  osPrintf("[BOOTMSG] MAPI: MAPI Enabled and Initialized\n");
  return 1;
}

int mAPI_MCastSend(const char* data, int length) {
  // A socket of its own means that closing it leaves the membership on gMcast_sd untouched.
  const int fd = udp_OpenMCastSrv(mApi_group, mApi_port, 0);
  if (fd < 0) {
    return -1;
  }
  udp_Send(fd, data, length);
  return udp_Close(fd);
}

int mAPI_Close() {
  const int rc = gMcast_sd >= 0 ? udp_Close(gMcast_sd) : -1;
  // Reset so that the next mAPI_SocketInit opens a new socket instead of returning the closed one.
  gMcast_sd = -1;
  return rc;
}

void kp_mapi_power_on() {
  std::memset(aomRegisterReqMsg, 0, sizeof aomRegisterReqMsg);
  mcast_timer_id = 0;
  mcast_try_count = 0;
  mcast_timer_ttl = 0;
  mcast_search_running = 0;
  if (gMcast_sd > 0) {
    udp_Close(gMcast_sd);
  }
  gMcast_sd = -1;
  mApi_tid = 0;
  mApiMsgQ = 0;
  mApiTimer = 0;
  std::snprintf(mApi_group, sizeof mApi_group, "%s", "228.228.228.228");
  mApi_port = 8384;
}
