/*
 * Tests CHidLink on its own, reaching into its device state, lock and events, over a
 * ScriptedTransport and a FakeClock. Discovery walks the transport's interface list, opens the
 * first entry whose vendor and product match and whose path fits, and takes the in-use marker
 * before counting the device as connected. Closing or reopening pulses the abort event with a
 * timed sleep and releases the marker, while the serial number stays with the unit that discovery
 * last opened. Transfers go through ReadReport, WriteReport, ReadReply and SendCommandReport,
 * which need the link lock, give up at sliced deadlines, and fail when the abort event is set or
 * the link closes under them.
 */
#include "link/hid_link.h"

#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "scripted_transport.h"
#include "support/fake_clock.h"

namespace tarv {
namespace {

using testing::ConnectionScript;
using testing::FakeClock;
using testing::FakeMarker;
using testing::ScriptedTransport;

// Unlike the command fixture, nothing is opened here; each test adds and opens its own device.
class Link : public ::testing::Test {
  protected:
    FakeClock m_clock{1000};
    ScriptedTransport m_transport{m_clock};
    FakeMarker m_marker;
    CHidLink m_link{m_transport, m_marker, m_clock};
};

// --- Discovery ---------------------------------------------------------------------------------

struct DiscoveryCase {
    const char* name;
    std::function<void(ScriptedTransport&, FakeMarker&)> setup;
    std::int32_t result;
    const char* openedPath;  // the interface the link holds afterwards; null: none
};

TEST_F(Link, DiscoveryOpensTheFirstUsableMatchingInterfaceOnly) {
    // A 260-character path, one more than this, is expected to be skipped.
    const std::string longest(259, 'p');  // with its terminator it just fits the path buffer
    const DiscoveryCase cases[] = {
        {"nothing present", [](auto&, auto&) {}, 0, nullptr},
        {"two devices: the first",
         [](auto& t, auto&) {
             t.AddDevice("/dev/hidraw3");
             t.AddDevice("/dev/hidraw1");
         },
         1, "/dev/hidraw3"},
        {"other devices are skipped",
         [](auto& t, auto&) {
             // Only the full vendor and product pair counts; a different product from the same
             // vendor is skipped too.
             t.entries.push_back({true, "/dev/keyboard", 0x046D, 0xC31C});
             t.entries.push_back({true, "/dev/same-vendor", TARV_VENDOR_ID, 0xB502});
             t.AddDevice("/dev/tarv");
         },
         1, "/dev/tarv"},
        {"an unreadable position is skipped and the search goes on",
         [](auto& t, auto&) {
             // An entry whose first field is false stands for a position that could not be read;
             // discovery moves on to the next one.
             t.entries.push_back({false, "", 0, 0});
             t.AddDevice("/dev/tarv");
         },
         1, "/dev/tarv"},
        {"a device that cannot be opened is skipped",
         [](auto& t, auto&) {
             t.AddDevice("/dev/locked");
             t.unopenable["/dev/locked"] = OpenError::PermissionDenied;
             t.AddDevice("/dev/tarv");
         },
         1, "/dev/tarv"},
        {"a path that just fits", [&](auto& t, auto&) { t.AddDevice(longest); }, 1,
         longest.c_str()},
        {"a path too long for the path buffer is skipped",
         [&](auto& t, auto&) {
             t.AddDevice(longest + "p");
             t.AddDevice("/dev/tarv");
         },
         1, "/dev/tarv"},
        {"no list at all",
         [](auto& t, auto&) {
             t.AddDevice("/dev/tarv");
             // With enumeration unavailable, even a present device is not found.
             t.enumerationAvailable = false;
         },
         0, nullptr},
        {"a list that only fails still ends",
         [](auto& t, auto&) {
             // Ten thousand failing entries: discovery must reach the end of the list and return 0
             // rather than retry forever.
             for (int i = 0; i < 10000; ++i) {
                 t.entries.push_back({false, "", 0, 0});
             }
         },
         0, nullptr},
        {"in use by another process: left alone, and the next one is not tried",
         [](auto& t, auto& m) {
             t.AddDevice("/dev/tarv");
             t.AddDevice("/dev/tarv2");
             m.answer = InUseMarker::Result::AlreadyExists;
         },
         0, nullptr},
        {"no marker can be made: opened all the same",
         [](auto& t, auto& m) {
             t.AddDevice("/dev/tarv");
             m.answer = InUseMarker::Result::Failed;
         },
         1, "/dev/tarv"},
    };
    for (const DiscoveryCase& c : cases) {
        // A fresh clock, transport and marker per case keep open handles and marker holds from
        // leaking between cases.
        FakeClock clock;
        ScriptedTransport transport(clock);
        FakeMarker marker;
        c.setup(transport, marker);
        CHidLink link(transport, marker, clock);

        EXPECT_EQ(link.OpenDevice(), c.result) << c.name;
        EXPECT_EQ(link.m_device.m_nDevices.load(), c.result) << c.name;
        EXPECT_EQ(link.m_device.m_bConnected.load(), c.result) << c.name;
        EXPECT_EQ(link.m_device.Device() != nullptr, c.openedPath != nullptr) << c.name;
        if (c.openedPath != nullptr) {
            EXPECT_EQ(transport.opened.back(), c.openedPath) << c.name;
            EXPECT_EQ(link.m_device.HoldsMarker(), marker.answer == InUseMarker::Result::Created);
        } else if (!transport.scripts.empty()) {
            EXPECT_TRUE(transport.Last().closed) << c.name << ": the opened handle is closed again";
        }
    }
}

// Reopening closes the old handle and opens a new one. The old connection object reports Closed at
// once, while the transport script is closed only after the test drops its last reference. One
// abort pulse costs LINK_ABORT_PULSE_MS of sleep and leaves the event unset.
TEST_F(Link, ReopeningClosesWithAPulseAndOpensANewHandle) {
    m_transport.AddDevice("/dev/tarv");
    ASSERT_EQ(m_link.OpenDevice(), 1);
    auto first = m_link.m_device.Device();
    const std::uint32_t pulses = m_link.m_device.m_hAbortEvent.Pulses();

    ASSERT_EQ(m_link.OpenDevice(), 1);
    EXPECT_NE(m_link.m_device.Device(), first);
    EXPECT_TRUE(first->Closed());
    first.reset();
    EXPECT_TRUE(m_transport.scripts[0]->closed);
    EXPECT_EQ(m_link.m_device.m_hAbortEvent.Pulses(), pulses + 1);
    EXPECT_FALSE(m_link.m_device.m_hAbortEvent.IsSet()) << "the pulse is over";
    EXPECT_EQ(m_clock.TotalSlept(), LINK_ABORT_PULSE_MS);
    EXPECT_EQ(m_marker.liveHolds, 1) << "one marker hold, the new one";
}

// The unit is the device discovery opened: its serial number stays through a close and through
// the reopening after its reset, whatever the device says in its update mode, until the next
// discovery opens a unit (or none).
TEST_F(Link, TheSerialNumberIsTheUnitsThatDiscoveryOpened) {
    // A matching vendor and product at place "port-1" with the given serial number.
    const auto device = [](const char* path, const char* serial) {
        return HidInterfaceEntry{true, path, TARV_VENDOR_ID, TARV_PRODUCT_ID, "port-1", serial};
    };
    EXPECT_EQ(m_link.OpenSerial(), "") << "nothing opened yet";
    m_transport.entries = {{true, "/dev/keyboard", 0x046D, 0xC31C, "port-2", "KB-1"},
                           device("/dev/tarv0", "TV-0001")};
    ASSERT_EQ(m_link.OpenDevice(), 1);
    EXPECT_EQ(m_link.OpenSerial(), "TV-0001");
    m_link.CloseDevice();
    EXPECT_EQ(m_link.OpenSerial(), "TV-0001") << "kept while the device is away for its reset";

    // Back in its update mode under a new path, with another serial number (or none).
    for (const char* updateModeSerial : {"BOOT", ""}) {
        m_transport.entries = {device("/dev/tarv1", updateModeSerial)};
        // ReopenDevice opens the update-mode interface but keeps the serial of the unit that
        // discovery opened.
        ASSERT_EQ(m_link.ReopenDevice(), 1);
        EXPECT_EQ(m_link.OpenPath(), "/dev/tarv1");
        EXPECT_EQ(m_link.OpenSerial(), "TV-0001") << "still the unit the run is for";
    }
    m_transport.entries.clear();
    // A reopen that finds nothing also keeps it.
    EXPECT_EQ(m_link.ReopenDevice(), 0);
    EXPECT_EQ(m_link.OpenSerial(), "TV-0001") << "a reconnection try that finds nothing";

    m_transport.entries = {device("/dev/tarv2", "TV-0002")};
    // OpenDevice is discovery, so it replaces the serial with the newly opened unit's serial, even
    // an empty one.
    ASSERT_EQ(m_link.OpenDevice(), 1);
    EXPECT_EQ(m_link.OpenSerial(), "TV-0002") << "discovery: the next unit";
    m_transport.entries = {device("/dev/tarv3", "")};
    ASSERT_EQ(m_link.OpenDevice(), 1);
    EXPECT_EQ(m_link.OpenSerial(), "") << "a unit without a serial number";
    m_transport.entries = {device("/dev/tarv4", "TV-0004")};
    m_marker.answer = InUseMarker::Result::AlreadyExists;
    // Losing to another process's marker clears the serial, as does a discovery that finds
    // nothing.
    EXPECT_EQ(m_link.OpenDevice(), 0);
    EXPECT_EQ(m_link.OpenSerial(), "") << "left to the other process: no unit of ours";
    m_marker.answer = InUseMarker::Result::Created;
    ASSERT_EQ(m_link.OpenDevice(), 1);
    m_transport.entries.clear();
    EXPECT_EQ(m_link.OpenDevice(), 0);
    EXPECT_EQ(m_link.OpenSerial(), "") << "discovery found nothing";
}

// With nothing open, closing neither pulses nor sleeps. After a real open, close clears the
// handle, the marker hold and the device count, and closes the script.
TEST_F(Link, ClosingWithNothingOpenSendsNoPulse) {
    m_link.CloseDevice();
    EXPECT_EQ(m_link.m_device.m_hAbortEvent.Pulses(), 0u);
    EXPECT_EQ(m_clock.TotalSlept(), 0u);
    EXPECT_EQ(m_link.m_device.m_bConnected.load(), 0);

    m_transport.AddDevice("/dev/tarv");
    ASSERT_EQ(m_link.OpenDevice(), 1);
    m_link.CloseDevice();
    EXPECT_EQ(m_link.m_device.Device(), nullptr);
    EXPECT_FALSE(m_link.m_device.HoldsMarker());
    EXPECT_EQ(m_marker.liveHolds, 0);
    EXPECT_EQ(m_link.m_device.m_nDevices.load(), 0);
    EXPECT_TRUE(m_transport.Last().closed);
}

// --- Transfers ---------------------------------------------------------------------------------

TEST_F(Link, AWholeReplyCountsSixtyFiveBytesAndSixtyFourOfPayload) {
    m_transport.AddDevice("/dev/tarv");
    ASSERT_EQ(m_link.OpenDevice(), 1);
    std::vector<std::uint8_t> payload(64);
    for (std::size_t i = 0; i < payload.size(); ++i) {
        payload[i] = static_cast<std::uint8_t>(i + 1);
    }
    m_transport.Last().QueuePayload(payload);

    std::uint32_t count = 0;
    // A read counts the report ID plus 64 payload bytes, 65 in all. ReadReply returns only the 64
    // payload bytes, and a command write reports 64.
    EXPECT_EQ(m_link.m_device.ReadReport(m_link.m_report, &count), 1);
    EXPECT_EQ(count, 65u);

    m_transport.Last().QueuePayload(payload);
    std::array<std::uint8_t, 64> reply{};
    EXPECT_EQ(m_link.ReadReply(reply), 64);
    EXPECT_TRUE(std::equal(payload.begin(), payload.end(), reply.begin()));

    std::int32_t written = 0;
    EXPECT_EQ(m_link.SendCommandReport(CMD_QUERY_INFO, 0x80, 1, &written), 1);
    EXPECT_EQ(written, 64);
}

TEST_F(Link, FailedTransfersLeaveTheConnectionOpen) {
    m_transport.AddDevice("/dev/tarv");
    ASSERT_EQ(m_link.OpenDevice(), 1);
    m_transport.Last().writeResult = -1;
    std::uint32_t count = 99;
    // A failed write resets the count to 0, and a ReadReply with nothing queued returns -1, but
    // neither drops the connection.
    EXPECT_EQ(m_link.m_device.WriteReport(m_link.m_report, &count), 0);
    EXPECT_EQ(count, 0u);
    std::array<std::uint8_t, 64> reply{};
    EXPECT_EQ(m_link.ReadReply(reply), -1) << "nothing queued";
    EXPECT_EQ(m_link.m_device.m_bConnected.load(), 1);
    EXPECT_NE(m_link.m_device.Device(), nullptr);
}

TEST_F(Link, AMuteDeviceFailsEachReadAtItsDeadline) {
    m_transport.AddDevice("/dev/tarv");
    ASSERT_EQ(m_link.OpenDevice(), 1);
    // Checked for both the fixed deadline and the scaled erase deadline: a mute device fails no
    // sooner than the deadline and less than two read slices after it.
    for (const std::uint32_t deadline : {LINK_READ_DEADLINE_MS, EraseReadDeadlineMs(2048)}) {
        const std::uint32_t start = m_clock.TickCount();
        std::uint32_t count = 7;
        EXPECT_EQ(m_link.m_device.ReadReport(m_link.m_report, &count, 200, deadline), 0);
        const std::uint32_t waited = m_clock.TickCount() - start;
        EXPECT_GE(waited, deadline);
        EXPECT_LT(waited, deadline + 2 * LINK_READ_SLICE_MS);
        EXPECT_EQ(count, 0u);
    }
}

TEST(EraseReadDeadline, GrowsWithTheBlockCountAndSaturates) {
    // Worked out: the base deadline plus LINK_ERASE_DEADLINE_PER_BLOCK_MS per block, capped at
    // 0xFFFFFFFF instead of wrapping for huge counts.
    EXPECT_EQ(EraseReadDeadlineMs(0), LINK_READ_DEADLINE_MS);
    EXPECT_EQ(EraseReadDeadlineMs(10),
              LINK_READ_DEADLINE_MS + 10 * LINK_ERASE_DEADLINE_PER_BLOCK_MS);
    EXPECT_GE(EraseReadDeadlineMs(2048), 2048u * 500u) << "half a second a block at least";
    EXPECT_EQ(EraseReadDeadlineMs(0xFFFFFFFF), 0xFFFFFFFFu);
}

// --- The lock ----------------------------------------------------------------------------------

// Holds the link's lock on a thread of its own until released.
class LockHolder {
  public:
    // The constructor returns only once the other thread holds the lock, and the destructor
    // releases and joins, so the lock is held for exactly the holder's scope. The promises are
    // declared before the thread so they are constructed before the thread starts using them.
    explicit LockHolder(std::mutex& lock)
        : m_thread([this, &lock] {
              const std::lock_guard guard(lock);
              m_held.set_value();
              m_release.get_future().wait();
          }) {
        m_held.get_future().wait();
    }
    ~LockHolder() {
        m_release.set_value();
        m_thread.join();
    }

  private:
    std::promise<void> m_held;
    std::promise<void> m_release;
    std::thread m_thread;
};

// LockLink tries five times with 200 ms sleeps, then returns 0. Without the lock, sends return 0
// and reads -1 with nothing written, and once the lock is free LockLink succeeds and must be
// paired with UnlockLink.
TEST_F(Link, GivesUpAfterFiveTriesAndFiveSleepsWhenTheLockIsHeld) {
    m_transport.AddDevice("/dev/tarv");
    ASSERT_EQ(m_link.OpenDevice(), 1);
    const std::uint64_t sleptBefore = m_clock.TotalSlept();
    {
        LockHolder holder(m_link.m_lock);
        EXPECT_EQ(m_link.LockLink(), 0);
        EXPECT_EQ(m_clock.TotalSlept() - sleptBefore, 5u * 200u);
        EXPECT_EQ(m_link.SendCommandReport(CMD_QUERY_INFO, 0x80, 1), 0);
        std::array<std::uint8_t, 64> reply{};
        EXPECT_EQ(m_link.ReadReply(reply), -1);
    }
    EXPECT_TRUE(m_transport.Last().Written().empty()) << "nothing was sent without the lock";
    EXPECT_EQ(m_link.LockLink(), 1);
    m_link.UnlockLink();
}

// --- Aborting ----------------------------------------------------------------------------------

TEST_F(Link, AbortAndCompletionBothUpFailTheExchangeAndOnlyAbortIsReset) {
    // With the abort event set, the read fails even though a reply is queued. The read clears the
    // abort event but leaves the read completion event set, and a write behaves the same with its
    // own event.
    m_transport.AddDevice("/dev/tarv");
    ASSERT_EQ(m_link.OpenDevice(), 1);
    m_transport.Last().QueuePayload(std::vector<std::uint8_t>(64, 0x5A));
    m_link.m_device.m_hAbortEvent.Set();

    std::uint32_t count = 9;
    EXPECT_EQ(m_link.m_device.ReadReport(m_link.m_report, &count), 0);
    EXPECT_EQ(count, 0u);
    EXPECT_FALSE(m_link.m_device.m_hAbortEvent.IsSet());
    EXPECT_TRUE(m_link.m_device.m_hReadEvent.IsSet());

    m_link.m_device.m_hAbortEvent.Set();
    EXPECT_EQ(m_link.m_device.WriteReport(m_link.m_report, &count), 0);
    EXPECT_FALSE(m_link.m_device.m_hAbortEvent.IsSet());
    EXPECT_TRUE(m_link.m_device.m_hWriteEvent.IsSet());
}

// A read held inside the transport while the other thread closes the link, then let go with or
// without a reply: either way the exchange fails, and it fails at once.
TEST_F(Link, AnExchangeWaitingWhileTheLinkClosesFails) {
    // Run once without and once with a queued reply. Only the first read blocks inside the
    // transport, via the atomic flag, until CloseDevice has run on this thread.
    for (const bool replyArrives : {false, true}) {
        m_transport.AddDevice("/dev/tarv");
        ASSERT_EQ(m_link.OpenDevice(), 1);
        ConnectionScript& script = m_transport.Last();
        std::promise<void> entered;
        std::promise<void> closed;
        std::shared_future<void> closedFuture = closed.get_future().share();
        std::atomic<bool> first{true};
        script.onRead = [&] {
            if (first.exchange(false)) {
                entered.set_value();
                closedFuture.wait();
            }
        };
        if (replyArrives) {
            script.QueuePayload(std::vector<std::uint8_t>(64, 1));
        }
        std::future<int> result = std::async(std::launch::async, [&] {
            std::uint32_t count = 0;
            return m_link.m_device.ReadReport(m_link.m_report, &count);
        });
        entered.get_future().wait();
        m_link.CloseDevice();
        const std::uint32_t before = m_clock.TickCount();
        closed.set_value();
        EXPECT_EQ(result.get(), 0) << (replyArrives ? "reply arrived" : "no reply");
        // The read must fail within one read slice of being let go, not wait out its deadline.
        EXPECT_LE(m_clock.TickCount() - before, LINK_READ_SLICE_MS) << "failed at once";
        EXPECT_TRUE(script.closed) << "the connection goes with the last exchange using it";
    }
}

}  // namespace
}  // namespace tarv
