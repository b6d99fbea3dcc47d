// The simulated NOR flash against a plain 8 MiB array, and what it costs in memory.
#include "sim/nor_flash.h"

#include <algorithm>
#include <random>
#include <vector>

#include <gtest/gtest.h>

namespace tarv::sim {
namespace {

// The flash as the device's datasheet has it: every byte in one array.
struct PlainFlash {
    // Starts all 0xFF, as an erased chip reads, so it matches a fresh NorFlash before any work.
    std::vector<std::uint8_t> bytes = std::vector<std::uint8_t>(FLASH_SIZE, 0xFF);

    // Whole blocks only: block index times FLASH_BLOCK_SIZE gives the byte offset, and `count`
    // blocks from there go back to 0xFF.
    void Erase(std::uint32_t first, std::uint32_t count) {
        std::fill_n(bytes.begin() + std::ptrdiff_t{first} * FLASH_BLOCK_SIZE,
                    std::size_t{count} * FLASH_BLOCK_SIZE, std::uint8_t{0xFF});
    }
    // Programming can only clear bits, so each byte is ANDed with the new data: a page programmed
    // twice holds the AND of both writes. `data` must hold at least FLASH_PAGE_SIZE bytes.
    void Program(std::uint32_t page, const std::vector<std::uint8_t>& data) {
        for (std::size_t i = 0; i < FLASH_PAGE_SIZE; ++i) {
            bytes[std::size_t{page} * FLASH_PAGE_SIZE + i] &= data[i];
        }
    }
    // Unlike Program, a preset overwrites, clipped at the flash's end: five bytes at FLASH_SIZE -
    // 2 copy only two.
    void Set(std::uint32_t offset, const std::vector<std::uint8_t>& data) {
        const std::size_t n = std::min<std::size_t>(data.size(), FLASH_SIZE - offset);
        std::copy_n(data.begin(), n, bytes.begin() + offset);
    }
};

// Random erases, page programs, presets and reads, in and across blocks and at the flash's end:
// every read agrees with the plain array.
TEST(NorFlash, AgreesWithAPlainArrayThroughRandomWork) {
    // A fixed seed, so a failing step number comes back on every run.
    std::mt19937 random(0x7A2B);
    // A uniform value from 0 to n - 1; n must be above zero.
    const auto below = [&](std::uint32_t n) {
        return std::uniform_int_distribution<std::uint32_t>(0, n - 1)(random);
    };
    // A page of all 0xFF, ANDed in, must leave the flash as it was.
    const auto bytes = [&](std::size_t n, bool allFF) {
        std::vector<std::uint8_t> data(n, 0xFF);
        if (!allFF) {
            std::generate(data.begin(), data.end(),
                          [&] { return static_cast<std::uint8_t>(below(256)); });
        }
        return data;
    };
    NorFlash flash;
    PlainFlash plain;
    // Work within 64 blocks at the start and 4 at the end, so operations meet.
    const auto someBlock = [&] { return below(2) == 0 ? below(64) : FLASH_BLOCKS - 1 - below(4); };
    for (int step = 0; step < 3000; ++step) {
        const std::uint32_t block = someBlock();
        switch (below(4)) {
            case 0: {
                // Clipped so that the erase never runs past the last block: from block
                // FLASH_BLOCKS - 1 the count is always 1.
                const std::uint32_t count = std::min(1 + below(3), FLASH_BLOCKS - block);
                ASSERT_TRUE(flash.EraseBlocks(block, count));
                plain.Erase(block, count);
                break;
            }
            case 1: {
                const std::uint32_t page = block * PAGES_PER_BLOCK + below(PAGES_PER_BLOCK);
                const std::vector<std::uint8_t> data = bytes(FLASH_PAGE_SIZE, below(8) == 0);
                flash.ProgramPage(page, std::span<const std::uint8_t, FLASH_PAGE_SIZE>(data));
                plain.Program(page, data);
                break;
            }
            case 2: {
                const std::uint32_t offset = block * FLASH_BLOCK_SIZE + below(FLASH_BLOCK_SIZE);
                // Up to three blocks long, so presets cross block boundaries and, near the end,
                // are clipped.
                const std::vector<std::uint8_t> data =
                    bytes(1 + below(3 * FLASH_BLOCK_SIZE), below(4) == 0);
                flash.Set(offset, data);
                plain.Set(offset, data);
                break;
            }
            default: {
                const std::uint32_t offset = block * FLASH_BLOCK_SIZE + below(FLASH_BLOCK_SIZE);
                // The length may be zero or run past the end; the expected bytes are clipped the
                // same way, so Get must return only what lies within the flash.
                const std::size_t length = below(3 * FLASH_BLOCK_SIZE);
                const std::size_t n = std::min<std::size_t>(length, FLASH_SIZE - offset);
                const std::vector<std::uint8_t> expected(plain.bytes.begin() + offset,
                                                         plain.bytes.begin() + offset + n);
                ASSERT_EQ(flash.Get(offset, length), expected) << "step " << step;
            }
        }
    }
    EXPECT_EQ(flash.Get(0, FLASH_SIZE), plain.bytes);
    // A read that starts at the end returns nothing.
    EXPECT_TRUE(flash.Get(FLASH_SIZE, 10).empty());
}

TEST(NorFlash, CostsMemoryOnlyForBlocksThatHoldSomething) {
    NorFlash flash;
    EXPECT_EQ(flash.AllocatedBlocks(), 0u) << "a fresh chip";
    const std::vector<std::uint8_t> ones(FLASH_PAGE_SIZE, 0xFF);
    flash.ProgramPage(5, std::span<const std::uint8_t, FLASH_PAGE_SIZE>(ones));
    flash.Set(FLASH_BLOCK_SIZE, std::vector<std::uint8_t>(3 * FLASH_BLOCK_SIZE, 0xFF));
    // 0xFF over erased bytes changes nothing, so no block takes memory.
    EXPECT_EQ(flash.AllocatedBlocks(), 0u) << "0xFF written over 0xFF";

    const std::vector<std::uint8_t> data(FLASH_PAGE_SIZE, 0x5A);
    flash.ProgramPage(17, std::span<const std::uint8_t, FLASH_PAGE_SIZE>(data));
    // One byte on each side of a block boundary; with page 17's block, three blocks now hold data.
    flash.Set(10 * FLASH_BLOCK_SIZE - 1, std::vector<std::uint8_t>(2, 0x00));  // two blocks
    EXPECT_EQ(flash.AllocatedBlocks(), 3u);
    // Erasing blocks 0 through 10 covers every block that held data.
    ASSERT_TRUE(flash.EraseBlocks(0, 11));
    EXPECT_EQ(flash.AllocatedBlocks(), 0u) << "erased blocks give their memory back";
    // Two blocks from the last one would pass the end, so the call fails as a whole.
    EXPECT_FALSE(flash.EraseBlocks(FLASH_BLOCKS - 1, 2)) << "past the end: nothing erased";
}

}  // namespace
}  // namespace tarv::sim
