// What discovery sees: the enumeration, opening each kind of interface, and the in-use marker.
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "host.h"
#include "sim/simulator.h"
#include "support/fake_clock.h"

namespace tarv::sim {
namespace {

using host::Host;

// The whole-report count as an int, so it compares directly with the int results of Host::Command
// and Read's count.
constexpr int WHOLE = static_cast<int>(HID_REPORT_SIZE);

// Packs the four fields an enumeration entry is compared by into a tuple, so that whole rows
// compare with a single ==.
auto Fields(const HidInterfaceEntry& e) {
    return std::make_tuple(e.readable, e.path, e.vendorId, e.productId);
}

// Calling value() makes a failed enumeration (nullopt) throw and fail the test, instead of
// comparing equal to an empty list.
std::vector<decltype(Fields(HidInterfaceEntry{}))> AllFields(
    const std::optional<std::vector<HidInterfaceEntry>>& entries) {
    std::vector<decltype(Fields(HidInterfaceEntry{}))> fields;
    for (const HidInterfaceEntry& e : entries.value()) {
        fields.push_back(Fields(e));
    }
    return fields;
}

// Each test gets a fresh fake clock starting at tick 1000. It is declared first so that it exists
// when the transport is built from it.
class SimEnumeration : public ::testing::Test {
  protected:
    tarv::testing::FakeClock m_clock{1000};
    SimTransport m_transport{m_clock};
};

// Five kinds of entry are added in a mixed order, and the expected rows follow that order. The
// unreadable one appears as readable false, an empty path and zero ids.
TEST_F(SimEnumeration, ListsThePresentInterfacesInTheOrderTheyWereAdded) {
    const std::string foreign = m_transport.AddForeignInterface();
    m_transport.AddUnreadableEntry();
    SimulatedDevice& first = m_transport.AddDevice({.name = "a"});
    const std::string locked = m_transport.AddUnopenableInterface();
    m_transport.AddDevice({.name = "b", .vendorId = TARV_VENDOR_ID, .productId = 0xB502});

    using Row = decltype(Fields(HidInterfaceEntry{}));
    const std::vector<Row> all = {
        {true, foreign, FOREIGN_VENDOR_ID, FOREIGN_PRODUCT_ID},
        {false, "", 0, 0},
        {true, "sim:a/0", TARV_VENDOR_ID, TARV_PRODUCT_ID},
        {true, locked, TARV_VENDOR_ID, TARV_PRODUCT_ID},
        {true, "sim:b/0", TARV_VENDOR_ID, 0xB502},
    };
    EXPECT_EQ(AllFields(m_transport.Enumerate()), all);
    EXPECT_EQ(AllFields(m_transport.Enumerate()), all);  // stable

    // Unplugging the first named device removes only its row, index 2 (the third added); the other
    // rows keep their order.
    first.Unplug();
    std::vector<Row> without = all;
    without.erase(without.begin() + 2);
    EXPECT_EQ(AllFields(m_transport.Enumerate()), without);

    // A failing enumeration gives nullopt. Once the failure is turned off, the same rows come
    // back, so the failure changed nothing.
    m_transport.SetEnumerationFails(true);
    EXPECT_FALSE(m_transport.Enumerate().has_value());
    m_transport.SetEnumerationFails(false);
    EXPECT_EQ(AllFields(m_transport.Enumerate()), without);
}

// Unnamed devices are numbered device1, device2 in the order added, each at interface 0.
TEST_F(SimEnumeration, DevicesWithoutANameGetDistinctPaths) {
    const SimulatedDevice& one = m_transport.AddDevice();
    const SimulatedDevice& two = m_transport.AddDevice();
    EXPECT_EQ(one.Path(), "sim:device1/0");
    EXPECT_EQ(two.Path(), "sim:device2/0");
}

// A 300-character name gives a path longer than HID_PATH_CAPACITY - 1; the transport still lists
// the path whole, and Open still accepts it.
TEST_F(SimEnumeration, ALongNameGivesAPathLongerThanTheHostsBuffer) {
    const std::string name(300, 'n');
    m_transport.AddDevice({.name = name});
    const std::vector<HidInterfaceEntry> entries = m_transport.Enumerate().value();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].path, "sim:" + name + "/0");
    EXPECT_GT(entries[0].path.size(), HID_PATH_CAPACITY - 1);
    EXPECT_NE(m_transport.Open(entries[0].path), nullptr);
}

// One row of the open table: name labels the SCOPED_TRACE, and error is the OpenError expected,
// None when the open succeeds.
struct OpenCase {
    const char* name;
    std::string path;
    bool opens;
    OpenError error;  // when it does not
};

TEST_F(SimEnumeration, OpenGivesAConnectionOrSaysWhyNot) {
    SimulatedDevice& device = m_transport.AddDevice({.name = "dev"});
    const std::string foreign = m_transport.AddForeignInterface();
    m_transport.AddUnreadableEntry();
    const std::string denied = m_transport.AddUnopenableInterface(OpenError::PermissionDenied);
    const std::string broken = m_transport.AddUnopenableInterface(OpenError::Other);

    // Gone is expected both for an interface number the device lacks and for the empty path listed
    // where the unreadable entry stands.
    const OpenCase cases[] = {
        {"the device", "sim:dev/0", true, OpenError::None},
        {"a foreign interface", foreign, true, OpenError::None},
        {"permission denied", denied, false, OpenError::PermissionDenied},
        {"another error", broken, false, OpenError::Other},
        {"a path nobody has", "sim:dev/1", false, OpenError::Gone},
        {"the unreadable position's empty path", "", false, OpenError::Gone},
    };
    std::vector<std::string> requested;
    for (const OpenCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The error is seeded with Gone, so the cases expecting None show that Open wrote the
        // error out rather than leaving it.
        OpenError error = OpenError::Gone;
        const std::unique_ptr<HidConnection> connection = m_transport.Open(c.path, &error);
        EXPECT_EQ(connection != nullptr, c.opens);
        EXPECT_EQ(error, c.error);
        requested.push_back(c.path);
    }
    // Every request is recorded in call order, failed ones included; only the one open of
    // sim:dev/0 counts toward the device.
    EXPECT_EQ(m_transport.OpenRequests(), requested);
    EXPECT_EQ(device.OpenCount(), 1u);

    // A poll that runs for days keeps only the newest requests.
    for (std::size_t i = 0; i < 3 * SimTransport::MAX_OPEN_REQUESTS_KEPT; ++i) {
        m_transport.Open("sim:poll/" + std::to_string(i));
    }
    // Three times the cap of requests leaves exactly the cap, ending with the newest: for a cap of
    // N, that is index 3N-1.
    const std::vector<std::string> kept = m_transport.OpenRequests();
    ASSERT_EQ(kept.size(), SimTransport::MAX_OPEN_REQUESTS_KEPT);
    EXPECT_EQ(kept.back(),
              "sim:poll/" + std::to_string(3 * SimTransport::MAX_OPEN_REQUESTS_KEPT - 1));
}

// A whole report is accepted but never answered: the 100 ms Read returns nothing, and the fake
// clock advances by exactly the 100 ticks it waited.
TEST_F(SimEnumeration, AForeignInterfaceTakesReportsAndNeverAnswers) {
    Host host(m_transport.Open(m_transport.AddForeignInterface()));
    EXPECT_EQ(host.Command(CMD_QUERY_INFO, RECORD_ARGUMENT_A, RECORD_ARGUMENT_B), WHOLE);
    const std::uint32_t before = m_clock.TickCount();
    EXPECT_EQ(host.Read(100).count, 0);
    EXPECT_EQ(m_clock.TickCount() - before, 100u);
}

// OpenCount counts every open ever made, while LiveConnections drops when a connection is
// destroyed, so after the reset they read 2 and 1.
TEST_F(SimEnumeration, OpensAndLiveConnectionsAreCountedPerDevice) {
    SimulatedDevice& a = m_transport.AddDevice();
    SimulatedDevice& b = m_transport.AddDevice();
    std::unique_ptr<HidConnection> first = m_transport.Open(a.Path());
    std::unique_ptr<HidConnection> second = m_transport.Open(a.Path());
    EXPECT_EQ(a.OpenCount(), 2u);
    EXPECT_EQ(a.LiveConnections(), 2u);
    EXPECT_EQ(b.OpenCount(), 0u);
    first.reset();
    EXPECT_EQ(a.LiveConnections(), 1u);
    EXPECT_EQ(a.OpenCount(), 2u);
}

// Once the transport is destroyed, the connection still takes a whole report, and a Read with no
// wait still gets a whole reply.
TEST(SimConnection, OutlivesItsTransport) {
    tarv::testing::FakeClock clock;
    auto transport = std::make_unique<SimTransport>(clock);
    Host host(transport->Open(transport->AddDevice().Path()));
    transport.reset();
    EXPECT_EQ(host.Command(CMD_QUERY_INFO, RECORD_ARGUMENT_A, RECORD_ARGUMENT_B), WHOLE);
    EXPECT_EQ(host.Read(0).count, WHOLE);
}

// --- In-use marker -----------------------------------------------------------------------------

TEST(SimMarker, OneHolderAtATimeUnlessHeldElsewhereOrFailing) {
    // Declared before the marker, so the live hold is released after the marker is gone.
    std::unique_ptr<InUseMarker::Hold> first;
    std::unique_ptr<InUseMarker::Hold> second;
    SimInUseMarker marker;
    // Only one hold exists at a time: the second Create answers AlreadyExists and leaves its
    // pointer null, and releasing the first hold frees the marker again.
    EXPECT_EQ(marker.Create(first), InUseMarker::Result::Created);
    EXPECT_NE(first, nullptr);
    EXPECT_EQ(marker.Create(second), InUseMarker::Result::AlreadyExists);
    EXPECT_EQ(second, nullptr);
    EXPECT_EQ(marker.LiveHolds(), 1);
    first.reset();
    EXPECT_EQ(marker.LiveHolds(), 0);
    EXPECT_EQ(marker.Create(first), InUseMarker::Result::Created) << "free again";

    // When the marker is held elsewhere, Create answers AlreadyExists and hands out no hold.
    marker.SetHeldElsewhere(true);
    std::unique_ptr<InUseMarker::Hold> refused;
    EXPECT_EQ(marker.Create(refused), InUseMarker::Result::AlreadyExists);
    EXPECT_EQ(refused, nullptr);
    marker.SetHeldElsewhere(false);

    // A failing Create gives Failed and no hold, and it leaves the hold re-created above
    // untouched, so LiveHolds stays at 1.
    marker.SetCreateFails(true);
    EXPECT_EQ(marker.Create(refused), InUseMarker::Result::Failed);
    EXPECT_EQ(refused, nullptr);
    EXPECT_EQ(marker.LiveHolds(), 1);
}

}  // namespace
}  // namespace tarv::sim
