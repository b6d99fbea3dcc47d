// The device's 8 MiB NOR flash. Erasing sets whole blocks to 0xFF; programming can only clear
// bits, so it ANDs the data into what is there. Not thread-safe: its device guards it.
//
// A block costs memory only while it holds something other than 0xFF: a fresh or erased block is
// no more than an empty slot, so a thousand simulated devices cost what their packages wrote,
// not 8 MiB each.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <vector>

#include "link/protocol.h"

namespace tarv::sim {

class NorFlash {
  public:
    NorFlash();  // all 0xFF, as a fresh chip

    // Sets blocks [first, first + count) to 0xFF. Returns false, erasing nothing, when any of
    // them lies outside the flash; a count of 0 erases nothing and succeeds.
    bool EraseBlocks(std::uint32_t first, std::uint32_t count);
    // True when pages [first, first + count) all lie inside the flash.
    static bool PagesInside(std::uint32_t first, std::uint32_t count);
    // ANDs one page of data into page `page`, which must lie inside the flash.
    void ProgramPage(std::uint32_t page, std::span<const std::uint8_t, FLASH_PAGE_SIZE> data);

    // Raw access for presetting and inspecting; ranges are cut at the end of the flash.
    void Set(std::uint32_t offset, std::span<const std::uint8_t> bytes);
    std::vector<std::uint8_t> Get(std::uint32_t offset, std::size_t length) const;

    bool Load(const std::filesystem::path& file);
    bool Save(const std::filesystem::path& file) const;

    // Blocks that hold memory now (for tests of what the flash costs).
    std::size_t AllocatedBlocks() const;

  private:
    using Block = std::array<std::uint8_t, FLASH_BLOCK_SIZE>;

    // The block, made (all 0xFF) when it has none yet.
    Block& Writable(std::uint32_t block);
    // Calls visit(block, offset in the block, offset in the range, length) for each piece of
    // [offset, offset + length) that lies in one block, cut at the end of the flash.
    template <typename Visit>
    void ForEachPiece(std::uint32_t offset, std::size_t length, Visit visit) const;

    std::vector<std::unique_ptr<Block>> m_blocks;  // FLASH_BLOCKS slots; null: all 0xFF
};

}  // namespace tarv::sim
