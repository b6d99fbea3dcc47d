/*
 * Tests HidapiTransport against the scripted FakeHidapi. Each fixture test builds a transport on
 * the fake's function table, scripts the fake's answers, drives Write, Read, Enumerate, Open or
 * the destruction of a connection, then checks both the transport's result and the calls the fake
 * recorded. Parameterised suites walk the backend results and errno values each operation must
 * translate. The text conversions, the sysfs place lookup and the sysfs listing are free
 * functions, checked against literal tables or a temporary sysfs tree.
 */
#include "link/hidapi/hidapi_transport.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "fake_hidapi.h"
#include "link/protocol.h"
#include "support/temp_dir.h"

namespace tarv {
namespace {

using testing::FakeHidapi;
using testing::FakeInterface;
using testing::FakeRead;

// The path OpenDevice opens by default; the open-failure cases key the fake's openErrno and
// accessErrno maps by it, so those scripts reach exactly this open.
const std::string DEVICE_PATH = "/dev/hidraw4";

// Bytes that differ from each other, from 0 and from the 0xEE the read buffers start with.
std::vector<std::uint8_t> Payload(std::size_t size) {
    std::vector<std::uint8_t> bytes(size);
    for (std::size_t i = 0; i < size; ++i) {
        // For the sizes used here (at most 64) the bytes run from 0x11 (i = 0) to 0x11 + 3 * 63 =
        // 0xCE, so none is 0 or 0xEE and a byte stored at the wrong offset shows up.
        bytes[i] = static_cast<std::uint8_t>(0x11 + 3 * i);
    }
    return bytes;
}

HidReport ReportWithPayload() {
    // Value-initialised, so byte 0, the report id, stays 0 and the payload fills bytes 1 on.
    HidReport report{};
    const std::vector<std::uint8_t> payload = Payload(HID_PAYLOAD_SIZE);
    std::copy(payload.begin(), payload.end(), report.begin() + 1);
    return report;
}

class HidapiFixture : public ::testing::Test {
  protected:
    // Runs after every fixture test, so a test that leaks an enumeration or closes a foreign
    // handle fails even when its own checks pass.
    void TearDown() override {
        EXPECT_EQ(m_fake.misuses, 0) << "a list or handle was used that hidapi did not hand out";
        EXPECT_TRUE(m_fake.liveLists.empty()) << "an enumeration was not freed";
    }

    std::unique_ptr<HidConnection> OpenDevice(const std::string& path = DEVICE_PATH) {
        // Preset to Other so the check below proves Open wrote None rather than leaving the value
        // alone.
        OpenError error = OpenError::Other;
        std::unique_ptr<HidConnection> connection = m_transport.Open(path, &error);
        EXPECT_NE(connection, nullptr);
        EXPECT_EQ(error, OpenError::None);
        return connection;
    }

    FakeHidapi m_fake;
    // Declared after m_fake, so it is built after the fake exists and destroyed before it;
    // connections held as locals in a test body go before either.
    HidapiTransport m_transport{FakeHidapi::Functions()};
};

// --- Write -------------------------------------------------------------------------------------

struct WriteCase {
    const char* name;
    std::optional<int> backendResult;  // nothing: the length it was given
    int expected;
};
void PrintTo(const WriteCase& c, std::ostream* os) {
    *os << c.name;
}

class HidapiWrite : public HidapiFixture, public ::testing::WithParamInterface<WriteCase> {};

TEST_P(HidapiWrite, PassesTheWholeReportAndCountsTheReportId) {
    const std::unique_ptr<HidConnection> connection = OpenDevice();
    ASSERT_NE(connection, nullptr);
    // Set only after the open, so the scripted result applies to the Write under test alone.
    m_fake.writeResult = GetParam().backendResult;
    const HidReport report = ReportWithPayload();

    EXPECT_EQ(connection->Write(report), GetParam().expected);

    ASSERT_EQ(m_fake.writes.size(), 1u);
    EXPECT_EQ(m_fake.writes[0].size(), HID_REPORT_SIZE);
    // The whole report goes to hidapi, report id included, byte for byte.
    EXPECT_EQ(m_fake.writes[0], std::vector<std::uint8_t>(report.begin(), report.end()));
}

// Only a full count is success: the length given (65) or that length minus the report id (64) both
// come back as 65, while -1, 0 and a partial 33 all come back as -1.
INSTANTIATE_TEST_SUITE_P(BackendResults, HidapiWrite,
                         ::testing::Values(WriteCase{"CountsTheReportId", std::nullopt, 65},
                                           WriteCase{"CountsOnlyTheReport", 64, 65},
                                           WriteCase{"Fails", -1, -1},
                                           WriteCase{"TakesNothing", 0, -1},
                                           WriteCase{"TakesPartOfIt", 33, -1}),
                         [](const auto& info) { return std::string(info.param.name); });

// --- Read --------------------------------------------------------------------------------------

struct ReadCase {
    const char* name;
    FakeRead answer;
    int errnoBefore;  // errno as an earlier call left it
    int expected;
    std::size_t stored;  // payload bytes that must arrive at report bytes 1 on
};
void PrintTo(const ReadCase& c, std::ostream* os) {
    *os << c.name;
}

class HidapiRead : public HidapiFixture, public ::testing::WithParamInterface<ReadCase> {};

TEST_P(HidapiRead, StoresThePayloadAfterAReportIdOfZero) {
    const ReadCase& c = GetParam();
    const std::unique_ptr<HidConnection> connection = OpenDevice();
    ASSERT_NE(connection, nullptr);
    // The fake answers its first read with this; an empty queue would be a timeout.
    m_fake.reads.push_back(c.answer);
    HidReport report;
    // 0xEE marks bytes Read must not touch, so a write past the payload or on a failed read is
    // visible.
    report.fill(0xEE);

    // Read is expected to clear errno itself: in the last case a leftover EINTR, had it been read
    // after a -1, would turn a hang-up into an interruption.
    errno = c.errnoBefore;
    EXPECT_EQ(connection->Read(report, 10), c.expected);

    // Only the payload length is asked for, since the report id byte is filled in by Read and not
    // by hidapi.
    EXPECT_EQ(m_fake.readLengths, std::vector<std::size_t>{HID_PAYLOAD_SIZE});
    HidReport expected;
    expected.fill(0xEE);
    // On a timeout, error or interruption nothing is stored and the report stays all 0xEE;
    // otherwise byte 0 becomes 0 and the payload follows.
    if (c.stored > 0) {
        expected[0] = 0;
        std::copy_n(c.answer.payload.begin(), c.stored, expected.begin() + 1);
    }
    EXPECT_EQ(report, expected);
}

// ShortReport traced: the fake stores 10 bytes and returns 10, Read returns 11 counting the report
// id, bytes 1 to 10 hold the payload and 11 to 64 keep 0xEE. Interrupted returns 0 like a timeout,
// while Error and the hang-up return -1.
INSTANTIATE_TEST_SUITE_P(
    BackendResults, HidapiRead,
    ::testing::Values(ReadCase{"WholeReport", {64, Payload(64)}, 0, 65, 64},
                      ReadCase{"ShortReport", {10, Payload(10)}, 0, 11, 10},
                      ReadCase{"OneByte", {1, Payload(1)}, 0, 2, 1},
                      ReadCase{"Timeout", {0, {}}, 0, 0, 0},
                      ReadCase{"Error", {-1, {}, EIO}, 0, -1, 0},
                      ReadCase{"Interrupted", {-1, {}, EINTR}, 0, 0, 0},
                      // hidapi signals a hang-up with -1 and no errno of its own
                      ReadCase{"HangUpAfterAnInterruptedCall", {-1, {}}, EINTR, -1, 0}),
    [](const auto& info) { return std::string(info.param.name); });

struct TimeoutCase {
    const char* name;
    std::uint32_t timeoutMs;
    int passed;
};
void PrintTo(const TimeoutCase& c, std::ostream* os) {
    *os << c.name;
}

class HidapiReadTimeout : public HidapiFixture,
                          public ::testing::WithParamInterface<TimeoutCase> {};

TEST_P(HidapiReadTimeout, NeverBecomesAnEndlessWait) {
    const std::unique_ptr<HidConnection> connection = OpenDevice();
    ASSERT_NE(connection, nullptr);
    HidReport report{};

    // No reads are scripted, so the fake answers a timeout and Read returns 0.
    EXPECT_EQ(connection->Read(report, GetParam().timeoutMs), 0);

    // The millisecond count actually passed to hid_read_timeout, which takes an int.
    EXPECT_EQ(m_fake.readTimeouts, std::vector<int>{GetParam().passed});
}

// Values above INT_MAX must be clamped to INT_MAX: 0x80000000u cast to int would be negative,
// which hid_read_timeout takes as a wait without end.
INSTANTIATE_TEST_SUITE_P(Timeouts, HidapiReadTimeout,
                         ::testing::Values(TimeoutCase{"Zero", 0, 0}, TimeoutCase{"Slice", 10, 10},
                                           TimeoutCase{"LargestInt", INT_MAX, INT_MAX},
                                           TimeoutCase{"JustAboveInt", 0x80000000u, INT_MAX},
                                           TimeoutCase{"LargestUnsigned", 0xFFFFFFFFu, INT_MAX}),
                         [](const auto& info) { return std::string(info.param.name); });

using testing::TempDir;

// --- Enumerate ---------------------------------------------------------------------------------

using HidapiEnumerate = HidapiFixture;

TEST_F(HidapiEnumerate, ListsEveryInterfaceInHidapisOrderAndFreesTheList) {
    // hidraw lists a node once per top-level usage, so the same path may come twice.
    m_fake.interfaces = {{"/dev/hidraw3", 0x046D, 0xC52B},
                         {"/dev/hidraw0", TARV_VENDOR_ID, TARV_PRODUCT_ID},
                         {"/dev/hidraw0", TARV_VENDOR_ID, TARV_PRODUCT_ID},
                         {"/dev/hidraw1", TARV_VENDOR_ID, 0x1234}};
    // hidraw3 is given a place as well, so if the transport looked it up the check on places would
    // catch it.
    m_fake.places = {{"/dev/hidraw0", "usb-0000:00:14.0-1.2"}, {"/dev/hidraw3", "usb-other"}};
    // Only our device's place is looked up: the search skips the others.
    const std::string places[] = {"", "usb-0000:00:14.0-1.2", "usb-0000:00:14.0-1.2", ""};

    const std::optional<std::vector<HidInterfaceEntry>> entries = m_transport.Enumerate();

    ASSERT_TRUE(entries.has_value());
    ASSERT_EQ(entries->size(), m_fake.interfaces.size());
    for (std::size_t i = 0; i < entries->size(); ++i) {
        SCOPED_TRACE("entry " + std::to_string(i));
        EXPECT_TRUE((*entries)[i].readable);
        // Entries keep hidapi's order and its duplicates; nothing is sorted or merged.
        EXPECT_EQ((*entries)[i].path, *m_fake.interfaces[i].path);
        EXPECT_EQ((*entries)[i].vendorId, m_fake.interfaces[i].vendorId);
        EXPECT_EQ((*entries)[i].productId, m_fake.interfaces[i].productId);
        EXPECT_EQ((*entries)[i].place, places[i]);
    }
    // The duplicate hidraw0 is looked up twice, so places are not cached between entries.
    EXPECT_EQ(m_fake.placeQueries, (std::vector<std::string>{"/dev/hidraw0", "/dev/hidraw0"}));
    using Args = std::vector<std::pair<unsigned short, unsigned short>>;
    // One enumeration call with vendor and product 0, which hidapi takes as every device.
    EXPECT_EQ(m_fake.enumerateArgs, (Args{{0, 0}}));
    EXPECT_EQ(m_fake.listsFreed, 1);
}

// Each interface's serial number comes over as UTF-8, also where hidapi has none.
TEST_F(HidapiEnumerate, CarriesEachInterfacesSerialNumberAsUtf8) {
    // The last interface has a serial but no path; its serial still comes over even though the
    // entry is unreadable.
    m_fake.interfaces = {{"/dev/hidraw0", TARV_VENDOR_ID, TARV_PRODUCT_ID, L"TV-0042"},
                         {"/dev/hidraw1", TARV_VENDOR_ID, TARV_PRODUCT_ID, std::nullopt},
                         {"/dev/hidraw2", 0x046D, 0xC31C, L"K\u00E9y"},
                         {std::nullopt, 0x1111, 0x2222, L"no path"}};

    const std::optional<std::vector<HidInterfaceEntry>> entries = m_transport.Enumerate();

    ASSERT_TRUE(entries.has_value());
    ASSERT_EQ(entries->size(), 4u);
    EXPECT_EQ((*entries)[0].serial, "TV-0042");
    // A missing serial becomes an empty string, not an absent value.
    EXPECT_EQ((*entries)[1].serial, "");
    EXPECT_EQ((*entries)[2].serial, "K\xC3\xA9y");
    EXPECT_EQ((*entries)[3].serial, "no path");
}

// hidapi's wide text is UTF-32 here; every character, also beyond the 16-bit plane, is one
// UTF-8 sequence, and what is no character is U+FFFD.
TEST(HidapiText, WideTextBecomesUtf8) {
    // The cases sit on each boundary of UTF-8 sequence length, as their names say, plus the code
    // points that must become U+FFFD: a surrogate, a value above U+10FFFF and a negative wchar_t.
    const struct {
        const char* name;
        std::wstring wide;
        std::string utf8;
    } cases[] = {
        {"ascii", L"SN 0042-ab", "SN 0042-ab"},
        {"empty", L"", ""},
        {"two bytes", L"Z\u00FCrich \u00E9", "Z\xC3\xBCrich \xC3\xA9"},
        {"last of two bytes, first of three", L"\u07FF\u0800", "\xDF\xBF\xE0\xA0\x80"},
        {"three bytes", L"\u6A5F\u20AC", "\xE6\xA9\x9F\xE2\x82\xAC"},
        {"last of three, first of four",
         {wchar_t(0xFFFF), wchar_t(0x10000)},
         "\xEF\xBF\xBF\xF0\x90\x80\x80"},
        {"above U+FFFF", L"\U0001F50C#\U0010FFFF", "\xF0\x9F\x94\x8C#\xF4\x8F\xBF\xBF"},
        {"a surrogate",
         {L'a', wchar_t(0xD83D), wchar_t(0xDD0C), L'b'},
         "a\xEF\xBF\xBD\xEF\xBF\xBD"
         "b"},
        {"beyond U+10FFFF", {wchar_t(0x110000), L'x'}, "\xEF\xBF\xBDx"},
        {"negative", {wchar_t(-1), L'x'}, "\xEF\xBF\xBDx"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Utf8FromWide(c.wide.c_str()), c.utf8) << c.name;
    }
    // A null pointer, which hidapi may hand out for missing text, gives an empty string.
    EXPECT_EQ(Utf8FromWide(nullptr), "");
}

// The kernel's text read as hidapi reads it: valid UTF-8 whole, each byte of anything else U+FFFD.
TEST(HidapiText, Utf8BecomesWideTextAndWhatIsNoUtf8BecomesReplacements) {
    // The replacement character; every byte of an invalid or cut-short sequence gets one of its
    // own.
    const wchar_t R = 0xFFFD;
    const struct {
        const char* name;
        std::string utf8;
        std::wstring wide;
    } cases[] = {
        {"ascii", "SN 0042-ab", L"SN 0042-ab"},
        {"two, three and four bytes", "\xC3\xBC\xE2\x82\xAC\xF0\x9F\x94\x8C",
         L"\u00FC\u20AC\U0001F50C"},
        {"a stray continuation byte",
         "a\x80"
         "b",
         {L'a', R, L'b'}},
        {"cut short at the end", "a\xE2\x82", {L'a', R, R}},
        {"cut short by a new character",
         "\xE2\x82"
         "b",
         {R, R, L'b'}},
        {"overlong", "\xC0\xAF\xE0\x80\xAF", {R, R, R, R, R}},
        {"a surrogate", "\xED\xA0\x80", {R, R, R}},
        {"beyond U+10FFFF", "\xF4\x90\x80\x80", {R, R, R, R}},
        {"no lead byte of UTF-8", "\xF8\xFFx", {R, R, L'x'}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(WideFromUtf8(c.utf8), c.wide) << c.name;
    }
}

// The place from a sysfs tree as the kernel lays it out, for a USB device and for one made
// through uhid, and what is not a place.
TEST(HidapiPlace, IsTheDevicesPhysicalPathWithoutItsInterface) {
    // The temporary directory stands as the sysfs root; node writes
    // class/hidraw/<name>/device/uevent under it as the kernel lays it out.
    TempDir sys;
    const auto node = [&](const std::string& name, const std::string& uevent) {
        const std::filesystem::path device = sys / ("class/hidraw/" + name + "/device");
        std::filesystem::create_directories(device);
        std::ofstream(device / "uevent") << uevent;
    };
    node("hidraw0",
         "DRIVER=hid-generic\nHID_ID=0003:00000416:0000B501\nHID_NAME=Tarv\n"
         "HID_PHYS=usb-0000:00:14.0-1.2/input0\nHID_UNIQ=\nMODALIAS=hid:b0003\n");
    node("hidraw1", "HID_PHYS=usb-dummy_hcd.3-1/input12\n");
    node("hidraw2", "HID_PHYS=tarv-sim-port-2\n");  // uhid: what its maker named it
    node("hidraw3", "HID_NAME=no physical path\n");
    // Only a trailing "/input" followed by digits is cut: "input0" and "input12" go, "inputs"
    // stays, and a HID_PHYS without it is kept whole.
    node("hidraw4", "HID_PHYS=usb-0000:00:14.0-4/inputs\n");
    const struct {
        std::string path;
        std::string place;
    } cases[] = {
        {"/dev/hidraw0", "usb-0000:00:14.0-1.2"},
        {"/dev/hidraw1", "usb-dummy_hcd.3-1"},
        {"/dev/hidraw2", "tarv-sim-port-2"},
        {"/dev/hidraw3", ""},
        {"/dev/hidraw4", "usb-0000:00:14.0-4/inputs"},
        {"/dev/hidraw9", ""},  // no such node
        {"/dev/usb/hiddev0", ""},
        {"", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(PlaceFromSysfs(sys.path().string(), c.path), c.place) << c.path;
    }
}

// The real table's listing, from a sysfs tree as the kernel lays it out: a node whose device has
// gone (no uevent left) is left out, as are other buses and anything that is not a HID_ID; a
// device may be asked for by vendor and product.
TEST(HidrawSysfsEnumeration, ListsTheUsbAndBluetoothNodesThatAreStillThere) {
    TempDir sys;
    // A null uevent leaves the device directory without the file, as when the device is removed
    // mid-listing.
    const auto node = [&](const std::string& name, const std::string* uevent) {
        const std::filesystem::path device = sys / ("class/hidraw/" + name + "/device");
        std::filesystem::create_directories(device);
        if (uevent != nullptr) {
            std::ofstream(device / "uevent") << *uevent;
        }
    };
    const std::string ours =
        "DRIVER=hid-generic\nHID_ID=0003:00000416:0000B501\nHID_PHYS=p1\nHID_UNIQ=TV-0042\n";
    const std::string oursWithoutSerial = "HID_ID=0003:00000416:0000B501\nHID_UNIQ=\n";
    const std::string keyboard = "HID_ID=0003:0000046D:0000C31C\n";
    const std::string bluetooth = "HID_ID=0005:0000054C:000009CC\n";
    const std::string i2c = "HID_ID=0018:000004F3:00003057\n";
    const std::string garbled = "HID_ID=0003:zz:0000B501\n";
    const std::string noId = "HID_NAME=nothing to say\n";
    node("hidraw0", &ours);
    node("hidraw1", &keyboard);
    node("hidraw2", nullptr);  // gone while the list is made
    node("hidraw3", &bluetooth);
    node("hidraw4", &i2c);
    node("hidraw5", &garbled);
    node("hidraw6", &noId);
    node("hidraw7", &oursWithoutSerial);

    // The serial number as hidapi has it (HID_UNIQ, wide), empty where the kernel has none.
    using Listed =
        std::vector<std::tuple<std::string, unsigned short, unsigned short, std::wstring>>;
    // Walks the linked list hidapi-style through next and frees it with FreeHidrawEnumeration, so
    // each call also exercises the free path.
    const auto list = [&](unsigned short vendorId, unsigned short productId) {
        hid_device_info* const first =
            EnumerateHidrawFromSysfs(sys.path().string(), vendorId, productId);
        Listed listed;
        for (const hid_device_info* info = first; info != nullptr; info = info->next) {
            // A serial pointer must be present even when the uevent has no HID_UNIQ at all, as for
            // the keyboard; L"?" appears only if it is null.
            EXPECT_NE(info->serial_number, nullptr) << info->path;
            listed.emplace_back(info->path, info->vendor_id, info->product_id,
                                info->serial_number != nullptr ? info->serial_number : L"?");
        }
        FreeHidrawEnumeration(first);
        return listed;
    };
    // The expected order follows the node names, so the listing must come out in that order
    // whatever order the directory yields; hidraw2, 4, 5 and 6 are left out.
    EXPECT_EQ(list(0, 0), (Listed{{"/dev/hidraw0", 0x0416, 0xB501, L"TV-0042"},
                                  {"/dev/hidraw1", 0x046D, 0xC31C, L""},
                                  {"/dev/hidraw3", 0x054C, 0x09CC, L""},
                                  {"/dev/hidraw7", 0x0416, 0xB501, L""}}));
    EXPECT_EQ(list(TARV_VENDOR_ID, TARV_PRODUCT_ID),
              (Listed{{"/dev/hidraw0", 0x0416, 0xB501, L"TV-0042"},
                      {"/dev/hidraw7", 0x0416, 0xB501, L""}}));
    // A product id of 0 matches any product, like a vendor id of 0.
    EXPECT_EQ(list(0x054C, 0), (Listed{{"/dev/hidraw3", 0x054C, 0x09CC, L""}}));

    // No hidraw class at all (no such module): an empty list.
    TempDir empty;
    // Without a class/hidraw directory the result is a null list rather than a failure.
    EXPECT_EQ(EnumerateHidrawFromSysfs(empty.path().string(), 0, 0), nullptr);
}

TEST_F(HidapiEnumerate, NoListFromHidapiIsAnEmptyList) {
    // No interfaces are scripted, so hidapi returns no list at all; that must read as an empty
    // result, not as a failure.
    const std::optional<std::vector<HidInterfaceEntry>> entries = m_transport.Enumerate();

    ASSERT_TRUE(entries.has_value());
    EXPECT_TRUE(entries->empty());
    // The enumeration was still tried once.
    EXPECT_EQ(m_fake.enumerateArgs.size(), 1u);
}

TEST_F(HidapiEnumerate, AnInterfaceWithoutPathIsUnreadableAndTheRestFollow) {
    m_fake.interfaces = {{std::nullopt, 0x1111, 0x2222},
                         {"/dev/hidraw2", TARV_VENDOR_ID, TARV_PRODUCT_ID}};

    const std::optional<std::vector<HidInterfaceEntry>> entries = m_transport.Enumerate();

    ASSERT_TRUE(entries.has_value());
    ASSERT_EQ(entries->size(), 2u);
    EXPECT_FALSE((*entries)[0].readable);
    EXPECT_EQ((*entries)[0].vendorId, 0x1111);
    EXPECT_TRUE((*entries)[1].readable);
    EXPECT_EQ((*entries)[1].path, "/dev/hidraw2");
    EXPECT_EQ(m_fake.listsFreed, 1);
}

TEST_F(HidapiEnumerate, NothingWhenHidapiCannotStart) {
    m_fake.initResult = -1;
    m_fake.interfaces = {{"/dev/hidraw0", TARV_VENDOR_ID, TARV_PRODUCT_ID}};

    // A failed init ends Enumerate with no value before hidapi is asked for anything.
    EXPECT_FALSE(m_transport.Enumerate().has_value());
    EXPECT_TRUE(m_fake.enumerateArgs.empty());
}

// --- Open --------------------------------------------------------------------------------------

using HidapiOpen = HidapiFixture;

TEST_F(HidapiOpen, OpensExactlyThePathItIsGiven) {
    const std::unique_ptr<HidConnection> connection = OpenDevice("/dev/hidraw7");

    EXPECT_NE(connection, nullptr);
    EXPECT_EQ(m_fake.openedPaths, std::vector<std::string>{"/dev/hidraw7"});
    // At least once, since the transport may initialise hidapi more than once.
    EXPECT_GE(m_fake.initCalls, 1);
}

TEST_F(HidapiOpen, NothingIsOpenedWhenHidapiCannotStart) {
    m_fake.initResult = -1;
    OpenError error = OpenError::None;

    EXPECT_EQ(m_transport.Open(DEVICE_PATH, &error), nullptr);
    EXPECT_EQ(error, OpenError::Other);
    EXPECT_TRUE(m_fake.openedPaths.empty());
}

struct OpenFailureCase {
    const char* name;
    int openErrno;
    std::optional<int> accessErrno;  // nothing: access(2) finds the node usable
    OpenError expected;
};
void PrintTo(const OpenFailureCase& c, std::ostream* os) {
    *os << c.name;
}

class HidapiOpenFailure : public HidapiFixture,
                          public ::testing::WithParamInterface<OpenFailureCase> {};

TEST_P(HidapiOpenFailure, TellsWhy) {
    const OpenFailureCase& c = GetParam();
    // Every open of DEVICE_PATH fails with this errno; accessErrno, when present, makes the access
    // check on the node fail too.
    m_fake.openErrno[DEVICE_PATH] = c.openErrno;
    if (c.accessErrno) {
        m_fake.accessErrno[DEVICE_PATH] = *c.accessErrno;
    }

    // Called without an error pointer first: the failure must be reported by nullptr alone and
    // nothing written through a missing pointer.
    EXPECT_EQ(m_transport.Open(DEVICE_PATH), nullptr);  // without a place for the reason
    OpenError error = OpenError::None;
    EXPECT_EQ(m_transport.Open(DEVICE_PATH, &error), nullptr);

    EXPECT_EQ(error, c.expected);
    // A failed open yields no handle, so nothing is closed.
    EXPECT_EQ(m_fake.closeCalls, 0);
}

// Permission errnos and the "device gone" errnos are mapped directly; when hidapi loses errno, the
// access check on the node decides. EBUSY is mapped to neither, and the node's EROFS does not turn
// it into a permission error, so the reason is Other.
INSTANTIATE_TEST_SUITE_P(
    Errors, HidapiOpenFailure,
    ::testing::Values(
        OpenFailureCase{"Eacces", EACCES, std::nullopt, OpenError::PermissionDenied},
        OpenFailureCase{"Eperm", EPERM, std::nullopt, OpenError::PermissionDenied},
        OpenFailureCase{"Enoent", ENOENT, std::nullopt, OpenError::Gone},
        OpenFailureCase{"Enodev", ENODEV, std::nullopt, OpenError::Gone},
        OpenFailureCase{"Enxio", ENXIO, std::nullopt, OpenError::Gone},
        OpenFailureCase{"EioOnAUsableNode", EIO, std::nullopt, OpenError::Other},
        // errno lost on the way out of hidapi: the node tells
        OpenFailureCase{"LostErrnoNodeNotAccessible", 0, EACCES, OpenError::PermissionDenied},
        OpenFailureCase{"LostErrnoNodeMissing", 0, ENOENT, OpenError::Gone},
        OpenFailureCase{"LostErrnoNodeUsable", 0, std::nullopt, OpenError::Other},
        OpenFailureCase{"EbusyOnAReadOnlyFileSystem", EBUSY, EROFS, OpenError::Other}),
    [](const auto& info) { return std::string(info.param.name); });

// --- Close -------------------------------------------------------------------------------------

using HidapiClose = HidapiFixture;

TEST_F(HidapiClose, DestroyingAConnectionClosesItsOwnDeviceOnce) {
    std::unique_ptr<HidConnection> first = OpenDevice("/dev/hidraw0");
    std::unique_ptr<HidConnection> second = OpenDevice("/dev/hidraw1");
    // The fake's devices are in open order: index 0 is hidraw0, index 1 is hidraw1.
    ASSERT_EQ(m_fake.devices.size(), 2u);

    first.reset();
    EXPECT_EQ(m_fake.devices[0].closes, 1);
    EXPECT_EQ(m_fake.devices[1].closes, 0);
    // Closing one connection leaves the other device open.
    EXPECT_EQ(m_fake.closeCalls, 1);

    second.reset();
    EXPECT_EQ(m_fake.devices[1].closes, 1);
    EXPECT_EQ(m_fake.closeCalls, 2);
}

// The link may release a connection on its worker thread while the user-interface thread
// enumerates; hidapi's shared state must not see both at once.
TEST_F(HidapiClose, ClosingOnAnotherThreadIsSerialisedWithEnumeration) {
    constexpr int CONNECTIONS = 200;
    m_fake.interfaces = {{"/dev/hidraw0", TARV_VENDOR_ID, TARV_PRODUCT_ID}};
    std::vector<std::unique_ptr<HidConnection>> connections;
    for (int i = 0; i < CONNECTIONS; ++i) {
        // Every connection opens the same path; each still gets its own fake device and handle.
        connections.push_back(OpenDevice());
    }

    std::thread closer([&connections] {
        for (std::unique_ptr<HidConnection>& connection : connections) {
            connection.reset();
        }
    });
    for (int i = 0; i < CONNECTIONS; ++i) {
        // Enumerate calls init and enumerate, which touch that same state, so the transport must
        // serialise them against the closes on the other thread.
        EXPECT_TRUE(m_transport.Enumerate().has_value());
    }
    closer.join();

    // Any pair of init, enumerate, open or close calls caught inside the fake at the same moment
    // counts an overlap; without serialisation the thread sanitiser also reports the race.
    EXPECT_EQ(m_fake.overlaps.load(), 0);
    EXPECT_EQ(m_fake.closeCalls, CONNECTIONS);
    // Each Enumerate frees exactly the one list it was given.
    EXPECT_EQ(m_fake.listsFreed, CONNECTIONS);
}

}  // namespace
}  // namespace tarv
