// The two Ethernet MACs of NAT mode: device "cpmac" unit 0 on the LAN port
// (the WAN side) and unit 1 on the PC port. Task level.
#pragma once

#include "net/drv/mux.h"
#include "os/os_types.h"

#include <cstdint>

inline constexpr int CPMAC_UNITS = 2;

// Device table load routine of a MAC (units 0 and 1).
END_OBJ* cpmacEndLoad(char* initString, void* pBSP);

// Sends a complete Ethernet frame (one buffer or a chain) out of the MAC's
// wire. 0 accepted; negative refused (not started, no link: ENETDOWN; not a
// frame of 14 to 1518 bytes: EINVAL); either way the frame belongs to the
// driver.
int cpmacEndSend(END_OBJ* pEnd, M_BLK_ID pFrame);

// The loaded MAC of a unit, or NULL.
END_OBJ* getEndObj(int unit);

// The MAC's PHY status in the layout of one byte of DrvPhyStatus: bit 7 link
// up, bit 6 100 Mbit/s, bit 5 full duplex. 0 for a unit not loaded. Read
// afresh at each call.
uint32_t cpmacPhyStatus(int unit);

// Private flags (EIOCPRIVFLAGS) the MAC knows: a forced PHY mode.
inline constexpr uint32_t CPMAC_PHY_10_HALF = 0x100000;
inline constexpr uint32_t CPMAC_PHY_10_FULL = 0x200000;
inline constexpr uint32_t CPMAC_PHY_100_HALF = 0x400000;
inline constexpr uint32_t CPMAC_PHY_100_FULL = 0x800000;
inline constexpr uint32_t CPMAC_PHY_AUTO = 0x080000;
