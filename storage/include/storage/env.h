// The boot environment block: text settings as key/value records in the
// flash section "ENV", in the "TIENV0.4" format the boot loader shares.
// Records are appended and marked deleted; a full block is compacted.
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr char envVersion[] = "TIENV0.4";
inline constexpr int ENV_PREDEFINED_IDS = 34;

// Records any walk may visit: section size / 16 - 1.
extern int MaxEnvVarsNum;

// Board start-up: flash size, section map, the flash lock; finishes an
// interrupted compaction and tidies the block after a power cut. Gives 1,
// or 0 when no flash is present.
int sys_initenv();

// The value inside the flash, or NULL. Valid until the block is next
// compacted: a caller that keeps the value copies it with sys_getenv_copy.
const char* sys_getenv(const char* key);
// Copies the value (cut to size - 1 bytes and NUL-terminated) under the
// flash lock. Gives the value's full length, or -1 when the key is missing.
int sys_getenv_copy(const char* key, char* buffer, size_t size);
// 0 stored (or already equal); -1 read-only key ("CPUFREQ", "SYSFREQ"),
// bad arguments or a failed flash write; -2 no space (also for a record
// of more than 255 units). A failure leaves the old value in place.
int sys_setenv(const char* key, const char* value);
// 0, or -1 when the key has no record or is read-only.
int sys_unsetenv(const char* key);
// Compacts the block: 0, or -1 when it could not be rewritten.
int sys_defragenv();

// Lookups used by the others.
int IsPreDefinedVar(const char* key);            // the id 1-34, or 0
const char* GetPreDefinedVarName(int id);        // NULL outside 1-34
const uint8_t* GetEnvBlockByNumber(int n);       // n-th live record from 0, or NULL
const uint8_t* GetEnvBlockByName(const char* key);
// 0 with the record's key and value, -1 for a record that is not sound.
int GetNameAndValueFromEnvVar(const uint8_t* record, const char** key, const char** value);
// Base of "ENV" (0 when missing) and its size.
uint32_t GetEnvBaseAndSize(uint32_t* size);
// Marks a record deleted: 0, or -1.
int EnvMakeGarbage(const uint8_t* record);

// Target-shell commands. Secrets print as "********".
void sh_printenv();
void echo(const char* arg);
// Formats the n-th live record as "%-13s\t%s\n" into buffer (size bytes);
// gives the length, 0 when there is none.
int get_envstring(int n, char* buffer, size_t size);
int EnvInit();
int FormatEnvBlock();
int FormatEnv();
