/*
 * Tests the update command helpers built on CHidLink against a ScriptedTransport that records
 * every written HID report and plays back queued replies. Each test starts with one matching
 * device already opened by SetUp, queues the replies a command needs, runs the command, and then
 * decodes the recorded reports with ParseCommandReport to see which command packets and data
 * reports went out. The fake clock is shared by transport and link, so lock retries and waits show
 * up as simulated sleep rather than real time. Return conventions differ per command: erase and
 * page writes return a size, while address records and finishing return 0 on success.
 */
#include "link/commands.h"

#include <algorithm>
#include <cstring>
#include <future>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "scripted_transport.h"
#include "support/fake_clock.h"

namespace tarv {
namespace {

using testing::FakeClock;
using testing::FakeMarker;
using testing::ScriptedTransport;

// Counts both page-write hooks and, for each kilobyte hook, stores how many reports the device had
// received at that moment, so hook placement can be checked against the data reports. The script
// pointer must be set before WritePages runs because OnKilobyte dereferences it.
class CountingHooks final : public PageWriteHooks {
  public:
    int kilobytes = 0;
    int sixteens = 0;
    std::vector<std::size_t> reportsBefore;  // reports written when each hook 1 ran
    testing::ConnectionScript* script = nullptr;

    void OnKilobyte() override {
        ++kilobytes;
        reportsBefore.push_back(script->Written().size());
    }
    void OnSixteenKilobytes() override { ++sixteens; }
};

class Commands : public ::testing::Test {
  protected:
    // Every test starts connected to this one device, so a test that needs no device must close
    // the link first, as the no-device test does.
    void SetUp() override {
        m_transport.AddDevice("/dev/tarv");
        ASSERT_EQ(m_link.OpenDevice(), 1);
    }
    testing::ConnectionScript& Device() { return m_transport.Last(); }
    // Keeps, in send order, only the written reports for which ParseCommandReport yields a packet.
    std::vector<CommandPacket> CommandsSent() {
        std::vector<CommandPacket> commands;
        for (const HidReport& r : Device().Written()) {
            if (auto p = ParseCommandReport(r)) {
                commands.push_back(*p);
            }
        }
        return commands;
    }
    // Full 64-byte payloads of 0xFF; the erase tests count how many of these a command consumes.
    void QueueReplies(int n) {
        for (int i = 0; i < n; ++i) {
            Device().QueuePayload(std::vector<std::uint8_t>(64, 0xFF));
        }
    }

    // Members are initialised in declaration order, and the transport and link hold references to
    // the clock and marker, so this order must stay.
    FakeClock m_clock{1000};
    ScriptedTransport m_transport{m_clock};
    FakeMarker m_marker;
    CHidLink m_link{m_transport, m_marker, m_clock};
};

// --- Erase and write ---------------------------------------------------------------------------

TEST_F(Commands, EraseSendsEraseAndReadBackThenReadsFourReports) {
    // Five replies queued, but the read-back is 256 bytes, i.e. four 64-byte reports, so one reply
    // must be left over.
    QueueReplies(5);
    EXPECT_EQ(EraseBlocks(m_link, 0x400, 30), 30);
    EXPECT_EQ(CommandsSent(),
              (std::vector<CommandPacket>{{CMD_ERASE, 0x400, 30}, {CMD_READ_BACK, 0x80, 1}}));
    EXPECT_EQ(Device().replies.size(), 1u) << "four reports read, the fifth left";
}

// Zero blocks still runs the full erase and read-back exchange, consuming all four replies, and
// the result 0 is then the block count, not a failure.
TEST_F(Commands, EraseOfZeroBlocksRunsTheExchangeAndReturnsZero) {
    QueueReplies(4);
    EXPECT_EQ(EraseBlocks(m_link, 8, 0), 0);
    EXPECT_EQ(CommandsSent().size(), 2u);
    EXPECT_TRUE(Device().replies.empty());
}

TEST_F(Commands, EraseFailsWhenTheReadBackDoesNotComeOrCarriesNothing) {
    QueueReplies(3);
    EXPECT_EQ(EraseBlocks(m_link, 8, 1), 0) << "only three of four reports";

    // QueueReply takes a raw report including its ID byte, unlike QueuePayload.
    Device().QueueReply({0x00});  // a report ID and no payload, forever
    Device().QueueReply({0x00});
    EXPECT_EQ(EraseBlocks(m_link, 8, 1), 0);
}

// 8 reports × 32 payload bytes = 256 bytes, the same total as four full reports, so the read-back
// is counted by bytes rather than reports and completes with all eight consumed.
TEST_F(Commands, ShortReadBackReportsAreCountedUntil256Bytes) {
    for (int i = 0; i < 8; ++i) {
        Device().QueueReply(std::vector<std::uint8_t>(33, 0));  // 32 payload bytes each
    }
    EXPECT_EQ(EraseBlocks(m_link, 8, 2), 2);
    EXPECT_TRUE(Device().replies.empty());
}

// Expected values: result = pages × 256; one kilobyte hook per started KiB and one sixteen-KiB
// hook per started 16 KiB. For example, 5 pages = 1280 bytes, so kilobyte hooks run at offsets 0
// and 1024 (two). 65 pages = 16640 bytes gives 17 kilobyte hooks, and sixteen-KiB hooks at 0 and
// 16384 (two). Zero pages runs no hook but still sends the command.
TEST_F(Commands, WritePagesSendsFourReportsAPageAndRunsTheHooksOnTheirBoundaries) {
    const struct {
        std::uint32_t pages;
        std::int32_t result;
        int kilobytes, sixteens;
    } cases[] = {
        {0, 0, 0, 0},    {1, 256, 1, 1},     {3, 768, 1, 1},     {4, 1024, 1, 1},
        {5, 1280, 2, 1}, {64, 16384, 16, 1}, {65, 16640, 17, 2},
    };
    for (const auto& c : cases) {
        const std::size_t before = Device().Written().size();
        std::vector<std::uint8_t> data(c.pages * 256);
        for (std::size_t i = 0; i < data.size(); ++i) {
            // Each byte depends on its index and the page count, so a misplaced or repeated data
            // report fails the comparison.
            data[i] = static_cast<std::uint8_t>(i * 13 + c.pages);
        }
        CountingHooks hooks;
        hooks.script = &Device();
        EXPECT_EQ(WritePages(m_link, data, 0x1234, c.pages, &hooks), c.result) << c.pages;
        EXPECT_EQ(hooks.kilobytes, c.kilobytes) << c.pages;
        EXPECT_EQ(hooks.sixteens, c.sixteens) << c.pages;

        const std::vector<HidReport> written = Device().Written();
        // One command report, then four 64-byte data reports per 256-byte page.
        ASSERT_EQ(written.size() - before, 1 + c.pages * 4) << c.pages;
        EXPECT_EQ(ParseCommandReport(written[before]), (CommandPacket{CMD_WRITE, 0x1234, c.pages}));
        for (std::size_t r = 0; r < c.pages * 4; ++r) {
            const HidReport& report = written[before + 1 + r];
            EXPECT_EQ(report[0], 0);
            ASSERT_TRUE(std::equal(report.begin() + 1, report.end(), data.begin() + r * 64))
                << "data report " << r << " of " << c.pages << " pages";
        }
        // Hook 1 runs before the report at each 1 KiB offset: after the command and 16 k reports.
        for (std::size_t k = 0; k < hooks.reportsBefore.size(); ++k) {
            // For example, hook k = 1 must see 1 + 16 = 17 reports already written: the command
            // plus 16 × 64 = 1024 data bytes.
            EXPECT_EQ(hooks.reportsBefore[k], before + 1 + 16 * k);
        }
    }
}

TEST_F(Commands, WritePagesStopsAtTheFirstRefusedReportAndNeverReadsPastItsData) {
    std::vector<std::uint8_t> data(512, 0x42);
    // Two pages need 512 bytes; with 511 WritePages returns 0 before sending even the command.
    EXPECT_EQ(WritePages(m_link, std::span(data).first(511), 0, 2), 0);
    EXPECT_TRUE(Device().Written().empty()) << "too little data: nothing sent";

    // With every write failing, only one report is recorded before WritePages returns 0, so no
    // data report follows the first refusal.
    Device().writeResult = -1;
    EXPECT_EQ(WritePages(m_link, data, 0, 2), 0);
    EXPECT_EQ(Device().Written().size(), 1u) << "the command only";

    // A write that counts only the report ID byte is treated as a refusal too.
    Device().writeResult = 1;  // the report ID alone went out
    EXPECT_EQ(WritePages(m_link, data, 0, 2), 0);
}

// --- Records and control -----------------------------------------------------------------------

TEST_F(Commands, AddressRecordCarriesTheLow16BitsOfEachBlockNumber) {
    // The record starts with three 16-bit little-endian fields: 0x10 → 10 00, 0xFFFF → FF FF,
    // 0x402 → 02 04. The second call truncates: 0x10010 → 0x0010, -1 → 0xFFFF and 0x10402 →
    // 0x0402, so both records share the same head.
    EXPECT_EQ(WriteAddressRecord(m_link, 0x10, 0xFFFF, 0x402), 0);
    EXPECT_EQ(WriteAddressRecord(m_link, 0x10010, -1, 0x10402), 0);

    const std::vector<HidReport> written = Device().Written();
    // Each record is one command report plus four data reports, so two calls give 10 reports.
    ASSERT_EQ(written.size(), 10u);
    for (const std::size_t first : {0u, 5u}) {
        EXPECT_EQ(ParseCommandReport(written[first]), (CommandPacket{CMD_ADDRESS_RECORD, 0x80, 1}));
        std::vector<std::uint8_t> record;
        for (std::size_t r = 1; r <= 4; ++r) {
            record.insert(record.end(), written[first + r].begin() + 1, written[first + r].end());
        }
        const std::vector<std::uint8_t> head = {0x10, 0x00, 0xFF, 0xFF, 0x02, 0x04};
        EXPECT_TRUE(std::equal(head.begin(), head.end(), record.begin())) << first;
        EXPECT_EQ(record.size(), 256u);
        EXPECT_TRUE(
            std::all_of(record.begin() + 6, record.end(), [](auto b) { return b == 0xFF; }));
    }
    Device().writeResult = -1;
    // A failed send makes WriteAddressRecord return 1, the opposite convention from erase and page
    // writes.
    EXPECT_EQ(WriteAddressRecord(m_link, 1, 2, 3), 1);
}

TEST_F(Commands, ResetReturnsOneOnceADeviceIsOpenWhateverHappens) {
    EXPECT_EQ(ResetDevice(m_link), 1);
    EXPECT_EQ(CommandsSent(),
              (std::vector<CommandPacket>{{CMD_RESET, CONFIRM_WORD_1, CONFIRM_WORD_2}}));
    // Even a failed reset write returns 1 once a device is open.
    Device().writeResult = -1;
    EXPECT_EQ(ResetDevice(m_link), 1);
}

// FinishUpdate returns 1 when its report could not be sent and 0 on success or when nothing is
// open, and in every case the link ends disconnected.
TEST_F(Commands, FinishClosesTheLinkInEveryCase) {
    Device().writeResult = -1;
    EXPECT_EQ(FinishUpdate(m_link), 1);
    EXPECT_FALSE(m_link.Connected());
    EXPECT_EQ(FinishUpdate(m_link), 0) << "nothing open: nothing to fail";

    ASSERT_EQ(m_link.OpenDevice(), 1);
    EXPECT_EQ(FinishUpdate(m_link), 0);
    EXPECT_EQ(CommandsSent(),
              (std::vector<CommandPacket>{{CMD_FINISH, CONFIRM_WORD_1, CONFIRM_WORD_2}}));
    EXPECT_FALSE(m_link.Connected());
    EXPECT_TRUE(Device().closed);
}

// Without a device every helper returns 0, including WriteAddressRecord and FinishUpdate, whose
// failure value is otherwise 1.
TEST_F(Commands, WithoutADeviceNothingIsSentAndEachCommandGivesItsOwnResult) {
    m_link.CloseDevice();
    EXPECT_EQ(EraseBlocks(m_link, 0, 1), 0);
    EXPECT_EQ(WritePages(m_link, std::vector<std::uint8_t>(256), 0, 1), 0);
    EXPECT_EQ(WriteAddressRecord(m_link, 1, 2, 3), 0);
    EXPECT_EQ(ResetDevice(m_link), 0);
    EXPECT_EQ(FinishUpdate(m_link), 0);
    EXPECT_EQ(QueryDeviceInfo(m_link), 0);
    EXPECT_TRUE(Device().Written().empty());
}

TEST_F(Commands, WithTheLockHeldElsewhereResetStillReturnsOneButSendsNothing) {
    std::promise<void> held, release;
    std::thread holder([&] {
        const std::lock_guard guard(m_link.m_lock);
        held.set_value();
        release.get_future().wait();
    });
    held.get_future().wait();
    const std::uint64_t slept = m_clock.TotalSlept();
    EXPECT_EQ(ResetDevice(m_link), 1);
    // 1000 ms of simulated sleep matches the five 200 ms lock tries that the link test checks
    // before LockLink gives up.
    EXPECT_EQ(m_clock.TotalSlept() - slept, 1000u);
    EXPECT_EQ(FinishUpdate(m_link), 1) << "finish reports the lost report";
    release.set_value();
    holder.join();
    EXPECT_TRUE(Device().Written().empty());
}

// --- The information query ---------------------------------------------------------------------

std::array<char, 20> VersionText(const char* fourteen) {
    // The 14 text bytes are followed by six zero bytes.
    std::array<char, 20> t{};
    std::memcpy(t.data(), fourteen, 14);
    return t;
}

// The text sits at the start of a zeroed 64-byte payload, with the length value L in the last
// byte, index 63.
std::vector<std::uint8_t> Reply(const char* text, int length) {
    std::vector<std::uint8_t> payload(64, 0);
    std::memcpy(payload.data(), text, std::strlen(text));
    payload[63] = static_cast<std::uint8_t>(length);
    return payload;
}

// The query returns the reply as the device sent it; the run compares it with the package.
TEST_F(Commands, QueryReturnsTheReplyThatShowsWhetherTheDeviceHasThePackagesVersions) {
    const auto package = VersionText("P210SS118CM305");
    const struct {
        const char* name;
        std::vector<std::uint8_t> payload;
        bool matches;
    } cases[] = {
        {"other versions", Reply("P210SS119CM305", 20), false},
        {"L above 64", Reply("P210SS118CM305", 65), false},
        {"tag P but L of 13", Reply("P210SS118CM305", 13), false},
        {"not tagged P", Reply("X210SS118CM305", 20), false},
        {"the same versions", Reply("P210SS118CM305", 20), true},
        {"differing only at 4 and 9", Reply("P210-S118-M305", 20), true},
    };
    for (const auto& c : cases) {
        Device().QueuePayload(c.payload);
        InfoReply reply;
        // The query returns the number of payload bytes read, 64 for a full reply.
        EXPECT_EQ(QueryDeviceInfo(m_link, &reply), 64) << c.name;
        EXPECT_EQ(reply.MatchesVersionText(package), c.matches) << c.name;
        // The package's byte 0 takes part in no comparison.
        EXPECT_EQ(reply.MatchesVersionText(VersionText("Q210SS118CM305")), c.matches) << c.name;
    }
    EXPECT_EQ(CommandsSent().back(), (CommandPacket{CMD_QUERY_INFO, 0x80, 1}));
    EXPECT_TRUE(m_link.Connected()) << "the query leaves the connection to the run";
}

// A 32-byte payload: the query returns 32, and the unread bytes of reply.bytes keep 0xFF, so byte
// 63 (L) reads 0xFF and no version match is possible.
TEST_F(Commands, AShortReplyKeeps0xFFInItsMissingBytes) {
    std::vector<std::uint8_t> shortReply(1, 0);
    const std::vector<std::uint8_t> text = Reply("P210SS118CM305", 20);
    shortReply.insert(shortReply.end(), text.begin(), text.begin() + 32);
    Device().QueueReply(shortReply);

    InfoReply reply;
    EXPECT_EQ(QueryDeviceInfo(m_link, &reply), 32);
    EXPECT_FALSE(reply.MatchesVersionText(VersionText("P210SS118CM305")))
        << "L reads 0xFF: not interpreted";
    EXPECT_EQ(reply.bytes[31], 0);
    EXPECT_TRUE(
        std::all_of(reply.bytes.begin() + 32, reply.bytes.end(), [](auto b) { return b == 0xFF; }));
}

TEST_F(Commands, AQueryWithoutAnswerFailsAndNamesTheFlashChipWhenThereIsOne) {
    // Nothing is queued, so the read fails and the query returns 0.
    EXPECT_EQ(QueryDeviceInfo(m_link), 0);

    std::vector<std::uint8_t> payload = Reply("P210SS118CM305", 20);
    std::memcpy(payload.data() + 15, "C214", 4);
    Device().QueuePayload(payload);
    InfoReply reply;
    EXPECT_EQ(QueryDeviceInfo(m_link, &reply), 64);
    EXPECT_EQ(FlashChipText(reply), "Flash:F12");
    // The chip text also depends on L: with byte 63 set to 0xFF it becomes empty.
    reply.bytes[63] = 0xFF;
    EXPECT_EQ(FlashChipText(reply), "");
}

}  // namespace
}  // namespace tarv
