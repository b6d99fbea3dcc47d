#include "update/validation.h"

#include <cstring>
#include <optional>
#include <span>
#include <utility>

#include "base/bytes.h"
#include "link/protocol.h"
#include "update/messages.h"

namespace tarv {
namespace {

constexpr std::uint32_t CHECK_BLOCK = 1024;

// XOR of `blocks` blocks of 1024 bytes from `bytes`, folded to one byte.
std::uint8_t XorBlocks(const std::uint8_t* bytes, std::uint64_t blocks) {
    std::uint64_t acc = 0;
    for (std::uint64_t i = 0; i < blocks * CHECK_BLOCK; i += 8) {
        std::uint64_t word;
        std::memcpy(&word, bytes + i, sizeof word);
        acc ^= word;
    }
    acc ^= acc >> 32;
    acc ^= acc >> 16;
    acc ^= acc >> 8;
    return static_cast<std::uint8_t>(acc);
}

// Sum of the page sums of the pages at `start` + 256 k while 256 k < `length`; the last page is
// taken whole.
std::uint32_t PageSumTotal(std::span<const std::uint8_t> buffer, std::uint32_t start,
                           std::uint32_t length) {
    std::uint32_t total = 0;
    for (std::uint64_t k = 0; 256 * k < length; ++k) {
        total += CalcCheckSum(buffer.subspan(start + 256 * k, 256));
    }
    return total;
}

// Lies a present section inside the payload?
bool Inside(const PackageSection& section, std::uint32_t payload) {
    return static_cast<std::uint64_t>(section.Offset) + section.Length <= payload;
}

// A step's refusal: the message to show and, for a package refused for its length, a second
// line that says what the file needs.
struct Refusal {
    std::string_view message;
    std::string detail{};
};
using Verdict = std::optional<Refusal>;

// What the steps after the size checks read: the payload and the header as it holds it.
struct PackageView {
    const CUpdatePackage& package;
    std::uint32_t payload;
    std::span<const std::uint8_t> image;
    PackageHeader header;
};

// A step reads the package, adds what it computed to the result, and refuses or not.
using Step = Verdict (*)(const PackageView& view, ValidationResult& result);

ValidationResult Refused(ValidationResult result, Refusal refusal) {
    result.message = refusal.message;
    result.detail = std::move(refusal.detail);
    return result;
}

Verdict CheckPayloadSize(std::uint32_t payload) {
    if (payload > PKG_MAX_LENGTH) {
        return Refusal{MSG_FILE_BEYOND_FLASH};
    }
    if (payload <= PKG_HEADER_SIZE) {
        return Refusal{MSG_FILE_TOO_SMALL,
                       ShortPackageDetail(std::uint64_t{payload} + PKG_KEY_BLOCK_SIZE)};
    }
    if ((payload - PKG_HEADER_SIZE) % 256 != 0) {
        return Refusal{MSG_FILE_NOT_ALIGNED, UnalignedPayloadDetail(payload)};
    }
    return std::nullopt;
}

// A present program or sound, which the run reads from the image: no longer than the flash and
// inside the payload.
Verdict CheckReadable(std::string_view name, const PackageSection& section, std::uint32_t payload,
                      std::string_view message) {
    if (section.Length > PKG_MAX_LENGTH) {
        return Refusal{message};
    }
    if (!Inside(section, payload)) {
        return Refusal{message, SectionPastEndDetail(name, section, payload)};
    }
    return std::nullopt;
}

// Lengths. The word check, the page sums and the sound write read a present program or sound
// from the image, so each must lie inside the payload. Each present section adds to the
// estimate.
Verdict CheckSectionLengths(const PackageView& view, ValidationResult& result) {
    const PackageHeader& h = view.header;
    if (h.Program.Present()) {
        if (Verdict refusal =
                CheckReadable("program", h.Program, view.payload, MSG_PROGRAM_PARAMETER)) {
            return refusal;
        }
        result.timeLeftMs = InitialTimeLeftMs(view.payload);
    }
    if (h.Sound.Present()) {
        if (Verdict refusal = CheckReadable("sound", h.Sound, view.payload, MSG_SOUND_PARAMETER)) {
            return refusal;
        }
        result.timeLeftMs += 2000;
    }
    if (h.Map.Present()) {
        if (h.Map.Length > PKG_MAX_LENGTH) {
            return Refusal{MSG_MAP_PARAMETER};
        }
        result.timeLeftMs += 3000;
    }
    return std::nullopt;
}

// Flash addresses in order, present sections or not; then a program among the sections.
Verdict CheckAddressesAndProgram(const PackageView& view, ValidationResult&) {
    const PackageHeader& h = view.header;
    if (!(h.Program.FlashAddress < h.Sound.FlashAddress &&
          h.Sound.FlashAddress < h.Map.FlashAddress && h.Program.FlashAddress >= PROGRAM_BASE &&
          h.Map.FlashAddress < FLASH_END)) {
        return Refusal{MSG_ADDRESS};
    }
    if (!h.Program.Present()) {
        return Refusal{MSG_NO_PROGRAM};
    }
    return std::nullopt;
}

// Lengths and check values for the records, and the areas the run erases and writes. Refuses
// nothing: the checks after it need what it takes.
Verdict TakeRecordValues(const PackageView& view, ValidationResult& result) {
    const PackageHeader& h = view.header;
    result.lengths[0] = h.Program.Length;
    std::uint32_t words = 0;
    for (std::uint32_t i = 0; i + 4 <= h.Program.Length; i += 4) {
        words += LoadLe32At(view.image, h.Program.Offset + i);
    }
    result.checks[0] = 0u - words;
    // The areas are written from the same bytes the page sums take, the last page whole.
    if (h.Sound.Present()) {
        result.lengths[1] = h.Sound.Length;
        result.checks[1] = PageSumTotal(view.image, h.Sound.Offset, h.Sound.Length);
        result.soundArea = PlanArea(h.Sound.FlashAddress, h.Sound.Length);
    }
    if (h.Map.Present()) {
        const std::uint32_t length = h.Map.Length + MAP_TABLE_SIZE;
        result.lengths[2] = length;
        result.checks[2] = PageSumTotal(view.package.MapWorkBuffer(), 0, length);
        result.mapArea = PlanArea(h.Map.FlashAddress, length);
    }
    return std::nullopt;
}

// Check bytes: one walk from the program's start over each present section's whole blocks,
// never jumping to the other sections' offsets. A walk that would leave the payload fails. A
// sound or map whose byte matches takes its share off the estimate again; the map's adds its
// table to the progress units.
Verdict WalkCheckBytes(const PackageView& view, ValidationResult& result) {
    const PackageHeader& h = view.header;
    std::uint32_t position = h.Program.Offset;
    const PackageSection* sections[] = {&h.Program, &h.Sound, &h.Map};
    const std::uint8_t expected[] = {h.ProgramCheck, h.SoundCheck, h.MapCheck};
    for (std::size_t s = 0; s < 3; ++s) {
        if (!sections[s]->Present()) {
            continue;
        }
        const std::uint64_t blocks = (sections[s]->Length / CHECK_BLOCK) & 0xFFFF;
        if (position + blocks * CHECK_BLOCK > view.payload) {
            return Refusal{MSG_CHECK_DATA};
        }
        const std::uint8_t value = XorBlocks(view.image.data() + position, blocks);
        position += static_cast<std::uint32_t>(blocks * CHECK_BLOCK);
        result.checkBytes[s] = value;
        if (value != expected[s]) {
            return Refusal{MSG_CHECK_DATA};
        }
        if (s == 1) {
            result.timeLeftMs = TakeOff(result.timeLeftMs, 2000);
        } else if (s == 2) {
            result.timeLeftMs = TakeOff(result.timeLeftMs, 3000);
            result.progress.totalUnits = (view.payload - PKG_HEADER_SIZE + MAP_TABLE_SIZE) / 1024;
        }
    }
    return std::nullopt;
}

// What the run will erase and write; each refusal here comes before anything is sent.
Verdict CheckAreasWritable(const PackageView& view, ValidationResult& result) {
    const PackageSection& sound = view.header.Sound;
    // A sound fills one page at least. With no bytes the run would erase no block, which the
    // device reports as a failure, with the map area already rewritten. A sound under one page
    // used to end its run at the write with no page of it sent; no device is known to take one,
    // so it stays refused, with that message.
    if (sound.Present() && sound.Length < FLASH_PAGE_SIZE) {
        return Refusal{sound.Length == 0 ? MSG_SOUND_ERASE : MSG_SOUND_WRITE};
    }
    // Both areas lie in the flash, and the sound's blocks below the map's: the sound is erased
    // after the map is written, so a block they shared would lose the start of the map.
    for (const std::optional<AreaPlan>* area : {&result.mapArea, &result.soundArea}) {
        if (*area && !(*area)->InsideFlash()) {
            return Refusal{MSG_ADDRESS};
        }
    }
    if (result.mapArea && result.soundArea &&
        result.soundArea->EndBlock() > result.mapArea->firstBlock) {
        return Refusal{MSG_ADDRESS};
    }
    return std::nullopt;
}

}  // namespace

std::uint8_t BasePercentFor(bool soundPresent, bool mapPresent) {
    if (soundPresent && mapPresent) {
        return 10;
    }
    return soundPresent || mapPresent ? 20 : 30;
}

ValidationResult ValidatePackage(const CUpdatePackage& package, std::uint32_t timeLeftMs) {
    ValidationResult result;
    result.timeLeftMs = timeLeftMs;
    const std::uint32_t payload = package.PayloadLength();
    if (Verdict refusal = CheckPayloadSize(payload)) {
        return Refused(std::move(result), std::move(*refusal));
    }
    result.progress.totalUnits = (payload - PKG_HEADER_SIZE) / 1024;
    // The header as the payload holds it, which is what the load copied out of it.
    const std::span<const std::uint8_t> image = package.Image();
    const PackageView view{package, payload, image,
                           PackageHeader::Decode(image.first<PackageHeader::SIZE>())};
    // In this order: the first refusal is the one shown, and each step leaves its values in the
    // result, refused or not.
    const Step steps[] = {CheckSectionLengths, CheckAddressesAndProgram, TakeRecordValues,
                          WalkCheckBytes, CheckAreasWritable};
    for (const Step step : steps) {
        if (Verdict refusal = step(view, result)) {
            return Refused(std::move(result), std::move(*refusal));
        }
    }
    result.progress.basePercent =
        BasePercentFor(view.header.Sound.Present(), view.header.Map.Present());
    return result;
}

}  // namespace tarv
