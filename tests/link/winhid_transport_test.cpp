// The Windows backend's logic against a fake of the system's calls: the enumeration loop and
// what it skips, how a failed open is told, and overlapped transfers with their deadlines, a read
// that times out and stays under way, and everything handed out given back.
#include "link/winhid/winhid_transport.h"

#include <deque>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace tarv {

// A transfer of the fake: a write, or a read waiting for the device's next report.
struct WinTransfer {
    bool write = false;
    std::uint8_t* data = nullptr;
    std::uint32_t length = 0;
    bool ended = false;
};

namespace {

struct FakeInterface {
    int found = 1;  // what interfacePath answers for it: 1, or -1 for an unreadable index
    std::string path;
    std::uint16_t vendorId = TARV_VENDOR_ID;
    std::uint16_t productId = TARV_PRODUCT_ID;
    bool attributes = true;               // HidD_GetAttributes answers
    std::uint32_t openError = 0;          // GetLastError of a failing CreateFile; 0: it opens
    std::string location{};               // the parent's first location path
    std::optional<std::string> serial{};  // HidD_GetSerialNumberString's; nothing: no answer
};

// The system as the fake shows it; one at a time, reached by the table's plain functions.
struct FakeWindows {
    bool listable = true;
    std::vector<FakeInterface> interfaces;
    bool endless = false;  // every index past the list fails instead of ending it

    int setsOpen = 0;
    std::set<WinHandle> handlesOpen;
    std::vector<std::pair<std::string, bool>> opens;  // path, for transfer
    std::vector<std::string> serialsAsked;            // paths, in order
    std::vector<HidReport> writes;
    bool writesComplete = true;
    bool readsFail = false;
    std::deque<HidReport> inputs;  // reports the device will send
    std::vector<std::uint32_t> waits;
    std::set<WinTransfer*> transfersLive;
    int transfersStarted = 0;

    static FakeWindows* current;
};
FakeWindows* FakeWindows::current = nullptr;

WinHandle HandleFor(std::size_t index) {
    return reinterpret_cast<WinHandle>(0x1000 + index * 0x10 + FakeWindows::current->opens.size());
}

const WinHidFunctions FAKE{
    [] {
        return FakeWindows::current->listable
                   ? static_cast<void*>(&++FakeWindows::current->setsOpen)
                   : nullptr;
    },
    [](void*, std::uint32_t index, std::string& path, std::string& location) {
        FakeWindows& w = *FakeWindows::current;
        if (index >= w.interfaces.size()) {
            return w.endless ? -1 : 0;
        }
        path = w.interfaces[index].path;
        location = w.interfaces[index].location;
        return w.interfaces[index].found;
    },
    [](void*) { --FakeWindows::current->setsOpen; },
    [](const char* path, bool transfer, std::uint32_t& error) -> WinHandle {
        FakeWindows& w = *FakeWindows::current;
        w.opens.emplace_back(path, transfer);
        for (std::size_t i = 0; i < w.interfaces.size(); ++i) {
            if (w.interfaces[i].path == path) {
                if (w.interfaces[i].openError != 0) {
                    error = w.interfaces[i].openError;
                    return nullptr;
                }
                const WinHandle handle = HandleFor(i);
                w.handlesOpen.insert(handle);
                return handle;
            }
        }
        error = 2;
        return nullptr;
    },
    [](WinHandle device, std::uint16_t& vendorId, std::uint16_t& productId) {
        FakeWindows& w = *FakeWindows::current;
        const auto index = (reinterpret_cast<std::uintptr_t>(device) - 0x1000) / 0x10;
        const FakeInterface& i = w.interfaces.at(index);
        if (!i.attributes) {
            return false;
        }
        vendorId = i.vendorId;
        productId = i.productId;
        return true;
    },
    [](WinHandle device, std::string& serial) {
        FakeWindows& w = *FakeWindows::current;
        EXPECT_EQ(w.handlesOpen.count(device), 1u) << "asked on a handle that is not open";
        const auto index = (reinterpret_cast<std::uintptr_t>(device) - 0x1000) / 0x10;
        const FakeInterface& i = w.interfaces.at(index);
        w.serialsAsked.push_back(i.path);
        if (!i.serial) {
            serial = "left behind by a call that failed";  // the table's caller must not use it
            return false;
        }
        serial = *i.serial;
        return true;
    },
    [](WinHandle handle) {
        EXPECT_EQ(FakeWindows::current->handlesOpen.erase(handle), 1u) << "closed twice";
    },
    [](WinHandle, bool write, std::uint8_t* data, std::uint32_t length) -> WinTransfer* {
        FakeWindows& w = *FakeWindows::current;
        ++w.transfersStarted;
        auto* transfer = new WinTransfer{write, data, length};
        w.transfersLive.insert(transfer);
        return transfer;
    },
    [](WinTransfer* t, std::uint32_t ms, std::uint32_t& count) {
        FakeWindows& w = *FakeWindows::current;
        w.waits.push_back(ms);
        if (t->write) {
            if (!w.writesComplete) {
                return 0;
            }
            HidReport report{};
            std::copy_n(t->data, std::min<std::size_t>(t->length, report.size()), report.begin());
            w.writes.push_back(report);
            count = t->length;
            return 1;
        }
        if (w.readsFail) {
            return -1;
        }
        if (w.inputs.empty()) {
            return 0;
        }
        std::copy(w.inputs.front().begin(), w.inputs.front().end(), t->data);
        w.inputs.pop_front();
        count = static_cast<std::uint32_t>(HID_REPORT_SIZE);
        return 1;
    },
    [](WinHandle, WinTransfer* t) {
        EXPECT_EQ(FakeWindows::current->transfersLive.erase(t), 1u) << "ended twice";
        delete t;
    },
};

class WinHid : public ::testing::Test {
  protected:
    void SetUp() override { FakeWindows::current = &m_windows; }
    void TearDown() override {
        EXPECT_EQ(m_windows.setsOpen, 0) << "an interface set was not given back";
        EXPECT_TRUE(m_windows.handlesOpen.empty()) << "a handle was not closed";
        EXPECT_TRUE(m_windows.transfersLive.empty()) << "a transfer was not ended";
        FakeWindows::current = nullptr;
    }

    std::unique_ptr<HidConnection> OpenDevice() {
        m_windows.interfaces = {{1, "\\\\?\\hid#vid_0416&pid_b501#1"}};
        OpenError error = OpenError::Other;
        std::unique_ptr<HidConnection> connection =
            m_transport.Open(m_windows.interfaces[0].path, &error);
        EXPECT_EQ(error, OpenError::None);
        return connection;
    }

    FakeWindows m_windows;
    WinHidTransport m_transport{FAKE};
};

TEST_F(WinHid, EnumerationListsEveryInterfaceInOrderAndSkipsWhatCannotBeRead) {
    m_windows.interfaces = {
        {1, "\\\\?\\hid#keyboard", 0x046D, 0xC31C}, {-1, ""},  // an index that cannot be read
        {1, "\\\\?\\hid#" + std::string(260, 'x')},  // a path too long for the device's buffer
        {1, "\\\\?\\hid#mute", 0, 0, false},         // no attributes
        {1, "\\\\?\\hid#gone", 0, 0, true, 2},       // gone between the list and the open
        {1, "\\\\?\\hid#vid_0416&pid_b501#1"},
    };
    const auto entries = m_transport.Enumerate();
    ASSERT_TRUE(entries.has_value());
    ASSERT_EQ(entries->size(), 6u);
    EXPECT_EQ((*entries)[0].path, "\\\\?\\hid#keyboard");
    EXPECT_EQ((*entries)[0].vendorId, 0x046D);
    EXPECT_FALSE((*entries)[1].readable);
    EXPECT_FALSE((*entries)[2].readable);
    EXPECT_TRUE((*entries)[3].readable);
    EXPECT_EQ((*entries)[3].vendorId, 0);
    EXPECT_EQ((*entries)[4].productId, 0);
    EXPECT_EQ((*entries)[5].vendorId, TARV_VENDOR_ID);
    EXPECT_EQ((*entries)[5].productId, TARV_PRODUCT_ID);
    // Asked without read or write access, so a device the system holds still answers.
    for (const auto& [path, transfer] : m_windows.opens) {
        EXPECT_FALSE(transfer) << path;
    }
}

// A device is known by its USB port: both interfaces of a composite device, and the device again
// after its reset (a new interface path), share the place; a device on another port does not.
TEST_F(WinHid, EachInterfaceHasItsUsbPortAsItsPlace) {
    const std::string port3 = "PCIROOT(0)#PCI(1400)#USBROOT(0)#USB(3)";
    const std::string hubPort2 = "PCIROOT(0)#PCI(1400)#USBROOT(0)#USB(4)#USB(2)";
    m_windows.interfaces = {
        {1, "\\\\?\\hid#vid_0416&pid_b501&mi_00#a", TARV_VENDOR_ID, TARV_PRODUCT_ID, true, 0,
         port3 + "#USBMI(0)"},
        {1, "\\\\?\\hid#vid_0416&pid_b501&mi_01#b", TARV_VENDOR_ID, TARV_PRODUCT_ID, true, 0,
         port3 + "#USBMI(1)"},
        {1, "\\\\?\\hid#vid_0416&pid_b501#after-reset", TARV_VENDOR_ID, TARV_PRODUCT_ID, true, 0,
         port3},
        {1, "\\\\?\\hid#vid_0416&pid_b501#c", TARV_VENDOR_ID, TARV_PRODUCT_ID, true, 0, hubPort2},
        {1, "\\\\?\\hid#i2c-touchpad", 0x06CB, 0x7E7E, true, 0, "ACPI(_SB_)#ACPI(I2C1)"},
        {1, "\\\\?\\hid#no-location"},
    };
    const auto entries = m_transport.Enumerate();
    ASSERT_TRUE(entries.has_value());
    ASSERT_EQ(entries->size(), 6u);
    EXPECT_EQ((*entries)[0].place, port3);
    EXPECT_EQ((*entries)[1].place, port3);
    EXPECT_EQ((*entries)[2].place, port3);
    EXPECT_EQ((*entries)[3].place, hubPort2);
    EXPECT_EQ((*entries)[4].place, "") << "not on a USB port";
    EXPECT_EQ((*entries)[5].place, "");
}

// The unit's serial number is asked of the device's own interfaces alone, on the handle opened
// for the IDs; a device that does not answer has none and is listed all the same.
TEST_F(WinHid, TheDevicesOwnInterfacesCarryTheirSerialNumber) {
    m_windows.interfaces = {
        {1, "\\\\?\\hid#keyboard", 0x046D, 0xC31C, true, 0, "", "KB-1"},
        {1, "\\\\?\\hid#vid_0416&pid_b501#1", TARV_VENDOR_ID, TARV_PRODUCT_ID, true, 0, "",
         "TV-0042"},
        {1, "\\\\?\\hid#vid_0416&pid_b501#2", TARV_VENDOR_ID, TARV_PRODUCT_ID, true, 0, "",
         std::nullopt},
        {1, "\\\\?\\hid#vid_0416&pid_b501#3", TARV_VENDOR_ID, TARV_PRODUCT_ID, true, 0, "",
         "Z\xC3\xBCrich \xF0\x9F\x94\x8C"},
        {1, "\\\\?\\hid#mute", 0, 0, false, 0, "", "never asked"},
    };
    const auto entries = m_transport.Enumerate();
    ASSERT_TRUE(entries.has_value());
    ASSERT_EQ(entries->size(), 5u);
    const char* const serials[] = {"", "TV-0042", "", "Z\xC3\xBCrich \xF0\x9F\x94\x8C", ""};
    for (std::size_t i = 0; i < entries->size(); ++i) {
        EXPECT_EQ((*entries)[i].serial, serials[i]) << (*entries)[i].path;
        EXPECT_TRUE((*entries)[i].readable) << (*entries)[i].path;
    }
    EXPECT_EQ(m_windows.serialsAsked,
              (std::vector<std::string>{m_windows.interfaces[1].path, m_windows.interfaces[2].path,
                                        m_windows.interfaces[3].path}));
}

TEST_F(WinHid, AnEnumerationThatCannotListOrNeverEndsStillEnds) {
    m_windows.listable = false;
    EXPECT_EQ(m_transport.Enumerate(), std::nullopt);
    m_windows.listable = true;
    m_windows.endless = true;
    const auto entries = m_transport.Enumerate();
    ASSERT_TRUE(entries.has_value());
    EXPECT_FALSE(entries->empty());
    EXPECT_FALSE(entries->back().readable);
}

TEST_F(WinHid, AFailedOpenSaysWhy) {
    const struct {
        std::uint32_t code;
        OpenError error;
    } cases[] = {
        {5, OpenError::PermissionDenied}, {2, OpenError::Gone},   {3, OpenError::Gone},
        {1167, OpenError::Gone},          {32, OpenError::Other}, {31, OpenError::Other},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        m_windows.interfaces = {{1, "\\\\?\\hid#x", TARV_VENDOR_ID, TARV_PRODUCT_ID, true, c.code}};
        OpenError error = OpenError::None;
        EXPECT_EQ(m_transport.Open("\\\\?\\hid#x", &error), nullptr);
        EXPECT_EQ(error, c.error);
    }
}

TEST_F(WinHid, ReportsGoWholeAndAWriteThatNeverCompletesFailsByItsDeadline) {
    std::unique_ptr<HidConnection> connection = OpenDevice();
    ASSERT_NE(connection, nullptr);
    EXPECT_TRUE(m_windows.opens.back().second) << "opened for transfers";
    HidReport report{};
    report[1] = 0xA7;
    report[64] = 0x5A;
    EXPECT_EQ(connection->Write(report), static_cast<int>(HID_REPORT_SIZE));
    ASSERT_EQ(m_windows.writes.size(), 1u);
    EXPECT_EQ(m_windows.writes[0], report) << "report ID first, nothing translated";

    m_windows.writesComplete = false;
    m_windows.waits.clear();
    EXPECT_EQ(connection->Write(report), -1);
    EXPECT_EQ(m_windows.waits, std::vector<std::uint32_t>{WINHID_WRITE_DEADLINE_MS});
    EXPECT_TRUE(m_windows.transfersLive.empty()) << "the stuck write was cancelled";
}

// A read that times out stays under way: the report that comes meanwhile is the next read's,
// never lost to a cancellation.
TEST_F(WinHid, AReadThatTimesOutStaysUnderWayAndLosesNothing) {
    std::unique_ptr<HidConnection> connection = OpenDevice();
    ASSERT_NE(connection, nullptr);
    HidReport got{};
    EXPECT_EQ(connection->Read(got, 10), 0);
    EXPECT_EQ(m_windows.transfersLive.size(), 1u);
    HidReport sent{};
    sent[1] = 0x11;
    sent[64] = 0x22;
    m_windows.inputs.push_back(sent);
    EXPECT_EQ(connection->Read(got, 10), static_cast<int>(HID_REPORT_SIZE));
    EXPECT_EQ(got, sent);
    EXPECT_EQ(m_windows.transfersStarted, 1) << "the one read, not a second";
    EXPECT_TRUE(m_windows.transfersLive.empty());

    m_windows.readsFail = true;
    EXPECT_EQ(connection->Read(got, 10), -1);
    m_windows.readsFail = false;
    // A read under way when the connection goes is ended with it.
    EXPECT_EQ(connection->Read(got, 10), 0);
    connection.reset();
}

}  // namespace
}  // namespace tarv
