// Power-cut-safe rewrite of a flash section (the compactions of the
// environment block and of the file system). The image is first staged in
// the spare erase block at the end of the "FFS" section, and armed by one
// final program; only then is the target erased and written, and the spare
// block cleared. A start-up finds an armed spare block and finishes the
// rewrite, so a cut at any point leaves the old or the new section.
#pragma once

#include <cstdint>
#include <vector>

inline constexpr uint8_t STAGE_KIND_ENV = 1; // target gets the version text, image at offset 16
inline constexpr uint8_t STAGE_KIND_FFS = 2; // image is the whole target from offset 0

// The spare block when it can be used (the "FFS" section has more than one
// erase block and its entries stay below the last one).
bool flash_stage_block(uint32_t* base, uint32_t* size);
// TRUE when the image can be rewritten: it fits the spare block (long
// erased runs do not count), or there is no spare block to stage in.
bool flash_stage_fits(const std::vector<uint8_t>& image);
// Erases [target, target + eraseLength) and writes the image at
// target + imageOffset (for the environment block after its version text).
// Without a usable spare block the rewrite goes straight through RAM, as the
// boot loader's own tools do. 0, or -1 when the flash failed; with a staged
// rewrite the old contents stay in place unless the target was already
// being rewritten, which the next start-up then finishes.
int flash_stage_rewrite(uint8_t kind, uint32_t target, uint32_t eraseLength, uint32_t imageOffset,
                        const std::vector<uint8_t>& image);
// Start-up: finishes an armed rewrite and clears a staging block that was
// never armed. Holds the flash lock.
void flash_stage_recover();
