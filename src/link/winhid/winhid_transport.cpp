/*
 * Lists the system's HID interfaces and opens them, making every system call through the injected
 * WinHidFunctions table. Enumerate walks the interface set index by index and briefly opens each
 * readable path for query only, to read IDs and, for our device, its serial. Open makes a transfer
 * handle and hands it to a WinHidConnection, which then owns it. The connection sends each report
 * as one overlapped write with a deadline. It keeps at most one read under way, so a read that
 * times out is resumed by the next call.
 */
#include "link/winhid/winhid_transport.h"

#include <algorithm>
#include <array>

namespace tarv {
namespace {

// What GetLastError says of an open that failed.
constexpr std::uint32_t ERROR_FILE_NOT_FOUND_CODE = 2;
constexpr std::uint32_t ERROR_PATH_NOT_FOUND_CODE = 3;
constexpr std::uint32_t ERROR_ACCESS_DENIED_CODE = 5;
constexpr std::uint32_t ERROR_DEVICE_NOT_CONNECTED_CODE = 1167;

// A set whose every index fails would otherwise be walked for ever.
constexpr std::uint32_t MAX_UNREADABLE_IN_A_ROW = 1024;

// Owns `m_device` from construction and closes it when destroyed; `m_pendingRead`, when set, is a
// read still filling `m_readBuffer`.
class WinHidConnection final : public HidConnection {
  public:
    WinHidConnection(const WinHidFunctions& api, WinHandle device) : m_api(api), m_device(device) {}

    // The pending read is ended before the handle is closed, because its transfer still targets
    // `m_readBuffer` and the device.
    ~WinHidConnection() override {
        if (m_pendingRead != nullptr) {
            m_api.endTransfer(m_device, m_pendingRead);
        }
        m_api.closeHandle(m_device);
    }
    WinHidConnection(const WinHidConnection&) = delete;
    WinHidConnection& operator=(const WinHidConnection&) = delete;

    int Write(std::span<const std::uint8_t, HID_REPORT_SIZE> report) override {
        std::copy(report.begin(), report.end(), m_writeBuffer.begin());
        WinTransfer* transfer = m_api.startTransfer(m_device, true, m_writeBuffer.data(),
                                                    static_cast<std::uint32_t>(HID_REPORT_SIZE));
        if (transfer == nullptr) {
            return -1;
        }
        std::uint32_t count = 0;
        const int result = m_api.waitTransfer(transfer, WINHID_WRITE_DEADLINE_MS, count);
        // Ended even after a timeout, which cancels it, so `m_writeBuffer` is free again before
        // the next Write copies into it.
        m_api.endTransfer(m_device, transfer);
        // A write still going at the deadline (result 0) counts as a failure, like an error.
        return result == 1 ? static_cast<int>(count) : -1;
    }

    int Read(std::span<std::uint8_t, HID_REPORT_SIZE> report, std::uint32_t timeoutMs) override {
        // A read that timed out before is still under way: its report is the next one.
        if (m_pendingRead == nullptr) {
            m_pendingRead = m_api.startTransfer(m_device, false, m_readBuffer.data(),
                                                static_cast<std::uint32_t>(HID_REPORT_SIZE));
            if (m_pendingRead == nullptr) {
                return -1;
            }
        }
        std::uint32_t count = 0;
        const int result = m_api.waitTransfer(m_pendingRead, timeoutMs, count);
        // Timed out: the transfer stays in `m_pendingRead` and keeps `m_readBuffer` as its target,
        // and 0 tells the caller no report came yet.
        if (result == 0) {
            return 0;
        }
        m_api.endTransfer(m_device, m_pendingRead);
        m_pendingRead = nullptr;
        if (result < 0) {
            return -1;
        }
        // The byte count is capped at the report size, so the copy never runs past `report`.
        const std::size_t n = std::min<std::size_t>(count, HID_REPORT_SIZE);
        std::copy_n(m_readBuffer.begin(), n, report.begin());
        return static_cast<int>(n);
    }

  private:
    const WinHidFunctions m_api;  // a copy: a connection may be released after its transport
    WinHandle m_device;
    std::array<std::uint8_t, HID_REPORT_SIZE> m_writeBuffer{};
    std::array<std::uint8_t, HID_REPORT_SIZE> m_readBuffer{};
    WinTransfer* m_pendingRead = nullptr;
};

}  // namespace

std::string PlaceFromLocationPath(std::string_view location) {
    // Only a device on a USB port has a port to be known by; a HID device of another bus (an
    // I2C touchpad, Bluetooth) stays without a place and gang mode leaves it alone.
    if (location.find("#USB(") == std::string_view::npos) {
        return {};
    }
    // Always finds a '#', since "#USB(" was found above. "…#USB(3)#USBMI(0)" becomes "…#USB(3)";
    // "…#USB(3)" keeps its last segment "USB(3)" and is returned whole.
    const std::size_t last = location.rfind('#');
    if (location.substr(last + 1).starts_with("USBMI(")) {
        location = location.substr(0, last);
    }
    return std::string(location);
}

WinHidTransport::WinHidTransport(const WinHidFunctions& api) : m_api(api) {}

std::optional<std::vector<HidInterfaceEntry>> WinHidTransport::Enumerate() {
    void* set = m_api.openInterfaceSet();
    if (set == nullptr) {
        return std::nullopt;
    }
    std::vector<HidInterfaceEntry> entries;
    std::uint32_t unreadable = 0;
    // `unreadable` counts failures in a row only; any readable index resets it, so the walk ends
    // at the list's end or after 1024 consecutive failures.
    for (std::uint32_t index = 0; unreadable < MAX_UNREADABLE_IN_A_ROW; ++index) {
        std::string path;
        std::string location;
        const int found = m_api.interfacePath(set, index, path, location);
        if (found == 0) {
            break;
        }
        if (found < 0 || path.empty() || path.size() > WINHID_MAX_PATH) {
            ++unreadable;
            // A failed index still adds an entry, marked not usable, so the entry at position i
            // always stands for the system's index i.
            entries.push_back(HidInterfaceEntry{false, {}, 0, 0});
            continue;
        }
        unreadable = 0;
        HidInterfaceEntry entry{true, path, 0, 0, PlaceFromLocationPath(location)};
        std::uint32_t error = 0;
        // Opened without transfer access, for queries only. If the open fails, the entry keeps IDs
        // 0 and an empty serial.
        if (WinHandle device = m_api.openDevice(path.c_str(), false, error); device != nullptr) {
            // A failed query may have left partial values behind, so both IDs are reset to 0.
            if (!m_api.attributes(device, entry.vendorId, entry.productId)) {
                entry.vendorId = 0;
                entry.productId = 0;
            }
            // Only ours: asking costs each device a request on the bus, and one that never
            // answers it must not hold up the list.
            if (entry.vendorId == TARV_VENDOR_ID && entry.productId == TARV_PRODUCT_ID &&
                !m_api.serialNumber(device, entry.serial)) {
                entry.serial.clear();
            }
            m_api.closeHandle(device);
        }
        entries.push_back(std::move(entry));
    }
    m_api.closeInterfaceSet(set);
    return entries;
}

std::unique_ptr<HidConnection> WinHidTransport::Open(const std::string& path, OpenError* error) {
    std::uint32_t code = 0;
    WinHandle device = m_api.openDevice(path.c_str(), true, code);
    if (device == nullptr) {
        if (error != nullptr) {
            // A missing file or path and a disconnected device all count as Gone. Access denied is
            // PermissionDenied, and any other code is Other.
            switch (code) {
                case ERROR_ACCESS_DENIED_CODE:
                    *error = OpenError::PermissionDenied;
                    break;
                case ERROR_FILE_NOT_FOUND_CODE:
                case ERROR_PATH_NOT_FOUND_CODE:
                case ERROR_DEVICE_NOT_CONNECTED_CODE:
                    *error = OpenError::Gone;
                    break;
                default:
                    *error = OpenError::Other;
                    break;
            }
        }
        return nullptr;
    }
    if (error != nullptr) {
        *error = OpenError::None;
    }
    // The connection gets its own copy of the table, so it can outlive this transport.
    return std::make_unique<WinHidConnection>(m_api, device);
}

}  // namespace tarv
