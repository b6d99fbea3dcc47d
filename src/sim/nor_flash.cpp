/*
 * Keeps the flash as FLASH_BLOCKS slots of whole blocks, and a slot is filled only when something
 * other than 0xFF must be stored in it, so a null slot reads as erased. EraseBlocks frees slots,
 * while ProgramPage and Set fill them through Writable; Get and Save read a null slot as 0xFF.
 * ForEachPiece splits a byte range into per-block pieces and cuts it at FLASH_SIZE, and both Set
 * and Get rely on it. Load builds a separate flash and swaps its slots in only after the whole
 * file has been read.
 */
#include "sim/nor_flash.h"

#include <algorithm>
#include <fstream>
#include <system_error>

#include "sim/simulator.h"

namespace tarv::sim {

NorFlash::NorFlash() : m_blocks(FLASH_BLOCKS) {}

// The block index is not checked: callers must pass a block below FLASH_BLOCKS. A new block is
// filled with 0xFF so that its unwritten bytes read the same as the null slot did.
NorFlash::Block& NorFlash::Writable(std::uint32_t block) {
    std::unique_ptr<Block>& slot = m_blocks[block];
    if (!slot) {
        slot = std::make_unique<Block>();
        slot->fill(0xFF);
    }
    return *slot;
}

template <typename Visit>
void NorFlash::ForEachPiece(std::uint32_t offset, std::size_t length, Visit visit) const {
    std::size_t done = 0;
    // `at` is 64-bit so that offset plus done cannot wrap. A range that runs past FLASH_SIZE
    // simply yields fewer bytes. For example, with offset = FLASH_BLOCK_SIZE - 2 and length 5, the
    // first piece is 2 bytes at the end of block 0 and the second is 3 bytes at the start of block
    // 1.
    for (std::uint64_t at = offset; at < FLASH_SIZE && done < length;) {
        const auto block = static_cast<std::uint32_t>(at / FLASH_BLOCK_SIZE);
        const auto within = static_cast<std::size_t>(at % FLASH_BLOCK_SIZE);
        const std::size_t piece = std::min(length - done, FLASH_BLOCK_SIZE - within);
        visit(block, within, done, piece);
        done += piece;
        at += piece;
    }
}

bool NorFlash::EraseBlocks(std::uint32_t first, std::uint32_t count) {
    // 64-bit so that a first block near 2^32 cannot wrap into the flash.
    if (std::uint64_t{first} + count > FLASH_BLOCKS) {
        return false;
    }
    // This cannot overflow in 32 bits, because the check above holds first + count to at most
    // FLASH_BLOCKS. Resetting a slot frees the block, which then reads as 0xFF.
    for (std::uint32_t block = first; block < first + count; ++block) {
        m_blocks[block].reset();
    }
    return true;
}

bool NorFlash::PagesInside(std::uint32_t first, std::uint32_t count) {
    // The sum is taken in 64 bits so that a first page near 2^32 cannot wrap to a small value.
    return std::uint64_t{first} + count <= FLASH_PAGES;
}

void NorFlash::ProgramPage(std::uint32_t page,
                           std::span<const std::uint8_t, FLASH_PAGE_SIZE> data) {
    // A page of 0xFF changes nothing, and must not cost an erased block its memory.
    if (std::all_of(data.begin(), data.end(), [](std::uint8_t b) { return b == 0xFF; })) {
        return;
    }
    // The page is not bounds-checked (see PagesInside). The AND means that a cleared bit stays
    // cleared until an erase: a cell of 0xF0 programmed with 0x3C becomes 0x30.
    Block& block = Writable(page / PAGES_PER_BLOCK);
    const auto begin = block.begin() + std::ptrdiff_t{page % PAGES_PER_BLOCK} * FLASH_PAGE_SIZE;
    std::transform(data.begin(), data.end(), begin, begin,
                   [](std::uint8_t in, std::uint8_t cell) -> std::uint8_t { return in & cell; });
}

// Unlike ProgramPage, Set copies the bytes over what is there, so it can turn bits back to 1.
void NorFlash::Set(std::uint32_t offset, std::span<const std::uint8_t> bytes) {
    ForEachPiece(
        offset, bytes.size(),
        [&](std::uint32_t block, std::size_t within, std::size_t from, std::size_t n) {
            const auto source = bytes.subspan(from, n);
            // Only a piece that would land in a null slot is skipped when it is all 0xFF; a block
            // that already exists is overwritten even with 0xFF.
            if (!m_blocks[block] && std::all_of(source.begin(), source.end(),
                                                [](std::uint8_t b) { return b == 0xFF; })) {
                return;  // already so
            }
            std::copy(source.begin(), source.end(),
                      Writable(block).begin() + static_cast<std::ptrdiff_t>(within));
        });
}

std::vector<std::uint8_t> NorFlash::Get(std::uint32_t offset, std::size_t length) const {
    std::vector<std::uint8_t> bytes;
    // Reserves the length cut at the end of the flash. An offset at or past FLASH_SIZE reserves
    // nothing, and ForEachPiece then visits nothing, so the result is empty.
    bytes.reserve(offset < FLASH_SIZE ? std::min<std::size_t>(length, FLASH_SIZE - offset) : 0);
    ForEachPiece(offset, length,
                 [&](std::uint32_t block, std::size_t within, std::size_t, std::size_t n) {
                     if (const Block* b = m_blocks[block].get()) {
                         bytes.insert(bytes.end(), b->begin() + static_cast<std::ptrdiff_t>(within),
                                      b->begin() + static_cast<std::ptrdiff_t>(within + n));
                     } else {
                         bytes.insert(bytes.end(), n, std::uint8_t{0xFF});
                     }
                 });
    return bytes;
}

std::size_t NorFlash::AllocatedBlocks() const {
    return static_cast<std::size_t>(std::count_if(m_blocks.begin(), m_blocks.end(),
                                                  [](const auto& b) { return b != nullptr; }));
}

bool NorFlash::Load(const std::filesystem::path& file) {
    std::error_code error;
    // The error_code overload keeps a missing or inaccessible path from throwing; it just returns
    // false.
    if (!std::filesystem::is_regular_file(file, error)) {
        return false;  // a directory would open as a stream and read as empty
    }
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        return false;
    }
    // One byte more than fits tells a file that is too long.
    std::vector<std::uint8_t> image(FLASH_SIZE + 1);
    // A file shorter than the buffer sets eof and fail, which is expected here; only bad() counts
    // as a read error.
    in.read(reinterpret_cast<char*>(image.data()), static_cast<std::streamsize>(image.size()));
    if (in.bad()) {
        return false;
    }
    const auto n = static_cast<std::size_t>(in.gcount());
    if (n > FLASH_SIZE) {
        return false;
    }
    // A shorter file leaves the rest of the flash erased. pop_back then drops the extra byte, so
    // the image is exactly FLASH_SIZE long.
    std::fill(image.begin() + static_cast<std::ptrdiff_t>(n), image.end(), std::uint8_t{0xFF});
    image.pop_back();
    // The image is built in a separate flash so that every failure above leaves this one
    // unchanged. Set skips all-0xFF pieces, so a mostly blank file allocates only the blocks that
    // hold data.
    NorFlash loaded;
    loaded.Set(0, image);
    m_blocks = std::move(loaded.m_blocks);
    return true;
}

bool NorFlash::Save(const std::filesystem::path& file) const {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    // Writes all FLASH_SIZE bytes, with erased blocks written out as 0xFF.
    const std::vector<std::uint8_t> bytes = Get(0, FLASH_SIZE);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    out.close();
    // The stream state after close reflects a failure to open, to write or to close.
    return static_cast<bool>(out);
}

}  // namespace tarv::sim
