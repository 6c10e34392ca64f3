// The flash section map: named sections (boot loader, two application
// images, DSP image, environment block, file system) carved from the flash.
#pragma once

#include <cstdint>

struct fmm_section {
  char name[12]; // empty: free slot
  uint32_t base;
  uint32_t size;
};
inline constexpr int FMM_SLOTS = 25;

extern fmm_section fmm_data[FMM_SLOTS];
extern uint32_t freeSpaceStart;
extern uint32_t freeSpaceEnd;
// 0: the small erase blocks lie at the bottom of the flash; 1: at the top.
extern int tinyBlockPos;

// Clears the map; free space = the whole window. Gives 0.
int FMMInit();
// Records a section at an edge of the free space: 0; -2 no slot or no free
// space; -9 base at neither edge.
int FMMSetSectionInfo(const char* name, uint32_t base, uint32_t size);
// Carves whole erase blocks for a section: 0, or -2.
int FMMAllocateSection(const char* name, uint32_t size);
// The standard sections "PSBL", "IMG1", "IMG2", "DSP", "ENV", "FFS". Gives 0.
int FMMConfigSections();
// 0, or -9 when no section has the name.
int FMMGetSectionInfo(const char* name, uint32_t* base, uint32_t* size);
// Target shell: prints the map.
void FMMDumpAllSections();
