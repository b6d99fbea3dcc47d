// The device's flash: the one home of its geometry, which the package checks, the run's write
// plan and records, and the simulator share.
//
// The device sees its 8 MiB NOR flash at addresses [FLASH_BASE, FLASH_END). It erases whole
// blocks of 4 KiB and programs pages of 256 bytes; the commands count both from flash byte 0.
#pragma once

#include <cstdint>

namespace tarv {

inline constexpr std::uint32_t FLASH_BASE = 0x40000000;  // the address of flash byte 0
inline constexpr std::uint32_t FLASH_END = 0x40800000;
inline constexpr std::uint32_t FLASH_SIZE = FLASH_END - FLASH_BASE;

inline constexpr std::uint32_t FLASH_BLOCK_SIZE = 4096;  // the erase unit
inline constexpr std::uint32_t FLASH_PAGE_SIZE = 256;    // the program unit
inline constexpr std::uint32_t PAGES_PER_BLOCK = FLASH_BLOCK_SIZE / FLASH_PAGE_SIZE;
inline constexpr std::uint32_t FLASH_BLOCKS = FLASH_SIZE / FLASH_BLOCK_SIZE;  // 2048
inline constexpr std::uint32_t FLASH_PAGES = FLASH_SIZE / FLASH_PAGE_SIZE;    // 32768
static_assert(FLASH_SIZE % FLASH_BLOCK_SIZE == 0, "the flash ends on a block");

// Where the device's program lies. The run never writes it; the package's areas lie above it.
inline constexpr std::uint32_t PROGRAM_BASE = 0x40010000;

// The blocks of the two records a run leaves, below the program: one page each.
inline constexpr std::uint32_t HEADER_RECORD_BLOCK = 8;
inline constexpr std::uint32_t CHECK_RECORD_BLOCK = 10;

}  // namespace tarv
